import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 600
    height: 400

    Rectangle { id: anchor; y: 40; width: 80; height: 30 }
    AppPopover {
        id: popover
        objectName: "probe"
        anchorItem: anchor
        width: 300
        contentItem: Item { implicitHeight: 120 }
    }

    AppPopover {
        id: tall
        anchorItem: anchor
        width: 300
        contentItem: Item { implicitHeight: 500 }
    }

    TestCase {
        name: "AppPopover"
        when: windowShown

        function cleanup() {
            popover.close()
            tryCompare(popover, "visible", false)
        }

        function findByName(item, name) {
            if (item.objectName === name)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = findByName(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        // Centred under the anchor where there is room; near an edge the body shifts to
        // stay whole inside the window and the arrow keeps over the anchor's centre.
        function test_bodyInsideArrowOverAnchor_data() {
            return [
                { tag: "room on both sides", anchorX: 260, centred: true, arrowOverAnchor: true },
                { tag: "at the left edge", anchorX: 0, centred: false, arrowOverAnchor: true },
                { tag: "at the right edge", anchorX: 520, centred: false, arrowOverAnchor: true },
                { tag: "centre past the body's rounded corner", anchorX: 550, centred: false, arrowOverAnchor: false }
            ]
        }
        function test_bodyInsideArrowOverAnchor(data) {
            anchor.x = data.anchorX
            popover.open()
            tryCompare(popover, "opened", true)
            var body = findByName(popover.background, "probe_body")
            var arrow = findByName(popover.background, "probe_arrow")
            verify(body === popover.background)
            verify(arrow && arrow.visible)
            var r = body.mapToItem(null, 0, 0, body.width, body.height)
            var anchorCentre = anchor.mapToItem(null, anchor.width / 2, anchor.height)
            verify(r.x >= 0, "left edge " + r.x)
            verify(r.x + r.width <= root.width, "right edge " + (r.x + r.width))
            verify(r.y >= anchorCentre.y, "under the anchor")
            if (data.centred)
                fuzzyCompare(r.x + r.width / 2, anchorCentre.x, 0.5)
            var a = arrow.mapToItem(null, arrow.width / 2, arrow.height / 2)
            // Past the rounded corner the arrow stops at the body's nearest straight edge.
            if (data.arrowOverAnchor)
                fuzzyCompare(a.x, anchorCentre.x, 0.5)
            verify(a.x > r.x && a.x < r.x + r.width)
        }

        // A content taller than the room under the anchor gets the room, not a place over the anchor.
        function test_neverTallerThanTheRoomBelow() {
            anchor.x = 260
            tall.open()
            tryCompare(tall, "opened", true)
            var r = tall.background.mapToItem(null, 0, 0, tall.background.width, tall.background.height)
            var anchorBottom = anchor.mapToItem(null, 0, anchor.height).y
            verify(r.y >= anchorBottom, "top " + r.y + " over the anchor's bottom " + anchorBottom)
            verify(r.y + r.height <= root.height, "bottom " + (r.y + r.height))
            verify(r.height > 200)
            tall.close()
        }
    }
}
