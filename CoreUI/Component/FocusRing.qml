import QtQuick
import Melvaron.CoreUI

// The kit's focus ring: a line in the accent colour round `control` (its parent unless
// told) while the keyboard focus is on it, mostly outside the control so that it shows
// on a control of the accent colour too, with a dark line inside it for the light ones
// and the artwork. A control of the templates shows it only for focus that came by
// keyboard; a hand-drawn item takes focus only that way.
Rectangle {
    id: ring
    property Item control: parent
    readonly property bool shown: !!control && (control.visualFocus !== undefined ? control.visualFocus
                                                                                  : control.activeFocus)
    objectName: "focusRing"
    anchors.fill: control === parent ? parent : undefined
    anchors.margins: -2
    visible: shown
    z: 1000
    radius: 8
    color: "transparent"
    border.width: 3
    border.color: AppStyle.color.primary
    Rectangle {
        anchors.fill: parent
        anchors.margins: ring.border.width
        radius: Math.max(0, ring.radius - ring.border.width)
        color: "transparent"
        border.width: 1
        border.color: AppStyle.color.dark
    }
}
