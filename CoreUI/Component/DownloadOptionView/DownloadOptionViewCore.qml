import QtQuick
import QtQuick.Layouts
import Melvaron.CoreUI

// The download panel: an optional description over the three format buttons and, when
// the owner offers it, Cancel. While one format's action runs its button is the busy
// button and every other button is disabled.
Item {
    id: root
    property DownloadOptionController controller
    // Shown above the buttons when not empty.
    property string description
    property color descriptionColor: AppStyle.color.bright

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    readonly property bool idle: !controller || controller.downloadingButton === DownloadOptionController.None

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 24

        Text {
            Layout.fillWidth: true
            visible: root.description.length > 0
            text: root.description
            font: AppStyle.font.bodyBase
            color: root.descriptionColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 16
            Repeater {
                // A fixed model (the stems title is translated in the delegate): a model that
                // changes would replace the buttons under the layout.
                model: [
                    { id: "M4A", button: DownloadOptionController.M4a, title: "M4A", titleJa: "M4A", primary: false },
                    { id: "WAV", button: DownloadOptionController.Wav, title: "WAV", titleJa: "WAV", primary: false },
                    { id: "WAV + stems", button: DownloadOptionController.WavStems,
                      title: "WAV + stems", titleJa: "WAV + ステム", primary: true }
                ]
                delegate: DownloadOptionButton {
                    required property var modelData
                    objectName: "format_" + modelData.id
                    Layout.fillWidth: true
                    title: AppText.localized(modelData.title, modelData.titleJa)
                    iconName: "download"
                    style: modelData.primary ? AppButtonStyle.primary : AppButtonStyle.bright
                    busy: root.controller && root.controller.downloadingButton === modelData.button
                    enabled: busy || root.idle
                    onClicked: if (!busy && root.controller) root.controller.tap(modelData.id)
                }
            }
            DownloadOptionButton {
                objectName: "cancel"
                Layout.fillWidth: true
                visible: root.controller && root.controller.hasCancel
                title: AppText.localized("Cancel", "キャンセル")
                enabled: root.idle
                onClicked: root.controller.cancel()
            }
        }
    }
}
