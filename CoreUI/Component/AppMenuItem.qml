import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A menu entry in the kit's colours: bright text on the menu's fill, darkHover under the
// pointer or the keyboard, dark while pressed, grey when disabled.
MenuItem {
    id: entry
    property bool destructive: false
    objectName: action && action.objectName ? action.objectName + "Item" : ""
    implicitHeight: 34
    // Desktop menus follow the pointer, whatever the platform's hint.
    hoverEnabled: true
    font: AppStyle.font.bodyBase
    contentItem: Text {
        leftPadding: 8
        rightPadding: 8
        text: entry.text
        font: entry.font
        color: !entry.enabled ? AppStyle.color.gray : entry.destructive ? AppStyle.color.error : AppStyle.color.bright
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 34
        radius: 6
        color: !entry.enabled ? "transparent"
             : entry.down ? AppStyle.color.dark
             : entry.highlighted ? AppStyle.color.darkHover : "transparent"
    }
}
