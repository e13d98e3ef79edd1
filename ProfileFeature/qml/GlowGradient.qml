import QtQuick
import Melvaron.CoreUI

// The background of the usage card and its tiles: a rounded panel lit by a soft
// coloured light, a blurred 320 by 80 ellipse, clipped by the panel's edge, with
// a thin border inside that edge. Painted once per size: nothing animates.
Canvas {
    id: root
    property color fill: AppStyle.color.dark
    property real radius: 8
    property color glowColor: "white"
    property real blurRadius: 120
    // The ellipse's centre in the panel, and its turn in degrees (negative: counter-clockwise).
    property point glowCentre: Qt.point(0, 0)
    property real glowRotation: 0
    property color borderColor: AppStyle.color.secondaryStroke

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onFillChanged: requestPaint()
    onGlowColorChanged: requestPaint()

    // The error function (Abramowitz and Stegun 7.1.26), for the blur's peak.
    function erf(x) {
        var t = 1 / (1 + 0.3275911 * Math.abs(x))
        var y = 1 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-x * x)
        return x < 0 ? -y : y
    }

    function roundedRect(ctx, inset) {
        var r = Math.max(0, root.radius - inset)
        var w = width - 2 * inset, h = height - 2 * inset
        ctx.beginPath()
        ctx.moveTo(inset + r, inset)
        ctx.arcTo(inset + w, inset, inset + w, inset + h, r)
        ctx.arcTo(inset + w, inset + h, inset, inset + h, r)
        ctx.arcTo(inset, inset + h, inset, inset, r)
        ctx.arcTo(inset, inset, inset + w, inset, r)
        ctx.closePath()
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        if (width <= 0 || height <= 0)
            return
        ctx.save()
        roundedRect(ctx, 0)
        ctx.clip()
        ctx.fillStyle = root.fill
        ctx.fillRect(0, 0, width, height)

        // A Gaussian blur of the ellipse: its peak drops as the blur outgrows the
        // ellipse, and it fades out about two radii beyond the ellipse's edge.
        var sigma = Math.max(1, root.blurRadius)
        var peak = erf(160 / (sigma * Math.SQRT2)) * erf(40 / (sigma * Math.SQRT2))
        var rx = 160 + 2 * sigma, ry = 40 + 2 * sigma
        ctx.translate(root.glowCentre.x, root.glowCentre.y)
        ctx.rotate(root.glowRotation * Math.PI / 180)
        ctx.scale(rx / ry, 1)
        var light = ctx.createRadialGradient(0, 0, 0, 0, 0, ry)
        var c = root.glowColor
        for (var i = 0; i <= 8; ++i) {
            var d = i / 8
            // Gaussian fall-off from the centre to the rim.
            light.addColorStop(d, Qt.rgba(c.r, c.g, c.b, peak * Math.exp(-4.5 * d * d) * (1 - d)))
        }
        ctx.fillStyle = light
        ctx.fillRect(-ry, -ry, 2 * ry, 2 * ry)
        ctx.restore()

        ctx.lineWidth = 1
        ctx.strokeStyle = root.borderColor
        roundedRect(ctx, 0.5)
        ctx.stroke()
    }
}
