import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.ProjectEdit

// A popover of a chip of the controls row: shown under its chip with an arrow that
// points at it, open exactly while the editor's presentation is `popover`.
// Closing it by hand clears that state only if it still holds it.
AppPopover {
    id: root
    property Item chip
    property int popover: ProjectEditScreenController.None
    property ProjectEditScreenController screenController
    property real popoverWidth: 300
    readonly property bool shown: screenController !== null && popover !== ProjectEditScreenController.None
                                  && screenController.presentation === popover

    anchorItem: chip
    width: popoverWidth
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    focus: true
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (screenController) screenController.popoverClosed(popover)
}
