import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// One column of the fill row: the fill-start block as a triangle pointing right and
// the fill-end block pointing left, apexes meeting in the middle. Without both
// blocks the cell is clear and takes no clicks.
Item {
    id: root
    property bool hasBlocks: false
    property int startStrength: 0
    property int startSampleIndex: 0
    property int endStrength: 0
    property int endSampleIndex: 0
    property bool isMuted: false
    signal startClicked()
    signal endClicked()

    implicitWidth: 64
    implicitHeight: 40
    opacity: isMuted ? 0.1 : 1

    Row {
        anchors.fill: parent
        visible: root.hasBlocks
        Repeater {
            model: 2
            Item {
                objectName: index === 0 ? "fillStart" : "fillEnd"
                width: root.width / 2
                height: root.height
                RoundedTriangle {
                    anchors.fill: parent
                    direction: index === 0 ? "right" : "left"
                    cornerRadius: 2
                    strokeColor: AppStyle.color.secondaryStroke
                    fillColor: index === 0 ? TimelineStyle.fillBlockColor(root.startStrength, root.startSampleIndex)
                                           : TimelineStyle.fillBlockColor(root.endStrength, root.endSampleIndex)
                    Behavior on fillColor { ColorAnimation { duration: 300; easing.type: Easing.OutCubic } }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.hasBlocks
                    onClicked: index === 0 ? root.startClicked() : root.endClicked()
                }
            }
        }
    }
}
