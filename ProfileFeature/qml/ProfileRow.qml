import QtQuick
import Melvaron.CoreUI

// One line of a profile section: a title that wraps, an optional trailing icon,
// and, when `clickable`, a click anywhere on the row emits clicked().
Item {
    id: root
    property string title
    property color titleColor: AppStyle.color.bright
    property var icon
    property bool clickable: false
    signal clicked()

    implicitHeight: Math.max(label.implicitHeight, trailing.visible ? 24 : 0) + 8

    Text {
        id: label
        objectName: "rowTitle"
        anchors.left: parent.left
        anchors.right: trailing.visible ? trailing.left : parent.right
        anchors.rightMargin: trailing.visible ? 12 : 0
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        // Titles may be the service's own words (the e-mail).
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font: AppStyle.font.bodyBase
        color: root.titleColor
    }
    AppIcon {
        id: trailing
        visible: !!root.icon
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        resource: root.icon
        size: 24
        tint: AppStyle.color.copy
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.clickable
        cursorShape: root.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
    KeyControl {
        // The ring clear of the title and the icon.
        anchors.leftMargin: -8
        anchors.rightMargin: -8
        enabled: root.clickable
        onActivated: root.clicked()
    }
}
