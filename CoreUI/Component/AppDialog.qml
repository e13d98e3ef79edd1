import QtQuick
import Melvaron.CoreUI

// A dialog panel: optional title, message and a column of full-width buttons. It has no
// presentation of its own; whoever shows it places it, and each button's action decides
// what follows. `buttons` holds {title, icon, style, action}; cancelButton() makes the
// "Cancel" entry.
Item {
    id: root
    property string title
    property string message
    property int messageAlignment: Text.AlignHCenter
    property int messageFormat: Text.AutoText
    property var buttons: []

    function cancelButton(action) {
        // Read inside the caller's binding, so the title follows the language.
        return { title: AppText.localized("Cancel", "キャンセル"), icon: undefined, style: null, action: action }
    }

    implicitWidth: 400
    implicitHeight: content.implicitHeight + 32 + 16

    AppDialogBackground { anchors.fill: parent }

    Column {
        id: content
        x: 16
        y: 32
        width: parent.width - 32
        spacing: 40
        Column {
            width: parent.width
            spacing: 16
            Text {
                visible: root.title.length > 0
                width: parent.width
                text: root.title
                font: AppStyle.font.titleLarge
                color: AppStyle.color.bright
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, parent.width)
                text: root.message
                font: AppStyle.font.bodyBase
                color: AppStyle.color.copy
                horizontalAlignment: root.messageAlignment
                textFormat: root.messageFormat
                wrapMode: Text.Wrap
            }
        }
        Column {
            width: parent.width
            spacing: 16
            Repeater {
                model: root.buttons
                delegate: AppDialogButton {
                    required property var modelData
                    objectName: modelData.name || ""
                    width: parent.width
                    title: modelData.title
                    icon: modelData.icon
                    style: modelData.style || null
                    action: modelData.action || null
                }
            }
        }
    }
}
