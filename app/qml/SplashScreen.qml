import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// Shown while nobody is signed in: restores a stored session when shown, signs in on
// "Start now", and reports a failed sign-in.
Item {
    id: root
    objectName: "splashScreen"

    AnalyticsScreenTracker { screen: "login" }
    Component.onCompleted: session.startRestore()

    LoginView {
        anchors.fill: parent
        isLoading: session.isLoading
        notice: session.isServiceUnreachable
                ? shellText.text("The service cannot be reached. Check your connection and try again.", LanguageState.japanese)
                : ""
        onLoginAction: shell.startLogin()
        onRetryAction: session.startRestore()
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
