import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline
import Melvaron.ProjectEdit

// The editor's one alert, over the whole screen while the model holds an alert state:
// title, message, the rename field for the rename dialog, and the state's buttons in
// their declared order. Closing it any other way writes "no alert" back.
Popup {
    id: alert
    property ProjectEditScreenController screenController
    property ProjectEditViewModel viewModel
    readonly property int kind: screenController ? screenController.alert : ProjectEditViewModel.None

    objectName: "editorAlert"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // Wide enough for every button's whole text, in either language, within the window.
    width: Math.min(parent ? parent.width - 48 : 360, Math.max(360, buttonsRow.naturalWidth + leftPadding + rightPadding))
    modal: true
    padding: 20
    closePolicy: Popup.CloseOnEscape
    focus: true
    onKindChanged: kind !== ProjectEditViewModel.None ? open() : close()
    Component.onCompleted: if (kind !== ProjectEditViewModel.None) open()
    onClosed: if (screenController) screenController.alertDismissed()

    background: Rectangle { radius: 12; color: AppStyle.color.darkHover }

    readonly property var buttons: screenController ? screenController.alertButtons : []

    // Enter presses the one default button, Escape the cancel button.
    function buttonWithRole(role) {
        const matching = alert.buttons.filter(b => b.role === role)
        return matching.length === 1 ? matching[0] : null
    }
    readonly property var defaultButton: buttonWithRole(ProjectEditScreenController.Default) || (alert.buttons.length === 1 ? alert.buttons[0] : null)
    readonly property var cancelButton: buttonWithRole(ProjectEditScreenController.Cancel)

    contentItem: DialogKeys {
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        active: alert.visible
        firstField: renameField
        canConfirm: !!alert.defaultButton && (alert.defaultButton.action !== ProjectEditScreenController.CommitRename
                                              || (!!alert.screenController && alert.screenController.renameIsValid))
        confirm: function() { alert.screenController.alertAction(alert.defaultButton.action) }
        cancel: alert.cancelButton ? function() { alert.screenController.alertAction(alert.cancelButton.action) } : null

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 12
            Text {
                objectName: "alertTitle"
                Layout.fillWidth: true
                text: alert.screenController ? alert.screenController.alertTitle : ""
                font: AppStyle.font.titleBase
                color: AppStyle.color.bright
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "alertMessage"
                Layout.fillWidth: true
                text: alert.screenController ? alert.screenController.alertMessage : ""
                font: AppStyle.font.bodySmall
                color: AppStyle.color.gray
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppTextField {
                id: renameField
                objectName: "renameField"
                Layout.fillWidth: true
                visible: alert.kind === ProjectEditViewModel.RenameDialog
                placeholderText: alert.screenController ? alert.screenController.renamePlaceholder : ""
                text: alert.viewModel ? alert.viewModel.renameProjectName : ""
                onTextEdited: if (alert.viewModel) alert.viewModel.renameProjectName = text
                background: Rectangle { radius: 8; color: AppStyle.color.dark }
            }
            // A positioner, not a Layout: the buttons come and go with the alert, and a Qt
            // Quick Layout left dirty by their removal while the popup closes is never polished
            // again while hidden; a resize of the hidden popup then rearranges it over the
            // deleted buttons. The buttons share one row, or stack when the row is too narrow.
            Grid {
                id: buttonsRow
                Layout.fillWidth: true
                spacing: 8
                readonly property real naturalWidth: {
                    let total = 0
                    for (let i = 0; i < buttonRepeater.count; ++i) {
                        const button = buttonRepeater.itemAt(i)
                        if (button)
                            total += button.implicitWidth
                    }
                    return total + spacing * Math.max(0, buttonRepeater.count - 1)
                }
                readonly property bool fitsInRow: naturalWidth <= width
                readonly property real extra: buttonRepeater.count > 0 ? Math.max(0, width - naturalWidth) / buttonRepeater.count : 0
                columns: fitsInRow ? Math.max(1, buttonRepeater.count) : 1
                Repeater {
                    id: buttonRepeater
                    model: alert.buttons
                    delegate: AbstractButton {
                        required property var modelData
                        objectName: "alertButton_" + modelData.name
                        width: buttonsRow.fitsInRow ? implicitWidth + buttonsRow.extra : buttonsRow.width
                        implicitWidth: label.implicitWidth + 24
                        implicitHeight: 36
                        readonly property bool isSave: modelData.action === ProjectEditScreenController.CommitRename
                        enabled: !isSave || (alert.screenController && alert.screenController.renameIsValid)
                        opacity: enabled ? 1 : 0.5
                        text: modelData.label
                        onClicked: alert.screenController.alertAction(modelData.action)
                        focusPolicy: Qt.TabFocus
                        FocusRing {}
                        contentItem: Text {
                            id: label
                            text: parent.text
                            font: AppStyle.font.bodyBase
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: modelData.role === ProjectEditScreenController.Destructive ? AppStyle.color.warning
                                 : modelData.role === ProjectEditScreenController.Cancel ? AppStyle.color.bright : AppStyle.color.dark
                        }
                        background: Rectangle {
                            radius: 8
                            color: modelData.role === ProjectEditScreenController.Default ? AppStyle.color.bright : AppStyle.color.dark
                        }
                    }
                }
            }
        }
    }
}
