import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A label and a joined minus/plus pill. A click steps by one inside the range; every
// change of `value` while shown (by a click or from outside) calls action() once.
Item {
    id: root
    property string label
    property int value
    property int lowerBound
    property int upperBound
    signal written(int value)
    signal action()

    implicitHeight: 48
    implicitWidth: 300

    property bool shown: false
    Component.onCompleted: shown = true
    onValueChanged: if (shown) action()

    Text {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: pill.left
        anchors.rightMargin: 8
        text: root.label
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
        elide: Text.ElideRight
    }

    Row {
        id: pill
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Repeater {
            model: [
                { name: "minus", step: -1, corners: RoundedCorner.TopLeft | RoundedCorner.BottomLeft },
                { name: "plus", step: 1, corners: RoundedCorner.TopRight | RoundedCorner.BottomRight }
            ]
            delegate: AbstractButton {
                id: segment
                required property var modelData
                objectName: modelData.name + "Segment"
                width: 56
                height: 48
                enabled: modelData.step < 0 ? !(root.lowerBound >= root.value) : !(root.value >= root.upperBound)
                opacity: enabled ? 1 : 0.4
                focusPolicy: Qt.TabFocus
                FocusRing {}
                onClicked: {
                    var next = root.value + modelData.step
                    if (next >= root.lowerBound && next <= root.upperBound)
                        root.written(next)
                }
                background: RoundedCorner {
                    radius: 8
                    corners: segment.modelData.corners
                    color: segment.down ? AppStyle.color.darkHover : AppStyle.color.darkMid
                }
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        size: 24
                        resource: segment.modelData.step < 0 ? AppImages.iconsCommon.removeSquare : AppImages.iconsCommon.add
                        tint: AppStyle.color.bright
                    }
                }
            }
        }
    }
}
