import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.App

// The one window: the sign-in screen until a user is signed in, then the main content.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    required property AppShell shell
    width: 1200
    height: 800
    // The main content needs 900 by 600; the sign-in screen sets no minimum.
    minimumWidth: window.shell.session.isLogin ? 900 : 0
    minimumHeight: window.shell.session.isLogin ? 600 + (menuBar ? menuBar.height : 0) : 0
    visible: true
    title: "MELVARON Vorl"
    color: AppStyle.color.dark
    palette.window: AppStyle.color.dark
    palette.windowText: AppStyle.color.bright
    palette.base: AppStyle.color.darkMid
    palette.text: AppStyle.color.bright
    palette.button: AppStyle.color.darkHover
    palette.buttonText: AppStyle.color.bright

    // The window menu in the app's dark style: the Basic style's light highlight
    // would put the bright titles on light grey, and it draws disabled items as enabled.
    menuBar: MenuBar {
        background: Rectangle {
            implicitHeight: 32
            color: AppStyle.color.darkMid
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppStyle.color.darkHover }
        }
        delegate: MenuBarItem {
            id: menuTitle
            objectName: "windowMenuTitle"
            font: AppStyle.font.bodyBase
            contentItem: Text {
                text: menuTitle.text
                font: menuTitle.font
                color: AppStyle.color.bright
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 32
                radius: 6
                color: menuTitle.highlighted ? AppStyle.color.darkHover : "transparent"
            }
        }
        Menu {
            title: "MELVARON Vorl"
            background: Rectangle {
                implicitWidth: 240
                implicitHeight: 36
                radius: 8
                color: AppStyle.color.darkMid
                border.color: AppStyle.color.darkHover
            }
            delegate: WindowMenuEntry {}
            Action {
                objectName: "checkForUpdates"
                text: ShellText.text("Check for Updates…", LanguageState.japanese)
                enabled: window.shell.updater.canCheckForUpdates
                onTriggered: window.shell.updater.checkForUpdates()
            }
            MenuSeparator { contentItem: Rectangle { implicitHeight: 1; color: AppStyle.color.darkHover } }
            Action {
                objectName: "quit"
                // The keys are the Shortcut's below; the entry only shows them.
                property string keys: "Ctrl+Q"
                text: ShellText.text("Quit", LanguageState.japanese)
                onTriggered: window.close()
            }
        }
        Menu {
            title: ShellText.text("Edit", LanguageState.japanese)
            background: Rectangle {
                implicitWidth: 240
                implicitHeight: 36
                radius: 8
                color: AppStyle.color.darkMid
                border.color: AppStyle.color.darkHover
            }
            delegate: WindowMenuEntry {}
            Action {
                objectName: "undo"
                property string keys: "Ctrl+Z"
                text: ShellText.text("Undo", LanguageState.japanese)
                enabled: windowCommands.canUndo
                onTriggered: EditCommands.undo()
            }
            Action {
                objectName: "redo"
                property string keys: "Ctrl+Shift+Z"
                text: ShellText.text("Redo", LanguageState.japanese)
                enabled: windowCommands.canRedo
                onTriggered: EditCommands.redo()
            }
        }
    }

    // An entry of the window menu: its title, and the keys that do the same on the right.
    component WindowMenuEntry: MenuItem {
        id: menuEntry
        objectName: action ? action.objectName + "Item" : ""
        font: AppStyle.font.bodyBase
        contentItem: Item {
            implicitWidth: title.implicitWidth + keys.implicitWidth + 32
            implicitHeight: title.implicitHeight
            Text {
                id: title
                leftPadding: 4
                width: parent.width - keys.width - 8
                height: parent.height
                text: menuEntry.text
                font: menuEntry.font
                color: menuEntry.enabled ? AppStyle.color.bright : AppStyle.color.gray
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            Text {
                id: keys
                objectName: "menuEntryKeys"
                anchors.right: parent.right
                height: parent.height
                text: menuEntry.action && menuEntry.action.keys ? menuEntry.action.keys : ""
                font: menuEntry.font
                color: AppStyle.color.gray
                verticalAlignment: Text.AlignVCenter
            }
        }
        background: Rectangle {
            implicitWidth: 240
            implicitHeight: 36
            radius: 6
            color: menuEntry.highlighted && menuEntry.enabled ? AppStyle.color.darkHover : "transparent"
        }
    }

    // Undo, Redo and Return on the focused button, for the whole window.
    WindowCommands { id: windowCommands }

    // Closing with unsaved work asks first, as leaving the project does.
    onClosing: (close) => {
        if (content.item && content.item.requestQuit && !content.item.requestQuit())
            close.accepted = false
    }
    Shortcut {
        // The desktop's Quit key; not every platform theme binds StandardKey.Quit.
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.close()
    }

    // The minimum size is only a hint: a window manager may give any size. Below it the
    // content keeps its own minimum layout and is cut off at the window's edges.
    // The content's least: what a 900 by 600 window leaves below its menu bar.
    readonly property size contentMinimum: window.shell.session.isLogin
        ? Qt.size(900, 600 - (menuBar ? menuBar.height : 0)) : Qt.size(0, 0)

    Item {
        id: contentFrame
        anchors.fill: parent
        clip: width < window.contentMinimum.width || height < window.contentMinimum.height

        Loader {
            id: content
            objectName: "content"
            width: Math.max(contentFrame.width, window.contentMinimum.width)
            height: Math.max(contentFrame.height, window.contentMinimum.height)
            sourceComponent: window.shell.session.isLogin ? mainContent : splash
            opacity: 0
            onLoaded: { opacity = 0; fadeIn.restart() }
            NumberAnimation { id: fadeIn; target: content; property: "opacity"; from: 0; to: 1; duration: 250 }
        }
    }

    // The session expired while signed in: the sign-in screen over the content, which
    // stays as it is (an open project keeps its unsaved work) and shows again once
    // the user is signed in again.
    Loader {
        id: reSignIn
        objectName: "reSignIn"
        anchors.fill: parent
        active: window.shell.session.isLogin && window.shell.session.isSessionExpired
        sourceComponent: SplashScreen { shell: window.shell; reSignIn: true }
    }

    UpdateResultDialog { anchors.fill: parent; updater: window.shell.updater }

    // Downloads and drag-out files are saved through the desktop's save dialog.
    SavePanelHost {}

    Component { id: splash; SplashScreen { shell: window.shell } }
    Component { id: mainContent; ContentView {} }
}
