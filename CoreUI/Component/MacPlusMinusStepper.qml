import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The stepper of the tempo and key sheets: a label and two square buttons at the
// trailing edge. It does not clamp: it writes value - 1 or value + 1 and the owner decides.
Item {
    id: root
    property string label
    property int value
    property int lowerBound
    property int upperBound
    signal written(int value)

    readonly property bool canDecrement: !(lowerBound >= value)
    readonly property bool canIncrement: !(value >= upperBound)

    implicitHeight: 36
    implicitWidth: 260

    Text {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: buttons.left
        anchors.rightMargin: 8
        text: root.label
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
        elide: Text.ElideRight
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Repeater {
            model: [
                { name: "minus", step: -1 },
                { name: "plus", step: 1 }
            ]
            delegate: AbstractButton {
                id: button
                required property var modelData
                objectName: modelData.name + "Button"
                width: 36
                height: 36
                enabled: modelData.step < 0 ? root.canDecrement : root.canIncrement
                onClicked: root.written(root.value + modelData.step)
                focusPolicy: Qt.TabFocus
                FocusRing {}
                background: Rectangle { radius: 8; color: AppStyle.color.darkMid }
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        size: 18
                        resource: AppImages.system[button.modelData.name]
                        tint: button.enabled ? AppStyle.color.bright : AppStyle.color.gray
                    }
                }
            }
        }
    }
}
