import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// One block of a music-track row: its strength as colour and bars. A click steps
// the strength; a secondary click opens the block's menu, built only then.
Item {
    id: root
    property int stem: 0
    property int strength: 0
    property int sampleIndex: 0
    property int blockIndex: 0
    property bool isMuted: false
    // Tab and Shift+Tab past the strip's order (see KeyControl).
    property alias tabNext: keys.tabNext
    property alias tabPrevious: keys.tabPrevious
    function takeKeyFocus() { keys.forceActiveFocus(Qt.TabFocusReason) }

    signal tapped()
    signal menuOpened()
    signal changeSample()
    signal changeEffect()
    signal duplicateColumn()
    signal deleteColumn()

    implicitWidth: 64
    implicitHeight: 64
    opacity: isMuted ? 0.1 : 1

    readonly property color blockColor: TimelineStyle.blockFillColor(stem, strength, sampleIndex)

    Rectangle {
        id: face
        objectName: "blockFace"
        anchors.fill: parent
        radius: 8
        border.width: 1
        border.color: AppStyle.color.secondaryStroke
        Component.onCompleted: {
            color = root.blockColor
            root.shownStrength = root.strength
            root.ready = true
        }
    }
    // Only a change of strength is animated; a new sample variant recolours at once.
    ColorAnimation {
        id: strengthAnimation
        target: face
        property: "color"
        duration: 300
        easing.type: Easing.OutCubic
    }
    // The strength the face was last drawn for (not a binding: it must lag behind).
    property int shownStrength: -1
    property bool ready: false
    onBlockColorChanged: {
        if (ready && strength !== shownStrength) {
            strengthAnimation.stop()
            strengthAnimation.from = face.color
            strengthAnimation.to = blockColor
            strengthAnimation.start()
        } else {
            strengthAnimation.stop()
            face.color = blockColor
        }
        shownStrength = strength
    }

    StrengthLinesView {
        objectName: "strengthMarks"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 8
        anchors.bottomMargin: 8
        marks: TimelineStyle.strengthMarkCount(root.stem, root.strength)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton) {
                menuLoader.active = true
                root.menuOpened()
                menuLoader.item.popup()
            } else {
                root.tapped()
            }
        }
    }

    KeyControl {
        id: keys
        onActivated: root.tapped()
        onMenuRequested: root.openMenu(root, 0, root.height)
    }
    // The block's menu at a point of `anchor` (the pointer's, or under the block).
    function openMenu(anchor, x, y) {
        menuLoader.active = true
        root.menuOpened()
        menuLoader.item.popup(anchor, x, y)
    }

    Loader {
        id: menuLoader
        active: false
        sourceComponent: StrengthBlockMenu {
            onChangeSample: root.changeSample()
            onChangeEffect: root.changeEffect()
            onDuplicateColumn: root.duplicateColumn()
            onDeleteColumn: root.deleteColumn()
            onClosed: Qt.callLater(function () { menuLoader.active = false })
        }
    }
}
