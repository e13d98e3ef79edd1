import QtQuick
import Melvaron.CoreUI
import Melvaron.TagSelection

// The card-stack layout: chips of the selected genres, then a row that steps through
// the unselected ones. Nothing switches the screen to it; an owner of the model may.
Column {
    id: root
    property TagSelectionViewModel viewModel
    property int rotation: 0
    property real horizontalPadding: 16

    CardStackNavigation {
        id: navigation
        cards: root.viewModel ? root.viewModel.unselectedCards : null
        rotation: root.rotation
    }

    Item {
        width: root.width
        height: 56 + 16
        SelectedTagsView {
            objectName: "selectedTags"
            y: 8
            width: parent.width
            height: 56
            visible: count > 0
            model: root.viewModel ? root.viewModel.selectedCards : null
            onRemoveRequested: cardId => root.viewModel.toggleTag(cardId)
        }
    }
    ForwardBackButtonView {
        objectName: "stackNavigation"
        x: root.horizontalPadding * 1.5
        width: root.width - root.horizontalPadding * 3
        height: implicitHeight + root.horizontalPadding * 2
        backTitle: navigation.backTitle
        forwardTitle: navigation.forwardTitle
        canGoBack: navigation.canStep
        canGoForward: navigation.canStep
        onForward: root.rotation += 1
        onBack: root.rotation -= 1
    }
}
