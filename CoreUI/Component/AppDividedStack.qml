import QtQuick
import Melvaron.CoreUI

// A vertical stack that draws a divider between consecutive children: after every child
// whose key differs from the last child's key, so N children get N - 1 dividers.
Column {
    id: root
    property alias model: repeater.model
    property Component delegate
    // Identity of a child; by default its index.
    property var keyOf: function (modelData, index) { return index }
    property int alignment: Qt.AlignHCenter
    readonly property int dividerCount: cells.filter(function (cell) { return cell.showsDivider }).length
    // The children made so far, kept as the repeater adds and removes them, so that
    // dividerCount follows both the children and their dividers.
    property var cells: []

    Repeater {
        id: repeater
        onItemAdded: function (index, item) { root.cells = root.cells.concat([item]) }
        onItemRemoved: function (index, item) {
            root.cells = root.cells.filter(function (cell) { return cell !== item })
        }
        delegate: Column {
            id: cell
            required property var modelData
            required property int index
            readonly property var lastKey: {
                var m = repeater.model
                var n = repeater.count
                if (n === 0)
                    return undefined
                var last = Array.isArray(m) ? m[n - 1] : (typeof m === "number" ? n - 1 : undefined)
                return root.keyOf(last, n - 1)
            }
            readonly property bool showsDivider: root.keyOf(modelData, index) !== lastKey
            width: root.width
            // The delegate's root declares `property var modelData` and `property int index`.
            Loader {
                id: loader
                sourceComponent: root.delegate
                width: parent.width
                onLoaded: {
                    if (item.hasOwnProperty("modelData"))
                        item.modelData = Qt.binding(function () { return cell.modelData })
                    if (item.hasOwnProperty("index"))
                        item.index = Qt.binding(function () { return cell.index })
                }
                x: root.alignment === Qt.AlignLeft ? 0 : root.alignment === Qt.AlignRight ? parent.width - width : (parent.width - width) / 2
            }
            Item {
                visible: cell.showsDivider
                width: parent.width
                height: 1
                Rectangle {
                    objectName: "divider"
                    x: 16
                    width: parent.width - 32
                    height: 1
                    color: AppStyle.color.secondary
                    opacity: 0.1
                }
            }
        }
    }
}
