import QtQuick
import Melvaron.CoreUI

// The small indeterminate spinner of rows and buttons: a 3/4 arc turning once a second,
// only while it is visible.
Item {
    id: root
    property color color: AppStyle.color.bright
    property real size: 20
    width: size
    height: size

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = Math.max(2, width / 10)
            ctx.lineCap = "round"
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - ctx.lineWidth, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
    onColorChanged: arc.requestPaint()
}
