import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A dark rounded bar of equal segments with a bright marker behind the chosen one that
// slides with a spring. Clicking a segment writes `selection` and emits selected().
Item {
    id: root
    property var items: []
    property var selection
    property var idOf: function (item) { return item }
    property var titleOf: function (item) { return String(item) }
    signal selected(var item)

    readonly property int selectedIndex: {
        for (var i = 0; i < items.length; ++i)
            if (items[i] === selection)
                return i
        return -1
    }

    implicitWidth: 400
    implicitHeight: segmentHeight + 16
    readonly property real segmentHeight: metrics.height + 16

    FontMetrics { id: metrics; font: AppStyle.font.bodyBase }

    // Bar with its 4-down shadow.
    Rectangle { x: 0; y: 4; width: parent.width; height: parent.height; radius: 16; color: AppStyle.color.dark; opacity: 0.2 }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: AppStyle.color.dark
        border.width: 1
        border.color: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
    }

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: 8
        readonly property real segmentWidth: root.items.length > 0 ? width / root.items.length : 0

        Rectangle {
            objectName: "marker"
            visible: root.selectedIndex >= 0
            radius: 8
            color: AppStyle.color.bright
            width: inner.segmentWidth
            height: inner.height
            x: Math.max(0, root.selectedIndex) * inner.segmentWidth
            Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }

        Row {
            anchors.fill: parent
            Repeater {
                model: root.items
                delegate: AbstractButton {
                    id: segment
                    required property var modelData
                    required property int index
                    readonly property bool isSelected: root.selection === modelData
                    objectName: "segment-" + root.idOf(modelData)
                    width: inner.segmentWidth
                    height: inner.height
                    focusPolicy: Qt.TabFocus
                    FocusRing {}
                    onClicked: {
                        root.selection = modelData
                        root.selected(modelData)
                    }
                    contentItem: Text {
                        text: root.titleOf(segment.modelData)
                        font: AppStyle.font.bodyBase
                        color: segment.isSelected ? AppStyle.color.dark : AppStyle.color.bright
                        Behavior on color { ColorAnimation { duration: 250 } }
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        leftPadding: 4
                        rightPadding: 4
                    }
                    background: Item {}
                }
            }
        }
    }
}
