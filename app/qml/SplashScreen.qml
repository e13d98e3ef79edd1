import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.App

// Shown while nobody is signed in: restores a stored session when shown, signs in on
// "Start now", and reports a failed sign-in. Over the main content when the session
// has expired (`reSignIn`): it says so, restores nothing, and "Not now" closes it.
Item {
    id: root
    objectName: reSignIn ? "reSignInScreen" : "splashScreen"
    required property AppShell shell
    readonly property SplashViewModel session: shell.session
    property bool reSignIn: false

    AnalyticsScreenTracker { screen: "login" }
    Component.onCompleted: if (!reSignIn) root.session.startRestore()
    // The content underneath takes no clicks meanwhile.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    LoginView {
        anchors.fill: parent
        webSignIn: root.shell.webSignIn
        isLoading: root.session.isLoading
        notice: root.reSignIn ? ShellText.sessionExpiredNotice
                : root.session.isServiceUnreachable
                ? ShellText.text("The service cannot be reached. Check your connection and try again.", LanguageState.japanese)
                : ""
        noticeAction: ShellText.text(root.reSignIn ? "Not now" : "Try again", LanguageState.japanese)
        onLoginAction: root.shell.startLogin()
        onRetryAction: root.reSignIn ? root.session.dismissSessionExpired() : root.session.startRestore()
    }

    Rectangle {
        anchors.fill: parent
        visible: root.session.hasLoginError
        color: "#99000000"
        MouseArea { anchors.fill: parent }
        AppDialog {
            objectName: "loginFailedDialog"
            anchors.centerIn: parent
            title: ShellText.text("Login Failed", LanguageState.japanese)
            message: root.session.loginErrorText
            // May hold the service's own words.
            messageFormat: Text.PlainText
            buttons: [{ title: ShellText.text("OK", LanguageState.japanese), icon: undefined,
                        style: AppButtonStyle.primary, action: function() { root.session.loginErrorText = "" } }]
        }
    }
}
