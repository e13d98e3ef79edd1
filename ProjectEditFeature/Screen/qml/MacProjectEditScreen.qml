import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline
import Melvaron.ProjectEdit

// The song editor: toolbar (title and project menu), header row (back, time, key),
// controls row (tempo, key, volume and length chips with their popovers), the editor
// area with the timeline and its transport bar, and over them the alert, the download
// sheet of the unmastered mix and the modal sheet. All state is the editor model's;
// the screen keeps only the widest volume title and whether it has loaded.
Rectangle {
    id: root
    property ProjectEditViewModel viewModel
    readonly property alias screenController: editScreen
    property real maxVolumeTitleWidth: 0

    color: AppStyle.color.dark

    AnalyticsScreenTracker { screen: "song_editor" }

    ProjectEditScreenController {
        id: editScreen
        viewModel: root.viewModel
        onViewModelChanged: root.appearIfShown()
    }

    // Shown (again): the load the first time, the sync every time.
    property bool shownOnce: false
    function appearIfShown() {
        if (root.visible && editScreen.viewModel) editScreen.appear()
    }
    onVisibleChanged: appearIfShown()
    Component.onCompleted: appearIfShown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar: the project's name and the project menu.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            color: AppStyle.color.darkMid
            ElidedTitle {
                objectName: "toolbarTitle"
                anchors.centerIn: parent
                // Clear of the menu button (and the saving line beside it) on both sides, so it stays centred.
                maximumWidth: parent.width - 2 * (menuButton.width + 24 + (savingIndicator.visible ? savingIndicator.width + 12 : 0))
                text: editScreen.displayName
            }
            // A running save, told beside the menu it was asked from; the screen stays usable.
            Row {
                id: savingIndicator
                objectName: "savingIndicator"
                anchors.right: menuButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                visible: root.viewModel !== null && root.viewModel.isSaving
                SmallSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 14
                    color: AppStyle.color.copy
                }
                Text {
                    objectName: "savingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: AppText.localized("Saving…", "保存中…")
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.copy
                }
            }
            AbstractButton {
                id: menuButton
                objectName: "projectMenuButton"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 24
                implicitHeight: 24
                onClicked: projectMenu.open()
                focusPolicy: Qt.TabFocus
                FocusRing {}
                contentItem: Text {
                    text: "•••"
                    rotation: 90
                    color: AppStyle.color.bright
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: null
                AppMenu {
                    id: projectMenu
                    objectName: "projectMenu"
                    y: menuButton.height
                    AppMenuItem {
                        objectName: "menuRename"
                        text: "✎  " + editScreen.renameText
                        enabled: root.viewModel && !root.viewModel.isRecording
                        onTriggered: editScreen.rename()
                    }
                    AppMenuItem {
                        objectName: "menuDownload"
                        text: "⤓  " + editScreen.downloadText
                        enabled: root.viewModel && !root.viewModel.isRecording && !root.viewModel.isLoading
                        onTriggered: editScreen.download()
                    }
                    AppMenuItem {
                        objectName: "menuSave"
                        text: "⬇  " + editScreen.saveText
                        enabled: root.viewModel && !root.viewModel.isRecording
                        onTriggered: editScreen.save()
                    }
                }
            }
        }

        // Header row.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: header.implicitHeight + 32
            color: AppStyle.color.darkMid
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                AbstractButton {
                    objectName: "backButton"
                    implicitWidth: 32
                    implicitHeight: 32
                    onClicked: editScreen.close()
                    focusPolicy: Qt.TabFocus
                    FocusRing {}
                    contentItem: Item {
                        AppIcon { anchors.centerIn: parent; resource: AppImages.iconsCommon.navArrowLeft; size: 20 }
                    }
                    background: Rectangle { radius: 8; color: AppStyle.color.dark }
                }
                Text {
                    objectName: "headerTime"
                    text: editScreen.headerTime
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.bright
                }
                Text {
                    objectName: "headerKey"
                    visible: text !== ""
                    text: editScreen.keyName
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.gray
                }
                Item { Layout.fillWidth: true }
            }
        }

        // Controls row: four chips sharing its width.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            Layout.preferredHeight: 56
            radius: 16
            color: AppStyle.color.darkHover
            border.width: 1
            border.color: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Repeater {
                    model: [
                        { popover: ProjectEditScreenController.BpmPicker, state: "bpmPicker", name: "tempoChip" },
                        { popover: ProjectEditScreenController.KeyPicker, state: "keyPicker", name: "keyChip" },
                        { popover: ProjectEditScreenController.VolumePanel, state: "volumePanel", name: "volumeChip" },
                        { popover: ProjectEditScreenController.BlockStepper, state: "blockStepper", name: "lengthChip" }
                    ]
                    delegate: AbstractButton {
                        id: chip
                        required property var modelData
                        objectName: modelData.name
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.maximumHeight: 40
                        readonly property int popover: modelData.popover
                        readonly property bool isVolume: popover === ProjectEditScreenController.VolumePanel
                        text: popover === ProjectEditScreenController.BpmPicker ? editScreen.tempoChipText
                            : popover === ProjectEditScreenController.KeyPicker ? editScreen.keyChipText
                            : popover === ProjectEditScreenController.BlockStepper ? editScreen.lengthChipText : ""
                        onClicked: editScreen.openPopover(popover)
                        focusPolicy: Qt.TabFocus
                        FocusRing {}
                        contentItem: Item {
                            Text {
                                anchors.centerIn: parent
                                visible: !chip.isVolume
                                text: chip.text
                                font: AppStyle.font.bodyBase
                                color: AppStyle.color.bright
                            }
                            AppIcon {
                                anchors.centerIn: parent
                                visible: chip.isVolume
                                resource: AppImages.iconsCommon.soundHighSolid
                                size: 20
                            }
                        }
                        background: Rectangle { radius: 8; color: AppStyle.color.dark }

                        ChipPopover {
                            id: chipPopover
                            objectName: "popover_" + chip.modelData.state
                            chip: chip
                            popover: chip.popover
                            screenController: editScreen
                            popoverWidth: chip.isVolume ? 360 : popover === ProjectEditScreenController.BlockStepper ? 320 : 300
                            contentItem: Loader {
                                // Built each time it opens: the sliders start from the current volumes.
                                active: chipPopover.visible
                                sourceComponent: chip.popover === ProjectEditScreenController.BpmPicker ? tempoContent
                                               : chip.popover === ProjectEditScreenController.KeyPicker ? keyContent
                                               : chip.isVolume ? volumeContent : lengthContent
                            }
                        }
                    }
                }
            }
        }

        // The editor area: the timeline with its track headers and transport bar.
        Item {
            id: timelineArea
            objectName: "editorArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            MacTimelineView {
                id: timeline
                objectName: "timelineView"
                anchors.fill: parent
                viewModel: root.viewModel
            }
        }
    }

    // The window's Undo and Redo do what the transport's buttons do, while nothing covers them.
    UndoTarget {
        active: root.visible && editScreen.alert === ProjectEditViewModel.None && !editScreen.sheetPresented
                && editScreen.modalKind === ProjectEditScreenController.None
        canUndo: !!root.viewModel && root.viewModel.canUndo
        canRedo: !!root.viewModel && root.viewModel.canRedo
        onUndo: timeline.controller.undo()
        onRedo: timeline.controller.redo()
    }

    Component {
        id: tempoContent
        Item {
            implicitHeight: tempoSheet.implicitHeight + 32
            BPMSelectionSheet { id: tempoSheet; anchors.centerIn: parent; width: 300; context: editScreen }
        }
    }
    Component {
        id: keyContent
        Item {
            implicitHeight: keySheet.implicitHeight + 32
            KeySelectionSheet { id: keySheet; anchors.centerIn: parent; width: 300; context: editScreen }
        }
    }
    Component {
        id: volumeContent
        // Scrolls when the window leaves the popover less height than all the tracks need.
        Flickable {
            id: volumeScroller
            objectName: "trackVolumeScroller"
            implicitHeight: volumePanel.implicitHeight
            contentWidth: width
            contentHeight: volumePanel.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: volumeScroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            TrackVolumePanel {
                id: volumePanel
                objectName: "trackVolumePanel"
                width: volumeScroller.width
                padding: 24
                screenController: editScreen
                viewModel: root.viewModel
                maxTitleWidth: root.maxVolumeTitleWidth
                onTitleMeasured: (w) => { if (w > root.maxVolumeTitleWidth) root.maxVolumeTitleWidth = w }
            }
        }
    }
    Component {
        id: lengthContent
        SongLengthPanel {
            objectName: "songLengthPanel"
            padding: 24
            screenController: editScreen
            viewModel: root.viewModel
        }
    }

    LoadingIndicator {
        objectName: "loadingIndicator"
        anchors.fill: parent
        isLoading: root.viewModel !== null && root.viewModel.isLoading
        blocksInput: root.viewModel !== null && root.viewModel.isLoading
    }

    EditorAlert {
        screenController: editScreen
        viewModel: root.viewModel
    }

    // The download sheet of the unmastered mix: a model per presentation.
    Popup {
        id: downloadSheet
        objectName: "unmasteredMixDownloadSheet"
        readonly property bool presenting: editScreen.sheetPresented
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(400, implicitWidth)
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        focus: true
        onPresentingChanged: presenting ? open() : close()
        onClosed: editScreen.sheetClosed()
        background: Rectangle { radius: 12; color: AppStyle.color.darkHover }
        contentItem: Loader {
            active: editScreen.unmasteredMixDownload !== null
            sourceComponent: V3DownloadView {
                objectName: "downloadView"
                viewModel: editScreen.unmasteredMixDownload
                onDismissRequested: downloadSheet.close()
            }
        }
    }

    // The modal sheet: the sample picker or the track's effect panel.
    Popup {
        id: modalSheet
        objectName: "modalSheet"
        readonly property int kind: editScreen.modalKind
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        focus: true
        onKindChanged: kind !== ProjectEditScreenController.None ? open() : close()
        onClosed: editScreen.dismissModal()
        background: Rectangle { radius: 12; color: AppStyle.color.darkHover }
        contentItem: ModalSheetContainer {
            onCloseRequested: editScreen.dismissModal()
            Loader {
                active: modalSheet.kind !== ProjectEditScreenController.None
                sourceComponent: modalSheet.kind === ProjectEditScreenController.Effect ? effectPanel : samplePicker
            }
        }
    }
    Component {
        id: effectPanel
        EffectSelectionView {
            width: 436
            stem: editScreen.modalStem
            currentEffectValues: editScreen.modalEffectValues
            onEffectChange: (effect, value) => editScreen.modalEffectChanged(effect, value)
        }
    }
    Component {
        id: samplePicker
        PromptSampleSearchView {
            id: pickerView
            width: 536
            stem: editScreen.modalStem
            viewModel: root.viewModel
            showSelectButton: true
            isLoadingSelection: root.viewModel ? root.viewModel.isSelectingSample : false
            Component.onCompleted: {
                editScreen.attachSamplePicker(controller)
                // Typing goes to the prompt once the sheet has opened.
                Qt.callLater(pickerView.focusPrompt)
            }
        }
    }
}
