import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A menu panel for a bottom sheet: an optional heading and one row per entry (icon,
// title), divided. Entries are {id, title, icon, action}; make them with item().
Column {
    id: root
    property string title
    property bool hasTitle: title.length > 0
    property var items: []

    function item(title, icon, action) {
        return { id: Uuid.create(), title: title, icon: icon, action: action }
    }

    spacing: 0

    Text {
        visible: root.hasTitle
        width: parent.width
        topPadding: 8
        bottomPadding: 8
        text: root.title
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    AppDividedStack {
        width: parent.width
        model: root.items
        keyOf: function (entry) { return entry ? entry.id : undefined }
        delegate: AbstractButton {
            id: row
            property var modelData
            property int index
            width: parent ? parent.width : 0
            implicitHeight: 56
            onClicked: if (modelData && modelData.action) modelData.action()
            focusPolicy: Qt.TabFocus
            FocusRing { radius: 0 }
            background: Rectangle { color: row.down ? Qt.rgba(1, 1, 1, 0.06) : "transparent" }
            contentItem: Item {
                Row {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    AppIcon {
                        resource: row.modelData ? row.modelData.icon : undefined
                        size: 24
                        tint: AppStyle.color.bright
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        width: parent.width - 40
                        text: row.modelData ? row.modelData.title : ""
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.bright
                        elide: Text.ElideRight
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}
