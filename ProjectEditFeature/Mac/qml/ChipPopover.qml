import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A popover of a chip of the controls row: shown under its chip with an arrow that
// points at it, open exactly while the editor's presentation state is `state`.
// Closing it by hand clears that state only if it still holds it.
AppPopover {
    id: popover
    property Item chip
    property string state
    property var screenController
    property real popoverWidth: 300
    readonly property bool shown: screenController ? screenController.isPopoverShown(state) : false

    anchorItem: chip
    width: popoverWidth
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    focus: true
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (screenController) screenController.popoverClosed(state)
}
