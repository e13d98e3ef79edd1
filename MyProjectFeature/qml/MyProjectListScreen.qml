import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.MyProject

// The Projects screen: the saved projects as rows keyed by remote id (appending a
// page, a delete or a copy keeps the scroll position), the next page when one of the
// last rows is half visible, the delayed loading overlay, the empty state and the
// one alert. A thin view: every control calls one model operation.
Item {
    id: root
    objectName: "myProjectListScreen"
    property MyProjectListViewModel viewModel

    // Each showing loads when empty, or refreshes when a project was saved elsewhere;
    // leaving stops the preview.
    function appear() { if (viewModel && visible) viewModel.screenShown() }
    onVisibleChanged: {
        if (visible)
            appear()
        else if (viewModel)
            viewModel.stopPreviewOnDisappear()
    }
    Component.onCompleted: appear()
    Component.onDestruction: if (viewModel) viewModel.stopPreviewOnDisappear()

    ListView {
        id: list
        objectName: "projectList"
        anchors.fill: parent
        clip: true
        model: root.viewModel ? root.viewModel.rows : null
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        // F5 (refresh) reloads page 1.
        focus: root.visible
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_F5 || (event.key === Qt.Key_R && (event.modifiers & Qt.ControlModifier))) {
                root.viewModel.startRefresh()
                event.accepted = true
            }
        }

        delegate: Rectangle {
            id: row
            required property int index
            required property string remoteId
            required property string name
            required property string keyName
            required property int bpm
            required property string primaryGenre
            readonly property bool isSelected: root.viewModel.selectedProjectID === remoteId
            // Half of the row inside the viewport: a row near the end then asks for the next page.
            readonly property bool halfVisible: y + height / 2 >= list.contentY && y + height / 2 <= list.contentY + list.height
            objectName: "projectRow-" + remoteId
            width: list.width
            height: cell.implicitHeight
            color: isSelected ? AppStyle.color.darkHover : "transparent"
            onHalfVisibleChanged: if (halfVisible) root.viewModel.loadMoreIfNeeded(remoteId)
            Component.onCompleted: if (halfVisible) root.viewModel.loadMoreIfNeeded(remoteId)

            ProjectListCell {
                id: cell
                width: parent.width
                genreImage: {
                    const key = row.primaryGenre.length > 0 ? Genres.canonicalKey(row.primaryGenre) : ""
                    const image = key.length > 0 ? Genres.cardImage(key) : undefined
                    return image && image.resource ? image : undefined
                }
                isPlaying: root.viewModel.playingProjectID === row.remoteId
                isLoadingAudio: root.viewModel.isLoadingAudio === row.remoteId
                title: row.name
                keyName: row.keyName
                bpm: row.bpm
                isNavigationConfirmationButtonDisplayed: row.isSelected
                onTapIcon: root.viewModel.togglePreview(row.remoteId)
                onTapDescription: root.viewModel.toggleSelection(row.remoteId)
                onTapNavigationConfirmationButton: root.viewModel.open(row.remoteId)
                onDoubleTapDescription: root.viewModel.open(row.remoteId)
                onProjectDuplicateButton: root.viewModel.requestDuplicate(row.remoteId)
                onProjectDeleteButton: root.viewModel.requestDelete(row.remoteId)
            }
        }

        footer: Item {
            objectName: "loadMoreRow"
            width: list.width
            height: root.viewModel && root.viewModel.isLoadingMore ? 48 : 0
            visible: height > 0
            SmallSpinner {
                anchors.centerIn: parent
                visible: parent.visible
                color: AppStyle.color.bright
            }
        }
    }

    // The empty state: only once a load has ended with nothing.
    Column {
        id: emptyState
        objectName: "emptyState"
        visible: root.viewModel !== null && root.viewModel.count === 0 && !root.viewModel.isLoading
        anchors.centerIn: parent
        width: Math.min(500, root.width - 64)
        Text {
            objectName: "emptyTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            bottomPadding: 16
            text: AppText.localized("No projects yet", "プロジェクトはまだありません")
            font: AppStyle.font.titleLarge
            color: AppStyle.color.bright
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            bottomPadding: 32
            wrapMode: Text.Wrap
            text: AppText.localized("Get started by creating a \nnew project with your first beat.",
                                    "最初のビートから\n新しいプロジェクトを作成して始めましょう。")
            font: AppStyle.font.bodyBase
            color: AppStyle.color.copy
        }
        Item {
            width: parent.width
            height: Math.min(width * 0.6, 220)
            z: 1
            AppIcon {
                anchors.fill: parent
                resource: AppImages.images.noProjectImages
                tinted: false
                scale: 1.1
            }
        }
        Item {
            width: parent.width
            height: createButton.height
            z: 1
            // The glow under the button.
            Rectangle {
                z: -1
                width: parent.width
                height: 48
                y: 8
                radius: 24
                opacity: 0.35
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppStyle.gradient.main[0] }
                    GradientStop { position: 1; color: AppStyle.gradient.main[AppStyle.gradient.main.length - 1] }
                }
            }
            AppButton {
                id: createButton
                objectName: "createProjectButton"
                width: parent.width
                style: AppButtonStyle.primary
                iconResource: AppImages.iconsCommon.plusCircle
                text: AppText.localized("Create a new project", "新しいプロジェクトを作成")
                onClicked: root.viewModel.navigateToCreate()
            }
        }
    }

    LoadingIndicator {
        objectName: "loadingOverlay"
        isLoading: root.viewModel !== null && root.viewModel.isLoading
        delay: 1.5
    }

    // The alert for the model's alert state; any button closes it through the model.
    WindowAlert {
        id: alert
        objectName: "projectAlert"
        owner: root
        readonly property int kind: root.viewModel ? root.viewModel.alertKind : MyProjectListViewModel.AlertKind.None
        shown: kind !== MyProjectListViewModel.AlertKind.None
        // The list takes the keys (F5, Ctrl+R) back when the alert goes.
        onClosed: if (root.visible) list.forceActiveFocus()
        // Enter presses the default button, Escape cancels.
        readonly property var defaultButton: buttons.find(b => b.isDefault) || null

        readonly property var buttons: {
            const ja = LanguageState.japanese
            const vm = root.viewModel
            const text = (en, jp) => ja ? jp : en
            const cancel = { name: "alertCancel", title: text("Cancel", "キャンセル"), style: null, enabled: true,
                             action: () => vm.dismissAlert() }
            switch (kind) {
            case MyProjectListViewModel.AlertKind.Duplicate:
                return [cancel, { name: "alertDuplicate", title: text("Duplicate", "複製"), style: AppButtonStyle.primary,
                                  enabled: vm.isDuplicateNameValid, isDefault: true, action: () => vm.confirmDuplicate() }]
            case MyProjectListViewModel.AlertKind.Delete:
                return [cancel, { name: "alertDelete", title: text("Delete", "削除"), style: AppButtonStyle.error,
                                  enabled: true, action: () => vm.confirmDelete() }]
            case MyProjectListViewModel.AlertKind.DeleteConflict:
                return [{ name: "alertReview", title: text("Review Changes", "変更を確認"), style: AppButtonStyle.primary,
                          enabled: true, isDefault: true, action: () => vm.resolveDeleteReviewChanges() },
                        { name: "alertForceDelete", title: text("Delete Anyway", "そのまま削除"), style: AppButtonStyle.error,
                          enabled: true, action: () => vm.resolveDeleteForceDelete() },
                        cancel]
            case MyProjectListViewModel.AlertKind.DeleteAlreadyDeleted:
                return [{ name: "alertOK", title: "OK", style: null, enabled: true, isDefault: true,
                          action: () => vm.dismissAlert() }]
            }
            return []
        }
        readonly property string message: {
            const ja = LanguageState.japanese
            const name = root.viewModel ? root.viewModel.alertProjectName : ""
            switch (kind) {
            case MyProjectListViewModel.AlertKind.Duplicate:
                return ja ? "使用できる文字は英数字、スペース、- _ . のみです。最大255文字です。"
                          : "Only letters, numbers, spaces, and - _ . are allowed. Max length is 255 characters."
            case MyProjectListViewModel.AlertKind.Delete:
                return ja ? name + " を削除しますか？削除すると元に戻せません。"
                          : "Are you sure you want to delete " + name + "? Once deleted, the project cannot be recovered."
            case MyProjectListViewModel.AlertKind.DeleteConflict:
                return ja ? "このプロジェクトは別のデバイスで変更されました。変更内容を確認するか、そのまま削除してください。"
                          : "This project has been modified on another device. Would you like to review the changes or delete anyway?"
            case MyProjectListViewModel.AlertKind.DeleteAlreadyDeleted:
                return ja ? "このプロジェクトは別のセッションですでに削除されています。"
                          : "This project has already been deleted in another session."
            }
            return ""
        }

        DialogKeys {
            implicitWidth: panel.width
            implicitHeight: panel.height
            active: alert.visible
            firstField: nameField
            canConfirm: !!alert.defaultButton && alert.defaultButton.enabled
            confirm: function() { alert.defaultButton.action() }
            cancel: function() { root.viewModel.dismissAlert() }

            Item {
                id: panel
                objectName: "alertPanel"
                width: Math.min(400, alert.parent ? alert.parent.width - 32 : 400)
                height: panelContent.implicitHeight + 48
                AppDialogBackground { anchors.fill: parent }
                Column {
                    id: panelContent
                    x: 16
                    y: 32
                    width: parent.width - 32
                    spacing: 16
                    Text {
                        objectName: "alertTitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        // Re-read on a language change (the model notifies).
                        text: root.viewModel ? root.viewModel.alertTitle : ""
                        font: AppStyle.font.titleLarge
                        color: AppStyle.color.bright
                    }
                    Text {
                        objectName: "alertMessage"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: alert.message
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.copy
                    }
                    AppTextField {
                        id: nameField
                        objectName: "duplicateNameField"
                        visible: alert.kind === MyProjectListViewModel.AlertKind.Duplicate
                        width: parent.width
                        placeholderText: AppText.localized("New Title", "新しいタイトル")
                        background: Rectangle { radius: 8; color: AppStyle.color.darkMid }
                        text: root.viewModel ? root.viewModel.duplicateProjectName : ""
                        onTextEdited: root.viewModel.duplicateProjectName = text
                    }
                    Item { width: 1; height: 8 }
                    Repeater {
                        model: alert.buttons
                        delegate: AppDialogButton {
                            required property var modelData
                            objectName: modelData.name
                            width: panelContent.width
                            title: modelData.title
                            style: modelData.style
                            enabled: modelData.enabled
                            action: modelData.action
                        }
                    }
                }
            }
        }
    }
}
