import QtQuick
import Melvaron.CoreUI

// The effect amount slider: a dark track, a fill up to the thumb's centre and a bright
// thumb. Only the thumb takes a drag; the press itself writes the first value. The value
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
        color: AppStyle.color.dark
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

        MouseArea {
            anchors.fill: parent
            preventStealing: true
            function write(mouse) {
                // No usable width: nothing to map the pointer onto.
                if (root.width - root.thumbSize <= 0)
                    return
                var x = mapToItem(root, mouse.x, 0).x
                root.valueWritten(EffectSliderGeometry.dragValue(x, root.width, root.thumbSize, root.from, root.to, root.value))
            }
            onPressed: function (mouse) { write(mouse) }
            onPositionChanged: function (mouse) { if (pressed) write(mouse) }
        }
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
