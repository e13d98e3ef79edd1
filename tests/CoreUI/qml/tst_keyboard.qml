import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Melvaron.CoreUI

// The kit's keyboard stand-ins on their own: Tab over hand-drawn and template controls
// in declaration order, Space, Return and Enter acting on the focused one, and the
// window's undo keys reaching the active editor except while a text field has the focus.
Item {
    id: root
    width: 600
    height: 400

    WindowCommands { id: commands }

    Row {
        spacing: 12
        Rectangle {
            id: drawn
            objectName: "drawn"
            width: 80; height: 40
            property int presses: 0
            KeyControl { onActivated: drawn.presses += 1 }
        }
        Rectangle {
            id: off
            objectName: "off"
            width: 80; height: 40
            enabled: false
            KeyControl {}
        }
        AppButton {
            id: button
            objectName: "button"
            width: 120
            text: "Press"
            property int presses: 0
            onClicked: presses += 1
        }
        TextField {
            id: field
            objectName: "field"
            width: 120
        }
        Rectangle {
            id: stepper
            width: 80; height: 40
            property int value: 0
            KeyControl { steps: true; onStepped: (direction) => stepper.value += direction }
        }
    }

    UndoTarget {
        id: target
        active: true
        property int undos: 0
        property int redos: 0
        canUndo: true
        canRedo: true
        onUndo: undos += 1
        onRedo: redos += 1
    }

    TestCase {
        name: "Keyboard"
        when: windowShown

        function init() {
            drawn.presses = 0
            button.presses = 0
            target.undos = 0
            target.redos = 0
        }

        function test_tabFollowsDeclarationAndSkipsDisabled() {
            drawn.children[0].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(button.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(field.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(button.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(drawn.children[0].activeFocus)
        }

        function test_keysActOnTheFocusedControl_data() {
            return [{ tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier },
                    { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                    { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier }]
        }
        function test_keysActOnTheFocusedControl(data) {
            drawn.children[0].forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.modifiers)
            compare(drawn.presses, 1)
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.modifiers)
            compare(button.presses, 1)
            compare(drawn.presses, 1)
        }

        function test_ringOnlyWhileFocused() {
            const ring = drawn.children[0].children[0]
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(!ring.visible)
            drawn.children[0].forceActiveFocus(Qt.TabFocusReason)
            verify(ring.visible)
        }

        function test_arrowsStep() {
            stepper.value = 0
            stepper.children[0].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Left)
            compare(stepper.value, 1)
        }

        function test_undoKeys_data() {
            return [{ tag: "Ctrl+Z", key: Qt.Key_Z, modifiers: Qt.ControlModifier, undos: 1, redos: 0 },
                    { tag: "Ctrl+Shift+Z", key: Qt.Key_Z, modifiers: Qt.ControlModifier | Qt.ShiftModifier, undos: 0, redos: 1 },
                    { tag: "Ctrl+Y", key: Qt.Key_Y, modifiers: Qt.ControlModifier, undos: 0, redos: 1 }]
        }
        function test_undoKeys(data) {
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.modifiers)
            compare(target.undos, data.undos)
            compare(target.redos, data.redos)
            // A focused text field keeps the keys for its own text.
            field.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.modifiers)
            compare(target.undos, data.undos)
            compare(target.redos, data.redos)
            // An inactive editor gets none of them.
            target.active = false
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.modifiers)
            compare(target.undos, data.undos)
            compare(target.redos, data.redos)
            target.active = true
        }
    }
}
