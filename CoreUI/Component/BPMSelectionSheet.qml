import QtQuick
import Melvaron.CoreUI

// The tempo panel. `context` is a model that adopts GlobalBPMSelectionHandling; every
// step reaches it at once, clamped into the range the model gives.
Item {
    id: root
    property QtObject context
    readonly property alias controller: controller

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    BPMSelectionController {
        id: controller
        context: root.context
    }
    Component.onCompleted: if (visible) controller.appear()
    onVisibleChanged: if (visible) controller.appear()

    Column {
        id: column
        x: 16
        width: parent.width - 32
        spacing: 32
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppText.localized("Tempo", "テンポ")
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        MacPlusMinusStepper {
            objectName: "tempoStepper"
            width: parent.width
            label: controller.stepperLabel
            value: controller.bpm
            lowerBound: controller.lowerBound
            upperBound: controller.upperBound
            onWritten: function (v) { controller.step(v) }
        }
    }
}
