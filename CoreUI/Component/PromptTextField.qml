import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The free-text prompt: a borderless field on darkMid with its own placeholder. The text
// is the caller's: every edit is reported through textEdited(), and Return reports
// submitted(). Focus is reported through focusEdited(); setting isFocused to false takes
// the keyboard focus away. The text holds at most maximumLength characters: a longer paste
// is cut to fit.
Rectangle {
    id: root
    property string text
    property bool isFocused: false
    property string placeholder
    // Stored for the caller; the field marks none of them.
    property var highlightTerms: []
    property int axis: Qt.Vertical
    // Stored for the caller; the field draws no border.
    property bool showBorder: false
    property real horizontalPadding: 16
    // The service names no limit for a prompt; anything longer is no prompt a search can use.
    readonly property int maximumLength: 500
    signal textEdited(string text)
    signal submitted()
    signal focusEdited(bool focused)

    implicitWidth: 320
    implicitHeight: field.implicitHeight + 32
    radius: 8
    color: AppStyle.color.darkMid

    onIsFocusedChanged: if (!isFocused) field.focus = false

    Text {
        objectName: "placeholder"
        anchors.fill: field
        anchors.leftMargin: field.leftPadding
        anchors.topMargin: field.topPadding
        visible: root.text.length === 0
        text: root.placeholder
        textFormat: Text.PlainText
        font: AppStyle.font.bodyBase
        color: AppStyle.color.copy
        elide: Text.ElideRight
    }

    // Puts the keyboard focus in the field, as a click in it would.
    function takeFocus() { field.forceActiveFocus(Qt.OtherFocusReason) }

    TextArea {
        id: field
        objectName: "field"
        x: root.horizontalPadding
        y: 16
        width: root.width - 2 * root.horizontalPadding
        padding: 0
        background: null
        text: root.text
        textFormat: TextEdit.PlainText
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
        selectionColor: AppStyle.color.primary
        selectedTextColor: AppStyle.color.dark
        wrapMode: root.axis === Qt.Vertical ? TextEdit.Wrap : TextEdit.NoWrap
        onTextChanged: {
            if (length > root.maximumLength) {
                // What went in last sits just before the cursor: cut the excess there, so the text
                // already in the field stays whole; the removal reports the cut text.
                const excess = length - root.maximumLength
                if (cursorPosition >= excess)
                    remove(cursorPosition - excess, cursorPosition)
                else
                    remove(root.maximumLength, length)
                return
            }
            if (text !== root.text)
                root.textEdited(text)
        }
        onActiveFocusChanged: root.focusEdited(activeFocus)
        // Return submits; Shift+Return starts a new line in a vertical field.
        Keys.onReturnPressed: function (event) {
            if (root.axis === Qt.Vertical && (event.modifiers & Qt.ShiftModifier)) {
                event.accepted = false
                return
            }
            root.submitted()
        }
        Keys.onEnterPressed: root.submitted()
        // Tab moves on to the next control rather than typing a tab.
        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    }
    // Round the whole field while it takes the typing.
    FocusRing { control: field; anchors.fill: parent; radius: root.radius + 2 }
}
