import QtQuick
import QtQuick.Layouts
import Melvaron.CoreUI

// The effect panel of one stem: a button per offered effect, the selected effect's
// description, and a slider for its amount. Every amount the slider writes goes to the
// owner at once through effectChange(); the panel keeps the amounts while it is shown.
Item {
    id: root
    property string stem: "me"
    // The amounts that apply now, keyed by effect code; read once, when the panel is built,
    // so that later values of the owner do not undo what the user set here.
    property var currentEffectValues: ({})
    property EffectSelectionController controller: EffectSelectionController { stem: root.stem }
    signal effectChange(string effect, real value)

    Component.onCompleted: controller.currentEffectValues = currentEffectValues

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 16

    Connections {
        target: root.controller
        function onEffectChanged(code, value) { root.effectChange(code, value) }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        spacing: 16

        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: root.controller.title
            textFormat: Text.PlainText
            font: AppStyle.font.titleBase
            color: AppStyle.color.bright
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 8
            rowSpacing: 8
            Repeater {
                model: root.controller.effects
                delegate: AppButton {
                    required property var modelData
                    objectName: "effect_" + modelData.code
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                    Layout.preferredWidth: 10
                    text: modelData.title
                    style: root.controller.selectedEffect === modelData.code ? AppButtonStyle.bright : AppButtonStyle.dark
                    onClicked: root.controller.selectEffect(modelData.code)
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: root.controller.effectDescription
            textFormat: Text.PlainText
            objectName: "effectDescription"
            font: AppStyle.font.bodyBase
            color: AppStyle.color.copy
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: fontMetrics.lineSpacing + 4
            FontMetrics { id: fontMetrics; font: AppStyle.font.bodyBase }
        }

        Text {
            Layout.preferredHeight: 24
            verticalAlignment: Text.AlignVCenter
            text: root.controller.parameterLabel
            textFormat: Text.PlainText
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            spacing: 4
            // Wide enough for "100%": the slider keeps its place as the number changes.
            Row {
                Layout.preferredWidth: 48
                Text {
                    objectName: "amount"
                    text: root.controller.amountText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                }
                Text {
                    objectName: "amountUnit"
                    text: "%"
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.copy
                }
            }
            CustomEffectSlider {
                objectName: "slider"
                Layout.fillWidth: true
                value: root.controller.amount
                onValueWritten: function (v) { root.controller.setAmount(v) }
            }
        }
    }
}
