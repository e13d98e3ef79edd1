import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// One column of the fill row: the fill-start block as a triangle pointing right and
// the fill-end block pointing left, apexes meeting in the middle. Without both
// blocks the cell is clear and takes no clicks.
Item {
    id: root
    property bool hasBlocks: false
    property int startStrength: 0
    property int startSampleIndex: 0
    property int endStrength: 0
    property int endSampleIndex: 0
    property bool isMuted: false
    // Tab from the end half and Shift+Tab from the start half, past the strip's order.
    property var tabNext: null
    property var tabPrevious: null
    function takeKeyFocus(half) {
        const side = sides.itemAt(half)
        if (side)
            side.keys.forceActiveFocus(Qt.TabFocusReason)
    }
    signal startClicked()
    signal endClicked()

    implicitWidth: 64
    implicitHeight: 40
    opacity: isMuted ? 0.1 : 1

    Row {
        anchors.fill: parent
        visible: root.hasBlocks
        Repeater {
            id: sides
            model: 2
            Item {
                id: side
                property alias keys: sideKeys
                objectName: index === 0 ? "fillStart" : "fillEnd"
                width: root.width / 2
                height: root.height
                readonly property int strength: index === 0 ? root.startStrength : root.endStrength
                readonly property color blockColor: index === 0 ? TimelineStyle.fillBlockColor(root.startStrength, root.startSampleIndex)
                                                                : TimelineStyle.fillBlockColor(root.endStrength, root.endSampleIndex)
                // The strength the triangle was last drawn for (not a binding: it must lag behind).
                property int shownStrength: -1
                RoundedTriangle {
                    id: triangle
                    objectName: "fillTriangle"
                    anchors.fill: parent
                    direction: index === 0 ? "right" : "left"
                    cornerRadius: 2
                    strokeColor: AppStyle.color.secondaryStroke
                    Component.onCompleted: {
                        fillColor = side.blockColor
                        side.shownStrength = side.strength
                    }
                }
                // Only a change of strength is animated; a new sample variant recolours at once.
                ColorAnimation {
                    id: strengthAnimation
                    target: triangle
                    property: "fillColor"
                    duration: 300
                    easing.type: Easing.OutCubic
                }
                onBlockColorChanged: {
                    if (shownStrength !== -1 && strength !== shownStrength) {
                        strengthAnimation.stop()
                        strengthAnimation.from = triangle.fillColor
                        strengthAnimation.to = blockColor
                        strengthAnimation.start()
                    } else {
                        strengthAnimation.stop()
                        triangle.fillColor = blockColor
                    }
                    shownStrength = strength
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.hasBlocks
                    onClicked: index === 0 ? root.startClicked() : root.endClicked()
                }
                KeyControl {
                    id: sideKeys
                    enabled: root.hasBlocks
                    tabNext: index === 1 ? root.tabNext : null
                    tabPrevious: index === 0 ? root.tabPrevious : null
                    onActivated: index === 0 ? root.startClicked() : root.endClicked()
                }
            }
        }
    }
}
