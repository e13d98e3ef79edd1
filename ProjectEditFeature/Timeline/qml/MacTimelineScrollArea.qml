import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The scrolling body of the timeline: ruler, music rows, fill row and the playhead
// over them. It scrolls sideways through the song and, when the rows do not fit,
// vertically (the header column follows contentY); the ruler stays at the top and
// follows only the sideways scroll, the rows passing under it. Wider than the song, the ruler and
// rows extend to its width. Only the playhead follows the playing time, on the
// controller's timer (at most 30 frames a second) that runs only while playing; it
// never scrolls to follow it. A new scrollToStartTrigger scrolls back to the start.
Flickable {
    id: root
    property TimelineController controller
    property int scrollToStartTrigger: 0

    readonly property real rowWidth: controller ? controller.rowWidth : 72
    readonly property real timelineHeight: controller ? controller.contentHeight : 32
    // The song's width, or the view's when that is wider.
    readonly property real fullWidth: Math.max(rowWidth, width)
    readonly property bool overflowsVertically: contentHeight > height + 0.5

    // A wheel step: vertical when the rows overflow, sideways otherwise, and always
    // sideways with Shift or from a horizontal wheel. Pixel deltas (touchpads) as they come.
    function scrollBy(wheel) {
        const step = (pixels, angle) => pixels !== 0 ? pixels : angle / 120 * 48
        const dx = step(wheel.pixelDelta.x, wheel.angleDelta.x)
        const dy = step(wheel.pixelDelta.y, wheel.angleDelta.y)
        const sideways = (wheel.modifiers & Qt.ShiftModifier) || !overflowsVertically
        const along = dy !== 0 ? dy : dx
        if (sideways || (dy === 0 && dx !== 0)) {
            const delta = (wheel.modifiers & Qt.ShiftModifier) || dy === 0 ? along : dy
            contentX = Math.max(0, Math.min(contentX - delta, contentWidth - width))
        } else {
            contentY = Math.max(0, Math.min(contentY - dy, contentHeight - height))
            if (dx !== 0)
                contentX = Math.max(0, Math.min(contentX - dx, contentWidth - width))
        }
    }

    contentWidth: fullWidth
    contentHeight: timelineHeight
    flickableDirection: Flickable.AutoFlickIfNeeded
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    // The wheel follows the rules above instead of Flickable's; clicks pass through.
    TimelineWheel {
        objectName: "timelineWheel"
        area: root
    }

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

    // The keyboard walks a row's cells in order, however many of them the strip has made:
    // Tab goes from a cell to the next (scrolled into view and made first), from the last
    // one to the row's outro switch and from there to the next row; Shift+Tab goes back.
    function focusCell(strip, index, half) {
        if (!strip || index < 0 || index >= strip.count)
            return false
        const left = 4 + 72 * index
        if (left < contentX)
            contentX = Math.max(0, left - 4)
        else if (left + 64 > contentX + width)
            contentX = Math.max(0, Math.min(contentWidth - width, left + 68 - width))
        strip.forceLayout()
        const cell = strip.itemAtIndex(index)
        if (!cell)
            return false
        cell.takeKeyFocus(half)
        return true
    }
    function focusRowStart(row) {
        if (row < rows.count)
            return focusCell(rows.itemAt(row).cells, 0, 0)
        return fillRow.visible && focusCell(fillStrip, 0, 0)
    }
    function focusRowEnd(row) {
        if (row >= 0) {
            rows.itemAt(row).outro.takeKeyFocus()
            return true
        }
        // Before the first row: the ruler.
        ruler.takeKeyFocus()
        return true
    }
    // The resting playhead scrolled into view, after the keys moved it.
    function showPlayhead() {
        const x = (controller ? controller.playheadX : 0) + 2
        if (x < contentX)
            contentX = Math.max(0, x - 8)
        else if (x > contentX + width)
            contentX = Math.min(contentWidth - width, x + 8 - width)
    }

    // The cells of one row where the view shows them (and a little beyond): cell i
    // sits at 4 + 72 i in the row, as the ruler's label i does.
    component CellStrip: ListView {
        x: root.contentX
        width: root.width
        height: 64
        orientation: ListView.Horizontal
        interactive: false
        spacing: 8
        // In bounds wherever the area can scroll, so the list never corrects it.
        leftMargin: 4
        rightMargin: 80
        contentX: root.contentX - 4
        cacheBuffer: 144
        currentIndex: -1
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds
    }

    // Held at the top of the view: the rows scroll under its opaque band. Declared before
    // the rows, so that Tab meets the ruler before them.
    Rectangle {
        objectName: "timelineRulerBand"
        y: root.contentY
        z: 1
        width: root.fullWidth
        height: ruler.height
        color: AppStyle.color.dark
        MacTimelineRuler {
            id: ruler
            objectName: "timelineRuler"
            width: root.fullWidth
            blockCount: root.controller ? root.controller.columnCount : 0
            bpm: root.controller ? root.controller.bpm : 0
            onScrubbed: function (seconds) { root.controller.scrub(seconds) }
            // Tab goes from the ruler to the first row's first block.
            tabNext: () => root.focusRowStart(0)
            onStepped: function (direction) {
                root.controller.stepPlayhead(direction)
                root.showPlayhead()
            }
        }
    }

    Column {
        id: timeline
        width: root.fullWidth

        // The ruler's place; the ruler itself is drawn over the rows, at the top of the view.
        Item { width: 1; height: ruler.height }

        Column {
            spacing: 8
            visible: root.controller && root.controller.hasComposition
            Repeater {
                id: rows
                model: root.controller ? root.controller.rows : null
                Item {
                    id: trackRow
                    objectName: "row-" + model.trackId
                    required property var model
                    required property int index
                    readonly property alias cells: strip
                    readonly property alias outro: outro
                    readonly property string trackId: model.trackId
                    readonly property int stem: model.stem
                    readonly property bool muted: model.muted
                    width: root.fullWidth
                    height: 64
                    // One cell per block, made when its block comes into view and kept while it
                    // stays there: the list follows the area's scroll over the visible width.
                    CellStrip {
                        id: strip
                        model: trackRow.model.cells
                        delegate: MacStrengthBlockView {
                            required property int index
                            tabNext: () => root.focusCell(strip, index + 1) || (outro.takeKeyFocus(), true)
                            tabPrevious: () => root.focusCell(strip, index - 1) || root.focusRowEnd(trackRow.index - 1)
                            required strength
                            required sampleIndex
                            objectName: "block-" + trackRow.trackId + "-" + index
                            width: 64
                            height: 64
                            stem: trackRow.stem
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
                    MacOutroToggleView {
                        id: outro
                        objectName: "outro-" + trackRow.trackId
                        tabNext: () => root.focusRowStart(trackRow.index + 1)
                        tabPrevious: () => root.focusCell(strip, strip.count - 1)
                        x: 4 + (root.controller ? root.controller.columnCount : 0) * 72
                        width: 64
                        height: 64
                        stem: trackRow.stem
                        isEnabled: trackRow.model.outroEnabled
                        isMuted: trackRow.muted
                        onToggled: root.controller.toggleOutro(trackRow.trackId)
                    }
                }
            }
            Item {
                id: fillRow
                objectName: "fillRow"
                visible: root.controller && root.controller.hasFillTrack
                width: root.fullWidth
                height: 40
                CellStrip {
                    id: fillStrip
                    height: 40
                    model: root.controller ? root.controller.fillCells : null
                    delegate: MacFillBlockView {
                        required property int index
                        tabNext: () => root.focusCell(fillStrip, index + 1, 0)
                        tabPrevious: () => root.focusCell(fillStrip, index - 1, 1) || root.focusRowEnd(rows.count - 1)
                        required property int strength
                        required property int sampleIndex
                        required endStrength
                        required endSampleIndex
                        objectName: "fill-" + index
                        width: 64
                        height: 40
                        hasBlocks: true
                        startStrength: strength
                        startSampleIndex: sampleIndex
                        isMuted: root.controller ? root.controller.fillMuted : false
                        onStartClicked: root.controller.tapFill(0, index)
                        onEndClicked: root.controller.tapFill(1, index)
                    }
                }
            }
        }
    }

    // The playhead: 2 points wide, over every row, letting clicks through.
    Rectangle {
        id: playhead
        objectName: "playhead"
        x: (root.controller ? root.controller.playheadX : 0) + 2
        width: 2
        height: root.timelineHeight
        color: AppStyle.color.secondary
        enabled: false
        z: 2
    }
}
