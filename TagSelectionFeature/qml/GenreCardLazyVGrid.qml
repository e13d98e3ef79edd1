import QtQuick
import Melvaron.CoreUI

// The genre tiles in `columnCount` columns. Every tile stays built once made (there are
// a few dozen at most), so Tab and Shift+Tab meet them in their order wherever the view
// has been scrolled. While `isLoading` the model holds the nine placeholders, which pulse
// and take no clicks.
GridView {
    id: grid
    property bool isLoading: false
    property real spacing: 12
    property int columnCount: 3
    signal cardTapped(string cardId, bool isDisabled)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    // The view is one spacing wider than the tiles, so each cell holds a tile and its gap.
    cellWidth: Math.max(10, width / columnCount)
    cellHeight: (cellWidth - spacing) / 0.92 + spacing
    footer: Item { width: 1; height: 8 }
    cacheBuffer: 100000

    delegate: Item {
        id: cell
        required property string cardId
        required property string title
        required property url image
        required property bool isSelected
        required property bool isDisabled
        required property string conflictMessage
        required property string accessibleName
        objectName: "card-" + cardId
        width: grid.cellWidth
        height: grid.cellHeight

        GenreGridCardView {
            id: tile
            width: cell.width - grid.spacing
            height: width / 0.92
            title: cell.title
            image: cell.image
            isSelected: cell.isSelected
            isDisabled: cell.isDisabled
            conflictMessage: cell.conflictMessage
            opacity: grid.isLoading ? 0.3 : 1

            Accessible.name: cell.accessibleName
            Accessible.role: cell.isDisabled ? Accessible.StaticText : Accessible.Button
            Accessible.onPressAction: tap.tapped(null, Qt.LeftButton)

            TapHandler {
                id: tap
                enabled: !grid.isLoading && !cell.isDisabled
                onTapped: grid.cardTapped(cell.cardId, cell.isDisabled)
            }
            HoverHandler { enabled: tap.enabled; cursorShape: Qt.PointingHandCursor }
            KeyControl {
                // Inside the tile: the grid clips what lies beyond its edge.
                anchors.margins: 2
                enabled: tap.enabled
                radius: 16
                onActivated: grid.cardTapped(cell.cardId, cell.isDisabled)
            }
        }
        // The pulse runs only while the placeholder is on screen.
        RedactedShimmer { target: tile; isActive: grid.isLoading && cell.visible && grid.visible }
    }
}
