import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The row button of a menu: 48 high, content at the leading edge, light or dark.
Button {
    id: control
    enum Type { Light, Dark }
    property int type: MenuModalButton.Light
    property var iconResource
    readonly property color labelColor: type === MenuModalButton.Light ? AppStyle.color.dark : AppStyle.color.bright

    implicitHeight: 48
    implicitWidth: 240
    padding: 0
    focusPolicy: Qt.TabFocus

    FocusRing {}

    contentItem: Item {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            spacing: 8
            AppIcon {
                visible: !!control.iconResource
                resource: control.iconResource
                size: 20
                tint: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.text
                font: AppStyle.font.bodyBase
                color: control.labelColor
                maximumLineCount: 1
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: control.type === MenuModalButton.Light ? (control.down ? AppStyle.color.brightHover : AppStyle.color.bright)
                                        : (control.down ? AppStyle.color.darkHover : AppStyle.color.dark)
    }
}
