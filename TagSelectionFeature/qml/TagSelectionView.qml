import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.TagSelection

// The Create screen: a header, the genre tiles (or the card stack) and "Next". Loads
// the genres each time it comes on screen; "Next" only asks the host (`next`).
Item {
    id: root
    objectName: "tagSelectionView"
    property TagSelectionViewModel viewModel
    signal next()

    readonly property real headerHeight: 56
    readonly property real horizontalPadding: 16
    readonly property real gridBottomToButtonPadding: 32
    readonly property real buttonHeight: 48
    readonly property real buttonBottomPadding: 32
    readonly property real contentWidth: Math.ceil(width) - 2 * horizontalPadding
    readonly property real contentHeight: height - headerHeight - gridBottomToButtonPadding - buttonHeight - buttonBottomPadding
    readonly property bool isGrid: !viewModel || viewModel.viewType !== TagSelectionViewModel.ViewType.zStack

    // Each showing loads (a no-op once the genres are held).
    function appear() { if (viewModel && visible) viewModel.loadTags() }
    onVisibleChanged: appear()
    Component.onCompleted: appear()

    Item {
        objectName: "header"
        x: root.horizontalPadding
        width: root.width - 2 * root.horizontalPadding
        height: root.headerHeight
        Text {
            objectName: "headerTitle"
            anchors.bottom: parent.bottom
            width: parent.width
            text: AppText.localized("Choose one or more genres", "ジャンルを1つ以上選択")
            visible: text.length > 0
            font: AppStyle.font.bodyMedium
            color: AppStyle.color.bright
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(AppStyle.font.bodyMedium.pixelSize * 0.6)
            elide: Text.ElideRight
        }
    }

    GenreCardLazyVGrid {
        id: grid
        objectName: "genreGrid"
        visible: root.isGrid
        x: root.horizontalPadding
        y: root.headerHeight + 16
        width: Math.max(0, root.contentWidth + spacing)
        height: Math.max(0, root.contentHeight - 16)
        model: root.viewModel ? root.viewModel.shownCards : null
        isLoading: root.viewModel !== null && root.viewModel.state === TagSelectionViewModel.LoadingState.loadingTags
        spacing: 12
        columnCount: 3
        onCardTapped: (cardId, isDisabled) => { if (!isDisabled) root.viewModel.toggleTag(cardId) }
    }

    Loader {
        objectName: "cardStackLoader"
        active: !root.isGrid
        x: 0
        y: root.headerHeight
        width: root.width
        height: Math.max(0, root.contentHeight)
        sourceComponent: CardStack { viewModel: root.viewModel; horizontalPadding: root.horizontalPadding }
    }

    AppButton {
        objectName: "nextButton"
        x: root.horizontalPadding
        width: root.width - 2 * root.horizontalPadding
        y: root.height - root.buttonBottomPadding - height
        style: AppButtonStyle.bright
        text: AppText.localized("Next", "次へ")
        enabled: root.viewModel !== null && root.viewModel.canGoNext
        onClicked: root.next()
    }

    LoadingIndicator {
        objectName: "creatingIndicator"
        isLoading: root.viewModel !== null && root.viewModel.state === TagSelectionViewModel.LoadingState.loadingProject
        delay: 0
    }

    ErrorDialog {
        objectName: "tagsErrorDialog"
        visible: root.viewModel !== null && root.viewModel.state === TagSelectionViewModel.LoadingState.tagsError
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 32)
        refreshAction: function() { root.viewModel.loadTags() }
    }

    Popup {
        id: sheet
        objectName: "promptSheet"
        readonly property int kind: root.viewModel ? root.viewModel.sheetToPresent : TagSelectionViewModel.SheetType.none
        visible: kind !== TagSelectionViewModel.SheetType.none
        modal: true
        anchors.centerIn: parent
        width: 300
        padding: 16
        background: Rectangle { radius: 12; color: AppStyle.color.darkHover }
        onClosed: if (root.viewModel && root.viewModel.sheetToPresent !== TagSelectionViewModel.SheetType.none)
                      root.viewModel.sheetToPresent = TagSelectionViewModel.SheetType.none
        contentItem: Loader {
            sourceComponent: sheet.kind === TagSelectionViewModel.SheetType.bpm ? tempoSheet
                           : sheet.kind === TagSelectionViewModel.SheetType.key ? keySheet : null
        }
        Component { id: tempoSheet; BPMSelectionSheet { width: 268; context: root.viewModel } }
        Component { id: keySheet; KeySelectionSheet { width: 268; context: root.viewModel } }
    }
}
