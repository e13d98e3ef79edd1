import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The horizontally scrolling body of the timeline: ruler, music rows, fill row and
// the playhead over them. Only the playhead follows the playing time, on its own
// timer (at most 30 frames a second) that runs only while playing; it never
// scrolls to follow it. A new scrollToStartTrigger scrolls back to the start.
Flickable {
    id: root
    property TimelineController controller
    property bool isPlaying: false
    property int scrollToStartTrigger: 0

    readonly property real rowWidth: controller ? controller.rowWidth : 72
    readonly property real timelineHeight: controller ? controller.contentHeight : 32

    contentWidth: rowWidth
    contentHeight: timelineHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

    onScrollToStartTriggerChanged: {
        scrollBack.stop()
        scrollBack.from = contentX
        scrollBack.start()
    }
    NumberAnimation {
        id: scrollBack
        target: root
        property: "contentX"
        to: 0
        duration: 200
        easing.type: Easing.OutCubic
    }

    Column {
        id: timeline
        width: root.rowWidth

        MacTimelineRuler {
            objectName: "timelineRuler"
            width: root.rowWidth
            blockCount: root.controller ? root.controller.columnCount : 0
            bpm: root.controller ? root.controller.bpm : 0
            onScrubbed: function (seconds) { root.controller.scrub(seconds) }
        }

        Column {
            spacing: 8
            visible: root.controller && root.controller.hasComposition
            Repeater {
                model: root.controller ? root.controller.rows : null
                Item {
                    id: trackRow
                    objectName: "row-" + model.trackId
                    required property var model
                    readonly property string trackId: model.trackId
                    readonly property int stem: model.stem
                    readonly property bool muted: model.muted
                    readonly property var blocks: model.blocks
                    width: root.rowWidth
                    height: 64
                    Row {
                        x: 4
                        spacing: 8
                        Repeater {
                            model: root.controller ? root.controller.columnCount : 0
                            Item {
                                width: 64
                                height: 64
                                readonly property var block: index < trackRow.blocks.length ? trackRow.blocks[index] : null
                                MacStrengthBlockView {
                                    objectName: "block-" + trackRow.trackId + "-" + index
                                    anchors.fill: parent
                                    visible: parent.block !== null
                                    stem: trackRow.stem
                                    strength: parent.block ? parent.block.strength : 0
                                    sampleIndex: parent.block ? parent.block.sampleIndex : 0
                                    blockIndex: index
                                    isMuted: trackRow.muted
                                    onTapped: root.controller.tapBlock(trackRow.trackId, index)
                                    onMenuOpened: root.controller.blockMenuOpened(trackRow.stem)
                                    onChangeSample: root.controller.changeSample(trackRow.trackId, index)
                                    onChangeEffect: root.controller.changeEffect(trackRow.trackId, index)
                                    onDuplicateColumn: root.controller.duplicateColumn(index)
                                    onDeleteColumn: root.controller.deleteColumn(index)
                                }
                            }
                        }
                        MacOutroToggleView {
                            objectName: "outro-" + trackRow.trackId
                            width: 64
                            height: 64
                            stem: trackRow.stem
                            isEnabled: trackRow.model.outroEnabled
                            isMuted: trackRow.muted
                            onToggled: root.controller.toggleOutro(trackRow.trackId)
                        }
                    }
                }
            }
            Item {
                objectName: "fillRow"
                visible: root.controller && root.controller.hasFillTrack
                width: root.rowWidth
                height: 40
                Row {
                    x: 4
                    spacing: 8
                    Repeater {
                        model: root.controller ? root.controller.columnCount : 0
                        MacFillBlockView {
                            objectName: "fill-" + index
                            readonly property var cell: root.controller && index < root.controller.fillCells.length
                                                        ? root.controller.fillCells[index] : null
                            width: 64
                            height: 40
                            hasBlocks: cell !== null
                            startStrength: cell ? cell.startStrength : 0
                            startSampleIndex: cell ? cell.startSampleIndex : 0
                            endStrength: cell ? cell.endStrength : 0
                            endSampleIndex: cell ? cell.endSampleIndex : 0
                            isMuted: root.controller ? root.controller.fillMuted : false
                            onStartClicked: root.controller.tapFill(0, index)
                            onEndClicked: root.controller.tapFill(1, index)
                        }
                    }
                    Item { width: 64; height: 40 }
                }
            }
        }
    }

    // The playhead: 2 points wide, over every row, letting clicks through.
    Rectangle {
        id: playhead
        objectName: "playhead"
        property real liveX: 0
        readonly property real restingX: root.controller && root.controller.context ? root.controller.context.offsetCenterX : 0
        x: (root.isPlaying ? liveX : restingX) + 2
        width: 2
        height: root.timelineHeight
        color: AppStyle.color.secondary
        enabled: false

        Timer {
            objectName: "playheadTimer"
            interval: 33
            repeat: true
            triggeredOnStart: true
            running: root.isPlaying && root.visible
            onTriggered: playhead.liveX = root.controller ? root.controller.playheadX() : 0
        }
    }
}
