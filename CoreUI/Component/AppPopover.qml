import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A popover under its anchor item, centred on it where the window leaves room. Near a
// window edge the positioner shifts the body sideways to keep it whole inside the window
// (`margins` from each edge); the arrow stays over the anchor's centre, not the body's.
// It is never taller than the room under its anchor: a long content scrolls itself.
// The body is the background item, named after the popover with "_body" appended.
Popup {
    id: popover
    property Item anchorItem
    // Space between the anchor's bottom edge and the body.
    property real gap: arrowSize
    property bool arrowVisible: true
    property int arrowSize: 8
    property color fill: AppStyle.color.darkHover
    property color borderColor: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
    property real radius: 8
    // Where the anchor's centre falls on the body: `x` reads the position the
    // positioner settled on, which differs from the centred one after a shift.
    readonly property real arrowCentre: {
        const centre = anchorItem ? anchorItem.width / 2 - x : width / 2
        const inset = radius + arrowSize
        return Math.max(inset, Math.min(width - inset, centre))
    }

    // The height left under the anchor down to the window's bottom margin, measured
    // again each time it shows and when the window's height changes.
    readonly property real roomBelow: {
        visible
        if (!anchorItem || !anchorItem.Window.window)
            return Infinity
        return anchorItem.Window.height - anchorItem.mapToItem(null, 0, anchorItem.height).y - gap - Math.max(0, margins)
    }

    parent: anchorItem
    x: anchorItem ? (anchorItem.width - width) / 2 : 0
    y: anchorItem ? anchorItem.height + gap : 0
    // Never pushed up over its anchor: a content taller than the room scrolls instead.
    height: Math.min(implicitHeight, roomBelow)
    margins: 8
    padding: 0

    background: Item {
        objectName: popover.objectName + "_body"
        Rectangle {
            anchors.fill: parent
            radius: popover.radius
            color: popover.fill
            border.color: popover.borderColor
        }
        // The arrow, pointing up at the anchor.
        Rectangle {
            objectName: popover.objectName + "_arrow"
            visible: popover.arrowVisible
            width: popover.arrowSize * 1.6
            height: width
            rotation: 45
            color: popover.fill
            x: popover.arrowCentre - width / 2
            y: -height / 2
        }
    }
}
