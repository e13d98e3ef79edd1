import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The close button of the editor's sheets: an x mark on a rounded 28-point face.
AbstractButton {
    id: control
    property color backgroundColor: AppStyle.color.dark
    implicitWidth: 28
    implicitHeight: 28
    focusPolicy: Qt.TabFocus
    FocusRing {}
    Accessible.name: AppText.localized("Close", "閉じる")
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            resource: AppImages.iconsCommon.xmark
            size: 12
            tint: AppStyle.color.bright
        }
    }
    background: Rectangle {
        radius: 8
        color: control.backgroundColor
    }
}
