import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The one window: the sign-in screen until a user is signed in, then the main content.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1200
    height: 800
    // The main content needs 900 by 600; the sign-in screen sets no minimum.
    minimumWidth: session.isLogin ? 900 : 0
    minimumHeight: session.isLogin ? 600 + (menuBar ? menuBar.height : 0) : 0
    visible: true
    title: "MELVARON Vorl"
    color: AppStyle.color.dark
    palette.window: AppStyle.color.dark
    palette.windowText: AppStyle.color.bright
    palette.base: AppStyle.color.darkMid
    palette.text: AppStyle.color.bright
    palette.button: AppStyle.color.darkHover
    palette.buttonText: AppStyle.color.bright

    menuBar: MenuBar {
        Menu {
            title: "MELVARON Vorl"
            Action {
                objectName: "checkForUpdates"
                text: shellText.text("Check for Updates…", LanguageState.japanese)
                enabled: updater.canCheckForUpdates
                onTriggered: updater.checkForUpdates()
            }
        }
    }

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        sourceComponent: session.isLogin ? mainContent : splash
        opacity: 0
        onLoaded: { opacity = 0; fadeIn.restart() }
        NumberAnimation { id: fadeIn; target: content; property: "opacity"; from: 0; to: 1; duration: 250 }
    }

    UpdateResultDialog { anchors.fill: parent }

    Component { id: splash; SplashScreen {} }
    Component { id: mainContent; ContentView {} }
}
