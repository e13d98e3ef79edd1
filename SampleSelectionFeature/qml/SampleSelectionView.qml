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
    property SampleSelectionViewModel viewModel
    readonly property alias screenModel: screenModel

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
        // Clear of the back arrow and the menu button.
        width: parent.width - 2 * 56
        projectName: screenModel.projectName
        chordLine: screenModel.chordLine
    }

    // The window toolbar's ends: back, and the project's actions (before the column, so
    // that Tab meets them first).
    AppIcon {
        objectName: "backButton"
        x: 16
        y: 12
        resource: AppImages.iconsCommon.navArrowLeft
        size: 24
        TapHandler { onTapped: screenModel.requestClose() }
        KeyControl { anchors.margins: -4; onActivated: screenModel.requestClose() }
    }
    AppIcon {
        id: menuButton
        objectName: "actionsMenuButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 12
        resource: AppImages.iconsMenu.sampleMenu
        size: 24
        TapHandler { onTapped: actionsMenu.open() }
        KeyControl { anchors.margins: -4; onActivated: actionsMenu.open() }
        AppMenu {
            id: actionsMenu
            y: menuButton.height
            AppMenuItem {
                objectName: "menuRename"
                text: AppText.localized("Rename", "名前を変更")
                onTriggered: screenModel.showRenameAlert()
            }
            AppMenuItem {
                objectName: "menuDownload"
                text: AppText.localized("Download", "ダウンロード")
                enabled: screenModel.canDownload
                onTriggered: screenModel.requestDownload()
            }
            AppMenuItem {
                objectName: "menuSave"
                text: AppText.localized("Save", "保存")
                onTriggered: screenModel.requestSave()
            }
        }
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
            id: samplesList
            x: 16
            width: parent.width - 32
            height: column.height - 96 - 48 - 8 - 3 * column.spacing
            clip: true
            screenModel: screenModel
            exportReadyURLs: screenModel.exportReadyURLs
            canExport: screenModel.canExport
            onDragExport: function (trackId) { screenModel.dragExport(trackId) }
            onSaveExport: function (trackId) { screenModel.saveExport(trackId) }
            onVolumeMoved: function (trackId, value) { screenModel.setVolume(trackId, value) }
            onMute: function (trackId) { screenModel.toggleMute(trackId) }
            onDeleteTrack: function (trackId) { screenModel.deleteTrack(trackId) }
            onStemMenu: function (trackId) { screenModel.openModifySheet(trackId) }
            onEffect: function (trackId) { screenModel.openEffectSheet(trackId) }
            onReplace: function (trackId) { screenModel.replaceTrack(trackId) }
            onAddStem: function (stem) { screenModel.addStem(stem) }
            onAddOtherStem: screenModel.addOtherStem()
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

    // The tip of the tutorial's current step, beside what the step explains and never over
    // it: under the tiles for tempo and key, above "Go to Song Editor" for the editor, and
    // under the row or the add buttons it points at (above them when there is no room below).
    TutorialTipView {
        objectName: "tutorialTip"
        visible: screenModel.tipStep !== SampleSelectionScreenModel.NoTip
        x: column.x + 16
        width: column.width - 32
        readonly property real listTop: column.y + samplesList.y
        readonly property real belowTarget: listTop + samplesList.tipTargetBottom + 8
        y: screenModel.tipStep === SampleSelectionScreenModel.BpmTip || screenModel.tipStep === SampleSelectionScreenModel.KeyTip
           ? column.y + 96 + 8
           : screenModel.tipStep === SampleSelectionScreenModel.SongEditorTip
           ? column.y + column.height - 48 - 16 - height
           : belowTarget + height <= listTop + samplesList.height
           ? belowTarget
           : Math.max(column.y, listTop + samplesList.tipTargetTop - 8 - height)
        z: 10
        tipId: screenModel.tipId
        title: screenModel.tipTitle
        image: screenModel.tipImage
        advanceTitle: screenModel.tipAdvanceTitle
        dismissTitle: screenModel.tipDismissTitle
        onAdvance: screenModel.tipAction("sample-selection-tutorial-advance")
        onDismiss: screenModel.tipAction("sample-selection-tutorial-dismiss")
    }

    // The window's Undo and Redo do what the bar's buttons do, while no sheet or alert covers them.
    UndoTarget {
        active: root.visible && !bar.sheetOpen && !bar.alertShown && !bar.loading
        canUndo: !!root.screenModel && screenModel.canUndo
        canRedo: !!root.screenModel && screenModel.canRedo
        onUndo: screenModel.undo()
        onRedo: screenModel.redo()
    }

    MacPlaybackBar {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width
        screenModel: screenModel
        sheetOpen: screenModel.showModifyModal || screenModel.showEffectModal || screenModel.showAddModal
        alertShown: screenModel.alertId !== SampleSelectionScreenModel.NoAlert
        onUndo: screenModel.undo()
        onRedo: screenModel.redo()
        onRefresh: screenModel.requestRefresh()
    }

    // The three sheets over the column, the add sheet topmost.
    CustomSheetView {
        objectName: "modifySheet"
        visible: screenModel.showModifyModal && screenModel.selectedTrackStem !== ""
        z: 30
        onCloseRequested: screenModel.dismissModifySheet()
        focusOnOpen: function() { modifyView.focusPrompt() }
        PromptSampleSearchView {
            id: modifyView
            width: parent.width
            y: 16
            stem: screenModel.selectedTrackStem
            viewModel: screenModel
            showSelectButton: false
        }
    }
    CustomSheetView {
        objectName: "effectSheet"
        visible: screenModel.showEffectModal && screenModel.selectedTrackStem !== ""
        z: 31
        onCloseRequested: screenModel.dismissEffectSheet()
        EffectSelectionView {
            id: effectPanel
            objectName: "effectPanel"
            width: parent.width
            y: 16
            stem: screenModel.selectedTrackStem
            currentEffectValues: screenModel.selectedTrackEffects
            onEffectChange: function (effect, value) { screenModel.updateEffect(effect, value) }
            // The panel is built once: it shows the sheet's track as the project holds it now.
            Connections {
                target: screenModel
                function onSelectedTrackEffectsChanged() {
                    effectPanel.controller.followEffectValues(screenModel.selectedTrackEffects)
                }
            }
        }
    }
    CustomSheetView {
        objectName: "addSheet"
        visible: screenModel.showAddModal
        z: 32
        onCloseRequested: screenModel.dismissAddSheet()
        StemSampleSelectionSheet {
            width: parent.width
            screenModel: screenModel
            isLoadingSelection: screenModel.isFinalizingAddTrack
            onSelectWithSample: function (stem, sampleId) { screenModel.addSelectedSample(sampleId) }
        }
    }

    SampleSelectionAlert {
        owner: root
        screenModel: screenModel
        initialName: screenModel.projectName
    }

    LoadingIndicator {
        objectName: "loadingIndicator"
        anchors.fill: parent
        isLoading: screenModel.isLoading || screenModel.isDownloading || screenModel.isSaving
        blocksInput: screenModel.isLoading || screenModel.isDownloading
    }
}
