import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// One horizontally scrolling row of tag chips. The selection is the owner's ordered list
// `selectedTags`; a tap writes the new list through selectedTagsEdited() (and into the
// property), and a tap past `maxSelection` changes nothing.
Item {
    id: root
    property var tags: []
    property color tagBackgroundColor: AppStyle.color.darkMid
    property int maxSelection: 5
    property var selectedTags: []
    property var gradientColors: AppStyle.gradient.main
    signal selectedTagsEdited(var tags)

    implicitHeight: 48
    implicitWidth: 600

    function tap(tag) {
        var next = TagSelectionRule.toggled(root.selectedTags, tag, root.maxSelection)
        if (next === null || next === undefined)
            return
        root.selectedTags = next
        root.selectedTagsEdited(next)
    }

    Flickable {
        anchors.fill: parent
        contentWidth: row.width + 32
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row
            x: 16
            spacing: 8
            Repeater {
                model: root.tags
                delegate: AbstractButton {
                    id: chip
                    required property string modelData
                    readonly property bool isSelected: root.selectedTags.indexOf(modelData) >= 0
                    objectName: "chip_" + modelData
                    height: 48
                    width: Math.min(label.implicitWidth, 280) + 32
                    onClicked: root.tap(modelData)
                    focusPolicy: Qt.TabFocus
                    FocusRing { radius: 24 }

                    background: Item {
                        // Gradient border: the gradient fill shows through a 1-point ring.
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            visible: chip.isSelected
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0.0; color: root.gradientColors[0] }
                                GradientStop { position: 0.25; color: root.gradientColors[1] }
                                GradientStop { position: 0.5; color: root.gradientColors[2] }
                                GradientStop { position: 0.75; color: root.gradientColors[3] }
                                GradientStop { position: 1.0; color: root.gradientColors[4] }
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 1
                            radius: 7
                            color: chip.isSelected ? AppStyle.color.dark : root.tagBackgroundColor
                        }
                        GlowCapsule {
                            anchors.fill: parent
                            anchors.margins: 1
                            visible: chip.isSelected
                            colors: root.gradientColors
                            capsuleHeight: 16.8
                            blurRadius: 14.4
                            clipRadius: 7
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            visible: !chip.isSelected
                            color: "transparent"
                            border.width: 1
                            border.color: AppStyle.color.secondaryStroke
                        }
                    }
                    contentItem: Text {
                        id: label
                        text: chip.modelData
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.bright
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        maximumLineCount: 2
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 24
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        leftPadding: 16
                        rightPadding: 16
                    }
                }
            }
        }
    }
}
