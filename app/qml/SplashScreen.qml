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
        onLoginAction: shell.startLogin()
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
            message: session.loginErrorText.length > 0 ? session.loginErrorText : "An unknown error occurred."
            buttons: [{ title: shellText.text("OK", LanguageState.japanese), icon: undefined,
                        style: AppButtonStyle.primary, action: function() { session.loginErrorText = "" } }]
        }
    }
}
