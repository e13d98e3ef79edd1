import QtQuick
import Melvaron.CoreUI

// The busy button's spinner: seven eighths of a circle in darkHover, one turn per
// `duration` seconds, turning only while it is visible.
Item {
    id: root
    property real lineWidth: 2
    property real duration: 1
    width: 16
    height: 16

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = root.lineWidth
            ctx.strokeStyle = AppStyle.color.darkHover
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, (width - root.lineWidth) / 2, 0, Math.PI * 2 * 0.875)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: root.duration * 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
