import QtQuick
import Melvaron.CoreUI

// One tutorial tip: its picture, its title and the advance button, with the dismiss
// cross at the top trailing corner.
Rectangle {
    id: root
    objectName: "tutorialTip"
    property string tipId
    property string title
    property var image
    property string advanceTitle
    property string dismissTitle
    signal advance()
    signal dismiss()

    implicitHeight: row.implicitHeight + 40
    radius: 12
    color: AppStyle.color.darkMid
    border.width: 1
    border.color: AppStyle.color.darkHover

    // The tip lies over the list: a press on it never reaches the row or button beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Row {
        id: row
        x: 20
        y: 20
        width: root.width - 40 - 40
        spacing: 16
        AppIcon {
            visible: !!root.image
            resource: root.image
            size: 24
            tint: AppStyle.color.primary
        }
        Column {
            width: row.width - 40
            spacing: 8
            Text {
                objectName: "tipTitle"
                width: parent.width
                text: root.title
                wrapMode: Text.WordWrap
                font: AppStyle.font.bodyBase
                color: AppStyle.color.bright
            }
            Text {
                objectName: "tipAdvance"
                visible: root.advanceTitle.length > 0
                text: root.advanceTitle
                font: AppStyle.font.bodyBase
                color: AppStyle.color.primary
                TapHandler { onTapped: root.advance() }
                KeyControl { anchors.margins: -4; onActivated: root.advance() }
            }
        }
    }
    AppIcon {
        objectName: "tipDismiss"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        resource: AppImages.iconsCommon.xmark
        size: 16
        tint: AppStyle.color.brightHover
        TapHandler { onTapped: root.dismiss() }
        KeyControl { anchors.margins: -4; onActivated: root.dismiss() }
    }
}
