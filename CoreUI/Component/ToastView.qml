import QtQuick
import Melvaron.CoreUI

// One toast banner: the style's icon and the text on a rounded, shadowed fill.
Item {
    id: root
    property int toastStyle: ToastManager.Success
    property string text
    property real maximumWidth: 560

    readonly property color foreground: toastStyle === ToastManager.Error ? AppStyle.color.error
                                      : toastStyle === ToastManager.Warning ? AppStyle.color.warning : AppStyle.color.success
    readonly property color fill: toastStyle === ToastManager.Error ? AppStyle.color.errorTransparent
                                : toastStyle === ToastManager.Warning ? AppStyle.color.warningTransparent : AppStyle.color.successTransparent
    readonly property var icon: toastStyle === ToastManager.Error ? AppImages.iconsCommon.warningTriangleSolid
                              : toastStyle === ToastManager.Warning ? AppImages.iconsCommon.xmark : AppImages.iconsCommon.check

    implicitWidth: row.width + 32
    implicitHeight: row.height + 32
    width: implicitWidth
    height: implicitHeight

    // Shadow: black at 0.25, 4 down, softened over two steps.
    Rectangle { x: 0; y: 4; width: parent.width; height: parent.height; radius: 16; color: Qt.rgba(0, 0, 0, 0.12) }
    Rectangle { x: 1; y: 5; width: parent.width - 2; height: parent.height - 2; radius: 15; color: Qt.rgba(0, 0, 0, 0.13) }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: root.fill
        border.width: 1
        border.color: Qt.rgba(root.foreground.r, root.foreground.g, root.foreground.b, 0.1)
    }

    Row {
        id: row
        x: 16
        y: 16
        spacing: 8
        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            resource: root.icon
            size: 24
            tint: root.foreground
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.maximumWidth - 32 - 32)
            text: root.text
            // Texts may carry the service's own words.
            textFormat: Text.PlainText
            font: AppStyle.font.bodyBase
            color: root.foreground
            wrapMode: Text.Wrap
        }
    }
}
