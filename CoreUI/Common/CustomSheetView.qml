import QtQuick
import Melvaron.CoreUI

// A bottom sheet laid over the owner's content. A light dimming layer covers all but
// the owner's toolbar strip (toolbarHeight high), which stays clickable; the sheet rests
// on that strip. Clicking the dimmed area, pressing Escape, or dragging the sheet down
// more than 80 points calls closeRequested(); the owner decides what closing means.
// While it shows, Tab and Shift+Tab go round its own controls only.
FocusScope {
    id: root
    property real toolbarHeight: 0
    default property alias content: body.data
    // The text field that takes the keyboard focus when the sheet opens (else the sheet
    // itself, for Escape); a view that has one passes its own focusing function.
    property var focusOnOpen: null
    signal closeRequested()

    readonly property real dragThreshold: 80
    readonly property real offset: sheet.offset

    anchors.fill: parent
    onVisibleChanged: {
        if (!visible)
            return
        sheet.offset = 0
        forceActiveFocus()
        if (focusOnOpen)
            focusOnOpen()
    }
    Keys.onEscapePressed: root.closeRequested()
    TabFence { active: root.visible }

    // Dimmed area, above the toolbar strip.
    Rectangle {
        objectName: "backdrop"
        width: parent.width
        height: Math.max(0, parent.height - root.toolbarHeight)
        color: Qt.rgba(0, 0, 0, 0.1)
        MouseArea {
            anchors.fill: parent
            onClicked: root.closeRequested()
        }
    }

    Item {
        id: sheet
        objectName: "sheet"
        property real offset: 0
        property bool closing: false
        width: parent.width
        height: column.implicitHeight
        y: parent.height - root.toolbarHeight - height + offset
        Behavior on offset {
            enabled: !drag.active
            NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
        }

        RoundedCorner {
            anchors.fill: parent
            radius: 20
            corners: RoundedCorner.TopLeft | RoundedCorner.TopRight
            color: AppStyle.color.darkHover
        }
        // Takes the clicks that miss the content, and drags the sheet: a press that moves
        // more than 10 points moves it; shorter moves are plain clicks. Distances are
        // measured in the window, so the moving sheet does not shrink its own drag.
        MouseArea {
            id: drag
            anchors.fill: parent
            property real pressY: 0
            property real distance: 0
            property bool active: false
            preventStealing: true
            onPressed: function (mouse) { pressY = mapToItem(null, mouse.x, mouse.y).y; distance = 0; active = false }
            onPositionChanged: function (mouse) {
                distance = mapToItem(null, mouse.x, mouse.y).y - pressY
                if (!active && Math.abs(distance) > 10)
                    active = true
                if (active)
                    sheet.offset = Math.max(0, distance)
            }
            onReleased: if (active) { active = false; root.finishDrag(distance) }
            onCanceled: if (active) { active = false; root.finishDrag(0) }
        }

        Column {
            id: column
            width: parent.width
            spacing: 20
            topPadding: 6
            Rectangle {
                objectName: "grabber"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36
                height: 5
                radius: 2.5
                color: AppStyle.color.gray
            }
            Item {
                id: body
                width: parent.width
                // Down to the content's lower edge, offsets included.
                implicitHeight: childrenRect.y + childrenRect.height
                height: implicitHeight
            }
        }

    }

    // Ends a drag whose final downward translation was `distance`.
    function finishDrag(distance) {
        if (distance > dragThreshold) {
            root.closeRequested()
            // If the owner keeps the sheet, it must not stay displaced.
            Qt.callLater(function () { if (root.visible) sheet.offset = 0 })
        } else {
            sheet.offset = 0
        }
    }
    function dragTo(distance) { sheet.offset = Math.max(0, distance) }
}
