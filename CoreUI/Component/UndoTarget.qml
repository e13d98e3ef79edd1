import QtQuick
import Melvaron.CoreUI

// An editor's undo history as the window's Undo and Redo see it: while `active` (the
// editor is on screen and nothing covers its undo and redo buttons) the commands run
// `undo` and `redo` as those buttons do.
QtObject {
    id: target
    property bool active: false
    property bool canUndo: false
    property bool canRedo: false
    signal undo()
    signal redo()

    function follow() {
        if (active)
            EditCommands.target = target
        else if (EditCommands.target === target)
            EditCommands.target = null
    }
    onActiveChanged: follow()
    Component.onCompleted: follow()
    Component.onDestruction: if (EditCommands.target === target) EditCommands.target = null
}
