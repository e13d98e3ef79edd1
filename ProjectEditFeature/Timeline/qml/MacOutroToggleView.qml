import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The outro switch at the end of a track row: the stem's colour when on.
Item {
    id: root
    property int stem: 0
    property bool isEnabled: true
    property bool isMuted: false
    property alias tabNext: keys.tabNext
    property alias tabPrevious: keys.tabPrevious
    function takeKeyFocus() { keys.forceActiveFocus(Qt.TabFocusReason) }
    signal toggled()

    implicitWidth: 64
    implicitHeight: 64
    opacity: isMuted ? 0.1 : (isEnabled ? 1 : 0.45)

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 8
        color: root.isEnabled ? TimelineStyle.outroColor(root.stem) : AppStyle.color.darkMid
        border.width: 1
        border.color: AppStyle.color.secondaryStroke
        Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.OutCubic } }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled()
    }
    KeyControl { id: keys; onActivated: root.toggled() }
}
