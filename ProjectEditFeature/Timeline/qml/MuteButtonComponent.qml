import QtQuick
import Melvaron.CoreUI

// The mute button of a timeline row: a 40-point face that shows the muted flag
// and asks its owner to flip it.
Item {
    id: root
    property bool isMuted: false
    signal toggled()

    implicitWidth: 40
    implicitHeight: 40
    width: 40

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.isMuted ? AppStyle.color.bright : AppStyle.color.darkMid
        border.width: 1
        border.color: root.isMuted ? AppStyle.color.bright : AppStyle.color.secondaryStroke
    }
    AppIcon {
        objectName: "muteIcon"
        anchors.centerIn: parent
        size: 24
        resource: root.isMuted ? AppImages.iconsCommon.volumeMute : AppImages.iconsCommon.volume
        tint: root.isMuted ? AppStyle.color.dark : AppStyle.color.bright
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled()
    }
    KeyControl { onActivated: root.toggled() }
}
