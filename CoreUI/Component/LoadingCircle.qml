import QtQuick
import Melvaron.CoreUI

// The 40-point spinner: a dark ring and a glowing gradient arc turning once a second.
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
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: arc.visible
        }
    }
}
