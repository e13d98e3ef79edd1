import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A popover of a chip of the controls row: shown under its chip with an arrow that
// points at it, open exactly while the editor's presentation state is `state`.
// Closing it by hand clears that state only if it still holds it.
Popup {
    id: popover
    property Item chip
    property string state
    property var screenController
    property real popoverWidth: 300
    readonly property bool shown: screenController ? screenController.isPopoverShown(state) : false
    readonly property int arrowSize: 8

    parent: chip
    x: chip ? (chip.width - width) / 2 : 0
    y: chip ? chip.height + arrowSize : 0
    width: popoverWidth
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    focus: true
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (screenController) screenController.popoverClosed(state)

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: AppStyle.color.darkHover
            border.color: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
        }
        // The arrow, pointing up at the chip.
        Rectangle {
            width: popover.arrowSize * 1.6
            height: width
            rotation: 45
            color: AppStyle.color.darkHover
            x: (parent.width - width) / 2
            y: -height / 2
        }
    }
}
