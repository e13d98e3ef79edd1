import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The time ruler: n + 1 labels, label i at x = 4 + 72 × i. A click anywhere on it
// (no dragging) reports the time under the pointer; with the keyboard focus on it, the
// arrow keys step the playhead from label to label.
Item {
    id: root
    property int blockCount: 0
    property int bpm: 0
    property alias tabNext: keys.tabNext
    signal scrubbed(real seconds)
    signal stepped(int direction)

    function takeKeyFocus() { keys.forceActiveFocus(Qt.TabFocusReason) }

    implicitWidth: 8 + (blockCount + 1) * 72 - 8
    height: 32

    Row {
        x: 4
        spacing: 8
        Repeater {
            // A new length adds or removes labels at the end; the others stay.
            model: TimelineColumnsModel {
                count: Math.max(root.blockCount, 0) + 1
            }
            Text {
                required property int index
                objectName: "rulerLabel" + index
                width: 64
                height: 24
                text: TimelineStyle.rulerLabel(root.bpm, index)
                textFormat: Text.PlainText
                font: AppStyle.font.bodySmall
                color: AppStyle.color.bright
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
    TimelineScrubCursor {
        anchors.fill: parent
    }
    MouseArea {
        objectName: "rulerClickArea"
        anchors.fill: parent
        onClicked: function (mouse) { root.scrubbed(TimelineStyle.scrubSeconds(mouse.x, root.bpm)) }
    }
    KeyControl {
        id: keys
        objectName: "rulerKeys"
        steps: true
        reveals: false
        radius: 4
        onStepped: function (direction) { root.stepped(direction) }
    }
}
