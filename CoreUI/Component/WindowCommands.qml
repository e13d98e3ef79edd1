import QtQuick
import Melvaron.CoreUI

// What the desktop's menus and keyboard give every window, placed once in it: Undo on
// Ctrl+Z and Redo on Ctrl+Shift+Z or Ctrl+Y for the editor on screen (a focused text
// field keeps them for its text), and Return pressing the focused button.
Item {
    id: commands
    readonly property bool textEditing: EditCommands.isTextEditing(Window.activeFocusItem)
    readonly property bool canUndo: EditCommands.canUndo && !textEditing
    readonly property bool canRedo: EditCommands.canRedo && !textEditing

    ButtonKeys {}
    Shortcut {
        objectName: "undoShortcut"
        sequences: ["Ctrl+Z"]
        context: Qt.WindowShortcut
        enabled: commands.canUndo
        onActivated: EditCommands.undo()
    }
    Shortcut {
        objectName: "redoShortcut"
        sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]
        context: Qt.WindowShortcut
        enabled: commands.canRedo
        onActivated: EditCommands.redo()
    }
}
