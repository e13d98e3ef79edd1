import QtQuick
import Melvaron.CoreUI

// Keyboard use of a hand-drawn control (an item with a tap or mouse handler), as the
// desktop gives its own controls: placed inside the item, it fills it and makes it a
// stop of Tab and Shift+Tab (in the order the items are declared; a hidden or disabled
// item is passed over), draws the focus ring while it has the focus, and runs
// `activated` on Space, Return or keypad Enter, as a click does. The menu key or
// Shift+F10 runs `menuRequested` where the item has a context menu. With `steps` (a
// slider) the arrow keys run `stepped` with -1 (left, down) or +1 (right, up). A window
// shortcut on Space (play) takes Space first while it is on.
Item {
    id: key
    property alias radius: ring.radius
    property bool steps: false
    // Whether taking the focus scrolls the item into view (a ruler as wide as the song
    // shows where it acts instead).
    property bool reveals: true
    // Where Tab and Shift+Tab go from here where the order of the items does not tell (a
    // list that makes its items as they come into view): a function that moves the focus
    // and says whether it did; otherwise the next item in order takes it.
    property var tabNext: null
    property var tabPrevious: null
    signal activated()
    signal menuRequested()
    signal stepped(int direction)

    anchors.fill: parent
    activeFocusOnTab: true
    onActiveFocusChanged: if (activeFocus && reveals) reveal()

    // Scrolls the nearest scroller the user scrolls (not a strip that follows another)
    // so that the focused item is in view.
    function reveal() {
        for (let up = key.parent; up; up = up.parent) {
            if (up.contentItem === undefined || up.flickableDirection === undefined || !up.interactive)
                continue
            const area = key.mapToItem(up.contentItem, 0, 0, key.width, key.height)
            if (up.contentHeight > up.height) {
                if (area.y < up.contentY)
                    up.contentY = Math.max(0, area.y)
                else if (area.y + area.height > up.contentY + up.height)
                    up.contentY = Math.min(up.contentHeight - up.height, area.y + area.height - up.height)
            }
            if (up.contentWidth > up.width) {
                if (area.x < up.contentX)
                    up.contentX = Math.max(0, area.x)
                else if (area.x + area.width > up.contentX + up.width)
                    up.contentX = Math.min(up.contentWidth - up.width, area.x + area.width - up.width)
            }
            return
        }
    }

    Keys.onPressed: (event) => {
        const plain = (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
        if ((event.key === Qt.Key_Tab && plain && key.tabNext) || (event.key === Qt.Key_Backtab && key.tabPrevious)) {
            event.accepted = event.key === Qt.Key_Tab ? key.tabNext() : key.tabPrevious()
            return
        }
        if (plain && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = true
            if (!event.isAutoRepeat)
                key.activated()
        } else if (key.steps && plain && (event.key === Qt.Key_Left || event.key === Qt.Key_Down)) {
            event.accepted = true
            key.stepped(-1)
        } else if (key.steps && plain && (event.key === Qt.Key_Right || event.key === Qt.Key_Up)) {
            event.accepted = true
            key.stepped(1)
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) {
            event.accepted = true
            key.menuRequested()
        }
    }

    FocusRing { id: ring; control: key; anchors.fill: parent }
}
