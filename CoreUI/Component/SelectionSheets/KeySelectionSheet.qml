import QtQuick
import Melvaron.CoreUI

// The transpose panel. `context` adopts GlobalKeySelectionHandling; every step and Reset
// reach it at once, clamped into the range the model gives.
Item {
    id: root
    property QtObject context
    readonly property alias controller: controller

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    KeySelectionController {
        id: controller
        context: root.context
    }
    Component.onCompleted: if (visible) controller.appear()
    onVisibleChanged: if (visible) { controller.refreshKey(); controller.appear() }

    Column {
        id: column
        x: 16
        width: parent.width - 32
        spacing: 32
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppText.localized("Transpose", "トランスポーズ")
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        Column {
            width: parent.width
            spacing: 8
            Text {
                objectName: "keyLine"
                width: parent.width
                text: controller.keyLine
                font: AppStyle.font.bodyBase
                color: AppStyle.color.bright
            }
            MacPlusMinusStepper {
                objectName: "keyStepper"
                width: parent.width
                label: controller.stepperLabel
                value: controller.semitoneOffset
                lowerBound: controller.lowerBound
                upperBound: controller.upperBound
                onWritten: function (v) { controller.step(v) }
            }
            Text {
                objectName: "rangeLine"
                width: parent.width
                text: controller.rangeLine
                font: AppStyle.font.bodySmall
                color: AppStyle.color.bright
                opacity: 0.7
            }
        }
        AppButton {
            objectName: "resetButton"
            width: parent.width
            text: AppText.localized("Reset", "リセット")
            style: AppButtonStyle.dark
            onClicked: controller.reset()
        }
    }
}
