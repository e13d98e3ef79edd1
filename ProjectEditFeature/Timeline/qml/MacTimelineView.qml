import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The editor's timeline in one item: the track header column left of the scrolling
// timeline, and the transport bar under both. Give it the editor model.
Item {
    id: root
    property ProjectEditViewModel viewModel
    readonly property TimelineController controller: timelineController
    readonly property bool isPlaying: viewModel ? viewModel.isPlaying : false

    TimelineController {
        id: timelineController
        viewModel: root.viewModel
    }

    MacTrackHeaderColumn {
        id: headerColumn
        objectName: "trackHeaderColumn"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: transportBar.top
        controller: timelineController
        scroller: scrollArea
    }
    MacTimelineScrollArea {
        id: scrollArea
        objectName: "timelineScrollArea"
        anchors.left: headerColumn.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: transportBar.top
        controller: timelineController
        scrollToStartTrigger: timelineController.scrollToStartTrigger
    }
    MacProjectEditTransportBar {
        id: transportBar
        objectName: "transportBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        isPlaying: root.isPlaying
        projectName: timelineController.projectName
        playbackInfo: timelineController.playbackInfo
        canUndo: root.viewModel ? root.viewModel.canUndo : false
        canRedo: root.viewModel ? root.viewModel.canRedo : false
        onPlayPauseClicked: timelineController.togglePlaying()
        onUndoClicked: timelineController.undo()
        onRedoClicked: timelineController.redo()
        onSkipToStartClicked: timelineController.skipToStart()
    }
}
