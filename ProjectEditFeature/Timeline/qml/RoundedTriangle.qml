import QtQuick

// A triangle spanning its rectangle, base on one side and apex in the middle of the
// opposite side, every corner rounded with the same radius.
Canvas {
    id: root
    // "up", "down", "left" or "right": where the apex points.
    property string direction: "right"
    property real cornerRadius: 2
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real lineWidth: 1

    onDirectionChanged: requestPaint()
    onCornerRadiusChanged: requestPaint()
    onFillColorChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // The four points of the path: the base's middle, then the three corners.
    function points(w, h) {
        var minX = 0, minY = 0, maxX = w, maxY = h, midX = w / 2, midY = h / 2
        switch (direction) {
        case "up": return [[midX, maxY], [minX, maxY], [midX, minY], [maxX, maxY]]
        case "down": return [[midX, minY], [maxX, minY], [midX, maxY], [minX, minY]]
        case "left": return [[maxX, midY], [maxX, maxY], [minX, midY], [maxX, minY]]
        default: return [[minX, midY], [minX, minY], [maxX, midY], [minX, maxY]]
        }
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        // Inset by half the stroke so the outline stays inside the cell.
        var inset = lineWidth / 2
        ctx.translate(inset, inset)
        var p = points(width - lineWidth, height - lineWidth)
        ctx.beginPath()
        ctx.moveTo(p[0][0], p[0][1])
        ctx.arcTo(p[1][0], p[1][1], p[2][0], p[2][1], cornerRadius)
        ctx.arcTo(p[2][0], p[2][1], p[3][0], p[3][1], cornerRadius)
        ctx.arcTo(p[3][0], p[3][1], p[0][0], p[0][1], cornerRadius)
        ctx.closePath()
        ctx.fillStyle = fillColor
        ctx.fill()
        ctx.lineWidth = lineWidth
        ctx.strokeStyle = strokeColor
        ctx.stroke()
    }
}
