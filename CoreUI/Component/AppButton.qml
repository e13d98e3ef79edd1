import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The general button: a full-width rounded slab of fixed height with one line of
// centred text that shrinks to half its size before it is cut. Disabled: opacity 0.5.
Button {
    id: control
    property var style: AppButtonStyle.bright
    property var iconResource
    // The room the title and icon take uncut: a caller sizing the button to its text adds padding.
    readonly property real labelWidth: contentItem.labelWidth

    implicitHeight: style.height
    implicitWidth: 200
    height: style.height
    padding: 0
    opacity: enabled ? 1 : 0.5
    // Tab reaches it; a click does not take the keyboard focus from where it was.
    focusPolicy: Qt.TabFocus

    FocusRing {}

    contentItem: Item {
        implicitHeight: control.style.height
        readonly property real iconSpace: icon.visible ? icon.width + 8 : 0
        readonly property real labelWidth: label.implicitWidth + iconSpace
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: (parent.width - width - parent.iconSpace) / 2
            width: Math.min(implicitWidth, parent.width - 32 - parent.iconSpace)
            height: control.style.height - 20
            text: control.text
            font: AppStyle.font.bodyBase
            color: control.style.foregroundColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            maximumLineCount: 1
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
        }
        AppIcon {
            id: icon
            visible: !!control.iconResource
            resource: control.iconResource
            size: 16
            tint: control.style.foregroundColor
            anchors.verticalCenter: parent.verticalCenter
            x: label.x + label.width + 8
        }
    }

    background: Rectangle {
        radius: 8
        color: control.down ? control.style.backgroundColorOnPress : control.style.backgroundColor
    }
}
