import QtQuick

// The wheel over a part of the timeline, handed to the scroll area's own step rule. A
// wheel handler answers one axis only: the second takes wheels and swipes that are
// purely sideways, which the first never sees.
Item {
    id: root
    property Item area

    anchors.fill: parent

    WheelHandler {
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => { if (root.area) root.area.scrollBy(event); event.accepted = true }
    }
    WheelHandler {
        target: null
        orientation: Qt.Horizontal
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            if (root.area && event.angleDelta.y === 0 && event.pixelDelta.y === 0)
                root.area.scrollBy(event)
            event.accepted = true
        }
    }
}
