import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The sample selection screen of an open project: the project header, the genre panel
// with the tempo and key tiles, the track rows, "Go to Song Editor" and the playback
// bar, over the full-window background. The shell hands in its view model.
Item {
    id: root
    objectName: "sampleSelectionView"
    property QtObject viewModel
    readonly property alias screenModel: screenModel
    signal undo()
    signal redo()
    signal refresh()

    SampleSelectionScreenModel {
        id: screenModel
        objectName: "sampleSelectionScreenModel"
        viewModel: root.viewModel
    }

    // Shown (again, after the editor): the model starts or resumes; gone for good: torn down.
    property bool appeared: false
    function updateAppearance() {
        const shown = visible && !!screenModel.viewModel
        if (shown === appeared)
            return
        appeared = shown
        if (shown)
            screenModel.appear()
        else
            screenModel.disappear()
    }
    onVisibleChanged: updateAppearance()
    Connections {
        target: screenModel
        function onViewModelChanged() { root.updateAppearance() }
    }
    Component.onCompleted: updateAppearance()
    Component.onDestruction: if (appeared) screenModel.disappear()

    AppIcon {
        objectName: "background"
        anchors.fill: parent
        resource: AppImages.images.songEditorBackground
        tinted: false
        fillMode: Image.PreserveAspectCrop
    }

    // The window toolbar of this screen: the project's name and chord line.
    ProjectHeader {
        id: header
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width - 32)
        projectName: screenModel.projectName
        chordLine: screenModel.chordLine
    }

    Column {
        id: column
        objectName: "workingColumn"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: header.bottom
        width: Math.max(400, Math.min(640, root.width))
        height: root.height - header.height - bar.height
        spacing: 8

        HeaderToolbar {
            x: 16
            width: parent.width - 32
            height: 96
            screenModel: screenModel
        }
        MacSamplesList {
            x: 16
            width: parent.width - 32
            height: column.height - 96 - 48 - 8 - 3 * column.spacing
            clip: true
            screenModel: screenModel
            exportReadyURLs: screenModel.exportReadyURLs
            canExport: screenModel.canExport
            onDragExport: function (trackId) { screenModel.dragExport(trackId) }
            onVolumeMoved: function (trackId, value) { root.volumeMoved(trackId, value) }
        }
        AppButton {
            objectName: "goToSongEditorButton"
            x: 16
            width: parent.width - 32
            text: AppText.localized("Go to Song Editor", "ソングエディターに移動")
            enabled: screenModel.isEditorButtonEnabled
            onClicked: screenModel.goToSongEditor()
        }
    }
    signal volumeMoved(string trackId, real value)
    signal tipAction(string actionId)

    // The tip of the tutorial's current step, over the bottom of the column.
    TutorialTipView {
        objectName: "tutorialTip"
        visible: screenModel.tipStep !== ""
        x: column.x + 16
        width: column.width - 32
        anchors.bottom: column.bottom
        anchors.bottomMargin: 48 + 16
        z: 10
        tipId: screenModel.tipId
        title: screenModel.tipTitle
        image: screenModel.tipImage
        advanceTitle: screenModel.tipAdvanceTitle
        dismissTitle: screenModel.tipDismissTitle
        onAdvance: root.tipAction("sample-selection-tutorial-advance")
        onDismiss: root.tipAction("sample-selection-tutorial-dismiss")
    }

    MacPlaybackBar {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width
        screenModel: screenModel
        onUndo: root.undo()
        onRedo: root.redo()
        onRefresh: root.refresh()
    }

    SampleSelectionAlert {
        anchors.fill: parent
        z: 20
        screenModel: screenModel
        initialName: screenModel.projectName
    }

    LoadingIndicator {
        anchors.fill: parent
        isLoading: screenModel.isLoading
    }
}
