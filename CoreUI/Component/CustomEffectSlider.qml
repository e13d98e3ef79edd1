import QtQuick
import Melvaron.CoreUI

// The effect amount slider: a track that stands out from the panel, a fill up to the
// thumb's centre and a bright thumb. A press anywhere on it moves the thumb under the
// pointer and writes that value; a drag from there follows the pointer. The value
// is the owner's: each write is reported through valueWritten(), and the drawing stays
// on the track whatever value comes in.
Item {
    id: root
    property real value: 0
    property real from: 0
    property real to: 1
    readonly property real thumbSize: 16
    readonly property real trackHeight: 8
    signal valueWritten(real value)

    implicitWidth: 200
    implicitHeight: thumbSize
    height: thumbSize

    readonly property real thumbCentre: EffectSliderGeometry.thumbCentre(value, width, thumbSize, from, to)

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: root.trackHeight
        radius: root.trackHeight / 2
        objectName: "groove"
        color: AppStyle.color.gray
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: root.thumbCentre
        height: root.trackHeight
        radius: root.trackHeight / 2
        color: AppStyle.color.secondary
    }
    Rectangle {
        id: thumb
        objectName: "thumb"
        x: root.thumbCentre - root.thumbSize / 2
        width: root.thumbSize
        height: root.thumbSize
        radius: root.thumbSize / 2
        color: AppStyle.color.bright
    }

    MouseArea {
        objectName: "track"
        anchors.fill: parent
        preventStealing: true
        function write(mouse) {
            // No usable width: nothing to map the pointer onto.
            if (root.width - root.thumbSize <= 0)
                return
            root.valueWritten(EffectSliderGeometry.dragValue(mouse.x, root.width, root.thumbSize, root.from, root.to, root.value))
        }
        onPressed: function (mouse) { write(mouse) }
        onPositionChanged: function (mouse) { if (pressed) write(mouse) }
    }

    // The arrow keys move the value by a twentieth of the range.
    KeyControl {
        anchors.margins: -4
        radius: 12
        steps: true
        onStepped: (direction) => {
            const step = (root.to - root.from) / 20
            root.valueWritten(Math.max(root.from, Math.min(root.to, root.value + direction * step)))
        }
    }
}
