import QtQuick
import Melvaron.CoreUI

// The keyboard of a dialog, wrapped around its content: Enter runs `confirm` (the
// default button's action) when `canConfirm`, Escape runs `cancel`; when `active` turns
// on, `firstField` takes the focus with its text selected if it is shown, else the
// dialog itself, so the keys reach it. A text field's own Return reaches here too.
FocusScope {
    id: keys
    property bool active: false
    property Item firstField: null
    property bool canConfirm: true
    property var confirm: null
    property var cancel: null

    focus: true
    onActiveChanged: if (active) Qt.callLater(takeFocus)
    Component.onCompleted: if (active) Qt.callLater(takeFocus)

    function takeFocus() {
        if (!active)
            return
        if (firstField && firstField.visible) {
            firstField.forceActiveFocus()
            if (firstField.selectAll)
                firstField.selectAll()
        } else {
            forceActiveFocus()
        }
    }
    function confirmIfAllowed(event) {
        event.accepted = true
        if (confirm && canConfirm)
            confirm()
    }

    Keys.onReturnPressed: (event) => confirmIfAllowed(event)
    Keys.onEnterPressed: (event) => confirmIfAllowed(event)
    Keys.onEscapePressed: (event) => {
        event.accepted = !!cancel
        if (cancel)
            cancel()
    }
}
