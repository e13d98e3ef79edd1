import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// Shown while nobody is signed in: restores a stored session when shown, signs in on
// "Start now", and reports a failed sign-in. Over the main content when the session
// has expired (`reSignIn`): it says so, restores nothing, and "Not now" closes it.
Item {
    id: root
    objectName: reSignIn ? "reSignInScreen" : "splashScreen"
    property bool reSignIn: false

    AnalyticsScreenTracker { screen: "login" }
    Component.onCompleted: if (!reSignIn) session.startRestore()
    // The content underneath takes no clicks meanwhile.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    LoginView {
        anchors.fill: parent
        isLoading: session.isLoading
        notice: root.reSignIn ? shellText.sessionExpired(LanguageState.japanese)
                : session.isServiceUnreachable
                ? shellText.text("The service cannot be reached. Check your connection and try again.", LanguageState.japanese)
                : ""
        noticeAction: shellText.text(root.reSignIn ? "Not now" : "Try again", LanguageState.japanese)
        onLoginAction: shell.startLogin()
        onRetryAction: root.reSignIn ? session.dismissSessionExpired() : session.startRestore()
    }

    Rectangle {
        anchors.fill: parent
        visible: session.hasLoginError
        color: "#99000000"
        MouseArea { anchors.fill: parent }
        AppDialog {
            objectName: "loginFailedDialog"
            anchors.centerIn: parent
            title: shellText.text("Login Failed", LanguageState.japanese)
            message: session.loginErrorText
            // May hold the service's own words.
            messageFormat: Text.PlainText
            buttons: [{ title: shellText.text("OK", LanguageState.japanese), icon: undefined,
                        style: AppButtonStyle.primary, action: function() { session.loginErrorText = "" } }]
        }
    }
}
