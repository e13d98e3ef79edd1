pragma Singleton
import QtQuick

// The window's Undo and Redo (its menu and Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y) act on the undo
// history of the editor on screen: the `UndoTarget` that claimed them last and is still active.
QtObject {
    property QtObject target: null
    readonly property bool canUndo: !!target && target.canUndo
    readonly property bool canRedo: !!target && target.canRedo

    function undo() {
        if (canUndo)
            target.undo()
    }
    function redo() {
        if (canRedo)
            target.redo()
    }
    // A focused text field keeps the keys for its own text.
    function isTextEditing(item) {
        return !!item && (item instanceof TextInput || item instanceof TextEdit) && !item.readOnly
    }
}
