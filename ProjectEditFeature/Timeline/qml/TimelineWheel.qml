import QtQuick

// The wheel over a part of the timeline, handed to the scroll area's own step rule. A
// wheel handler is made for one axis, so there are two; whichever sees an event, the
// first acts on every event with a vertical part (sideways too, if it has one), the
// second on the purely sideways ones.
Item {
    id: root
    property Item area

    anchors.fill: parent

    function vertical(event) { return event.angleDelta.y !== 0 || event.pixelDelta.y !== 0 }

    WheelHandler {
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            if (root.area && root.vertical(event))
                root.area.scrollBy(event)
            event.accepted = true
        }
    }
    WheelHandler {
        target: null
        orientation: Qt.Horizontal
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            if (root.area && !root.vertical(event))
                root.area.scrollBy(event)
            event.accepted = true
        }
    }
}
