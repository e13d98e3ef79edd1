import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The screen's one alert, drawn from the screen model: title, message, the rename
// field when it has one, and the buttons in order. Any button runs its action; the
// alert goes when the model clears its state.
WindowAlert {
    id: root
    objectName: "sampleSelectionAlert"
    property SampleSelectionScreenModel screenModel
    property string initialName

    shown: !!screenModel && screenModel.alertId !== SampleSelectionScreenModel.NoAlert
    onShownChanged: if (shown) nameField.text = initialName

    // Enter presses the one default button, Escape the cancel button.
    function buttonWithRole(role) {
        const matching = (screenModel ? screenModel.alertButtons : []).filter(b => b.role === role)
        return matching.length === 1 ? matching[0] : null
    }
    function canPress(button) {
        return !!button && (button.actionId !== "rename" || screenModel.isValidProjectName(nameField.text))
    }
    readonly property var defaultButton: {
        const buttons = screenModel ? screenModel.alertButtons : []
        return buttonWithRole(SampleSelectionScreenModel.PlainButton) || (buttons.length === 1 ? buttons[0] : null)
    }
    readonly property var cancelButton: buttonWithRole(SampleSelectionScreenModel.CancelButton)

    DialogKeys {
        implicitWidth: panel.width
        implicitHeight: panel.height
        active: root.visible
        firstField: nameField
        canConfirm: root.canPress(root.defaultButton)
        confirm: function() { root.screenModel.alertAction(root.defaultButton.actionId, nameField.text) }
        cancel: root.cancelButton ? function() { root.screenModel.alertAction(root.cancelButton.actionId, nameField.text) } : null

        Item {
            id: panel
            width: 400
            height: content.implicitHeight + 48
            AppDialogBackground { anchors.fill: parent }
            Column {
                id: content
                x: 16
                y: 32
                width: parent.width - 32
                spacing: 24
                Text {
                    objectName: "alertTitle"
                    width: parent.width
                    text: root.screenModel ? root.screenModel.alertTitle : ""
                    font: AppStyle.font.titleLarge
                    color: AppStyle.color.bright
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "alertMessage"
                    visible: text.length > 0
                    width: parent.width
                    text: root.screenModel ? root.screenModel.alertMessage : ""
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.copy
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppTextField {
                    id: nameField
                    objectName: "alertNameField"
                    visible: !!root.screenModel && root.screenModel.alertHasNameField
                    width: parent.width
                    placeholderText: root.screenModel ? root.screenModel.alertNamePlaceholder : ""
                    background: Rectangle { radius: 8; color: AppStyle.color.dark; border.color: AppStyle.color.darkHover }
                }
                Column {
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: root.screenModel ? root.screenModel.alertButtons : []
                        delegate: AppDialogButton {
                            required property var modelData
                            objectName: "alertButton-" + modelData.actionId
                            width: parent.width
                            title: modelData.label
                            style: modelData.role === SampleSelectionScreenModel.DestructiveButton ? AppButtonStyle.error
                                 : modelData.role === SampleSelectionScreenModel.CancelButton ? AppButtonStyle.dark : AppButtonStyle.bright
                            // Save of the rename alert waits for a valid name.
                            enabled: modelData.actionId !== "rename" || root.screenModel.isValidProjectName(nameField.text)
                            action: function () { root.screenModel.alertAction(modelData.actionId, nameField.text) }
                        }
                    }
                }
            }
        }
    }
}
