import QtQuick
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The column of track rows, then the add-stem buttons while another track fits. The
// hovered row (none in mixer mode) carries the hover actions at its trailing edge; while
// the keyboard focus is in the list every row does, so Tab and Shift+Tab meet them.
FocusScope {
    id: root
    objectName: "samplesList"
    property SampleSelectionScreenModel screenModel
    property var exportReadyURLs: ({})
    property bool canExport: true
    property string hoveredTrackId: ""
    readonly property int trackCount: screenModel ? screenModel.tracks.count : 0
    readonly property int tipStep: screenModel ? screenModel.tipStep : SampleSelectionScreenModel.NoTip
    readonly property int addableCount: screenModel ? screenModel.addableStems.length : 0
    readonly property real regularItemHeight: !screenModel ? 0 : screenModel.regularItemHeight(height, trackCount, addableCount)
    readonly property real genericButtonHeight: !screenModel ? 0 : screenModel.genericButtonHeight(height, trackCount, addableCount)
    // What the current tip points at in the list, top and bottom in the list's own terms:
    // the add buttons, the delete tip's row (as SampleCell marks it), else the first row.
    readonly property int tipRow: tipStep === SampleSelectionScreenModel.DeleteSwipeTip && trackCount >= 2 ? 1 : 0
    readonly property real tipTargetTop: tipStep === SampleSelectionScreenModel.AddTip ? addButtons.y
                                         : tipRow * (regularItemHeight + 8)
    readonly property real tipTargetBottom: tipStep === SampleSelectionScreenModel.AddTip ? addButtons.y + addButtons.height
                                            : tipTargetTop + regularItemHeight
    signal mute(string trackId)
    signal volumeMoved(string trackId, real value)
    signal deleteTrack(string trackId)
    signal stemMenu(string trackId)
    signal effect(string trackId)
    signal replace(string trackId)
    signal dragExport(string trackId)
    signal saveExport(string trackId)
    signal addStem(string stem)
    signal addOtherStem()

    Column {
        width: parent.width
        spacing: 8
        Repeater {
            model: root.screenModel ? root.screenModel.tracks : null
            delegate: Item {
                id: row
                required property int index
                required property string trackId
                required property color stemColor
                required property string stemName
                required property string genreLabel
                required property real volume
                required property bool isMuted
                required property bool isTrackLoading
                readonly property bool hovered: (root.hoveredTrackId === trackId || root.activeFocus) && !root.screenModel.showVolumeOverlay
                objectName: "trackRow-" + trackId
                width: root.width
                height: root.regularItemHeight

                SampleCell {
                    anchors.fill: parent
                    screenModel: root.screenModel
                    trackId: row.trackId
                    stemColor: row.stemColor
                    stemName: row.stemName
                    genreLabel: row.genreLabel
                    volume: row.volume
                    isMuted: row.isMuted
                    isTrackLoading: row.isTrackLoading
                    // The replace tip points at the first row, the delete tip at the second (the
                    // first when it is the only one).
                    replaceTipShown: row.index === 0 && root.tipStep === SampleSelectionScreenModel.ReplaceSwipeTip
                    deleteTipShown: root.tipStep === SampleSelectionScreenModel.DeleteSwipeTip && (row.index === 1 || (row.index === 0 && root.trackCount < 2))
                    onMuteClicked: root.mute(row.trackId)
                    onVolumeMoved: function (value) { root.volumeMoved(row.trackId, value) }
                }
                MacHoverActions {
                    anchors.right: parent.right
                    shown: row.hovered
                    visible: opacity > 0
                    opacity: row.hovered ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    cellHeight: row.height
                    isMuted: row.isMuted
                    isDisabled: row.isTrackLoading
                    exportReadyURL: root.exportReadyURLs[row.trackId] || ""
                    canExport: root.canExport
                    onMute: root.mute(row.trackId)
                    onDeleteTrack: root.deleteTrack(row.trackId)
                    onStemMenu: root.stemMenu(row.trackId)
                    onEffect: root.effect(row.trackId)
                    onReplace: root.replace(row.trackId)
                    onDragExport: root.dragExport(row.trackId)
                    onSaveExport: root.saveExport(row.trackId)
                }
                HoverHandler {
                    onHoveredChanged: {
                        if (hovered)
                            root.hoveredTrackId = row.trackId
                        else if (root.hoveredTrackId === row.trackId)
                            root.hoveredTrackId = ""
                    }
                }
            }
        }
        AddStemButtons {
            id: addButtons
            objectName: "addStemButtons"
            visible: root.trackCount < 8
            width: root.width
            screenModel: root.screenModel
            regularItemHeight: root.regularItemHeight
            genericButtonHeight: root.genericButtonHeight
            onAddStem: function (stem) { root.addStem(stem) }
            onAddOtherStem: root.addOtherStem()
        }
    }
}
