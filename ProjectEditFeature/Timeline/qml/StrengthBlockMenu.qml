import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The context menu of one strength block. Nothing is disabled here: the editor
// model refuses what it cannot do (for example deleting the only column).
Menu {
    id: menu
    // A click outside only closes the menu; it does not reach the block under it.
    modal: true
    dim: false
    signal changeSample()
    signal changeEffect()
    signal duplicateColumn()
    signal deleteColumn()

    component Entry: MenuItem {
        id: entry
        property bool destructive: false
        implicitHeight: 32
        contentItem: Text {
            text: entry.text
            font: AppStyle.font.bodyBase
            color: entry.destructive ? AppStyle.color.error : AppStyle.color.bright
            verticalAlignment: Text.AlignVCenter
            leftPadding: 12
        }
        background: Rectangle {
            color: entry.highlighted ? AppStyle.color.darkHover : "transparent"
            radius: 4
        }
    }

    background: Rectangle {
        implicitWidth: 220
        color: AppStyle.color.darkMid
        border.color: AppStyle.color.secondaryStroke
        radius: 8
    }

    Entry {
        objectName: "menuChangeSample"
        text: AppText.localized("Change samples", "サンプルを変更")
        onTriggered: menu.changeSample()
    }
    Entry {
        objectName: "menuEffect"
        text: AppText.localized("Effect", "エフェクト")
        onTriggered: menu.changeEffect()
    }
    MenuSeparator {
        contentItem: Rectangle { implicitHeight: 1; color: AppStyle.color.secondaryStroke }
    }
    Entry {
        objectName: "menuDuplicate"
        text: AppText.localized("Duplicate column right", "右に列を複製")
        onTriggered: menu.duplicateColumn()
    }
    Entry {
        objectName: "menuDelete"
        destructive: true
        text: AppText.localized("Delete column", "列を削除")
        onTriggered: menu.deleteColumn()
    }
}
