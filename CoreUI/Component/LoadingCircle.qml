import QtQuick
import Melvaron.CoreUI

// The 40-point spinner: a dark ring and a glowing gradient arc turning once a second,
// in twelve steps: a redraw of the window twelve times a second, not at the display's
// full rate, which under software rendering costs a whole core.
Item {
    property real lineWidth: 4
    width: 40
    height: 40

    GradientArc {
        id: arc
        anchors.fill: parent
        lineWidth: parent.lineWidth
        ringColor: AppStyle.color.darkHover
        colors: AppStyle.gradient.main
        Timer {
            interval: 1000 / 12
            repeat: true
            running: arc.visible
            onTriggered: arc.rotation = (arc.rotation + 30) % 360
        }
    }
}
