import QtQuick
import Melvaron.CoreUI

// The strip under the timeline: project name, playback line and the four transport
// buttons. Space plays and pauses anywhere in the window, whichever control has the
// keyboard focus (the window shortcut comes first); Return presses the focused one.
Rectangle {
    id: root
    property bool isPlaying: false
    property string projectName
    property string playbackInfo
    property bool canUndo: false
    property bool canRedo: false
    signal playPauseClicked()
    signal undoClicked()
    signal redoClicked()
    signal skipToStartClicked()

    color: AppStyle.color.dark
    implicitHeight: 1 + 14 + 40 + 14

    component TransportButton: Item {
        id: button
        property var resource
        signal clicked()
        width: 24
        height: 24
        opacity: enabled ? 1 : 0.4
        AppIcon {
            anchors.fill: parent
            resource: button.resource
            tint: AppStyle.color.bright
        }
        MouseArea {
            anchors.fill: parent
            onClicked: button.clicked()
        }
        KeyControl { anchors.margins: -4; onActivated: button.clicked() }
    }

    Shortcut {
        sequence: "Space"
        context: Qt.WindowShortcut
        onActivated: root.playPauseClicked()
    }

    Rectangle {
        width: parent.width
        height: 1
        color: AppStyle.color.secondaryStroke
    }
    Row {
        x: 16
        y: 15
        width: parent.width - 32
        height: 40
        spacing: 16
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            width: Math.min(implicitWidth, 320)
            Text {
                objectName: "transportProjectName"
                width: Math.min(implicitWidth, 320)
                text: root.projectName
                textFormat: Text.PlainText
                font: AppStyle.font.bodyBase
                color: AppStyle.color.bright
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "transportPlaybackInfo"
                text: root.playbackInfo
                textFormat: Text.PlainText
                font: AppStyle.font.bodyBase
                color: AppStyle.color.gray
                maximumLineCount: 1
            }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            TransportButton {
                objectName: "transportUndo"
                resource: AppImages.iconsCommon.undo
                enabled: root.canUndo
                onClicked: root.undoClicked()
            }
            TransportButton {
                objectName: "transportSkipToStart"
                resource: AppImages.iconsCommon.skipPrevSolid
                onClicked: root.skipToStartClicked()
            }
            TransportButton {
                objectName: "transportPlayPause"
                resource: root.isPlaying ? AppImages.iconsCommon.pauseSolid : AppImages.iconsCommon.playSolid
                onClicked: root.playPauseClicked()
            }
            TransportButton {
                objectName: "transportRedo"
                resource: AppImages.iconsCommon.redo
                enabled: root.canRedo
                onClicked: root.redoClicked()
            }
        }
    }
}
