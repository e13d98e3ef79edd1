import QtQuick
import QtQuick.Layouts
import Melvaron.CoreUI

// The frame of the editor's modal sheet: a close button over the content.
ColumnLayout {
    id: root
    signal closeRequested()
    default property alias content: body.data
    spacing: 0
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 16
        Layout.bottomMargin: 8
        Item { Layout.fillWidth: true }
        SheetCloseButton {
            objectName: "modalClose"
            onClicked: root.closeRequested()
        }
    }
    Item {
        id: body
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 16
        implicitHeight: childrenRect.height
        implicitWidth: childrenRect.width
    }
}
