import QtQuick
import QtQuick.Layouts
import Melvaron.CoreUI
import Melvaron.ProjectEdit

// The download sheet of the song: artwork, name and genre of the project, the
// remaining downloads, and the four download buttons with what each costs. The model decides everything;
// the sheet follows its activeDownload. It asks for the usage when it is built and
// cancels the model's download when it goes away.
Rectangle {
    id: root
    property V3DownloadViewModel viewModel
    signal dismissRequested()

    color: AppStyle.color.darkHover
    implicitWidth: 400
    implicitHeight: column.implicitHeight

    readonly property bool idle: !viewModel || viewModel.activeDownload === V3DownloadViewModel.None
    readonly property string genreName: viewModel && viewModel.genreKey !== "" ? Genres.displayName(viewModel.genreKey) : ""

    Component.onCompleted: if (viewModel) viewModel.loadUsage()
    Component.onDestruction: if (viewModel) viewModel.cancelDownload()

    AnalyticsScreenTracker { screen: "download_sheet" }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        // Header: the close button.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            Item { Layout.fillWidth: true }
            SheetCloseButton {
                objectName: "downloadClose"
                backgroundColor: AppStyle.color.grayDark
                onClicked: root.dismissRequested()
            }
        }

        // Project row.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                radius: 8
                color: AppStyle.color.grayDark
                clip: true
                Image {
                    id: artwork
                    objectName: "downloadArtwork"
                    anchors.fill: parent
                    readonly property var card: root.viewModel && root.viewModel.genreKey !== "" ? Genres.cardImage(root.viewModel.genreKey) : undefined
                    source: card && card.resource ? AppImages.url(card) : ""
                    fillMode: Image.PreserveAspectCrop
                    visible: source != ""
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "downloadProjectName"
                    Layout.fillWidth: true
                    text: root.viewModel ? root.viewModel.projectName : ""
                    textFormat: Text.PlainText
                    font: AppStyle.font.titleBase
                    color: AppStyle.color.bright
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "downloadGenre"
                    visible: root.genreName !== ""
                    text: root.genreName
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.gray
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppStyle.color.grayDark
            opacity: 0.3
        }

        // Actions.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            spacing: 16

            Row {
                objectName: "remainingDownloads"
                Layout.alignment: Qt.AlignHCenter
                visible: remainingText.text !== ""
                spacing: 6
                readonly property color lineColor: root.viewModel && root.viewModel.remainingDownloadsLow
                                                   ? AppStyle.color.warning : AppStyle.color.gray
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 14
                    resource: root.viewModel && root.viewModel.remainingDownloadsLow
                              ? AppImages.iconsCommon.warningTriangleSolid : AppImages.iconsCommon.download
                    tint: parent.lineColor
                }
                Text {
                    id: remainingText
                    objectName: "remainingDownloadsText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.viewModel ? root.viewModel.remainingDownloadsText : ""
                    font: AppStyle.font.bodySmall
                    color: parent.lineColor
                }
            }

            Repeater {
                model: [
                    { kind: "fullMix", format: "m4a", fullMix: true, download: V3DownloadViewModel.FullMixM4a },
                    { kind: "fullMix", format: "wav", fullMix: true, download: V3DownloadViewModel.FullMixWav },
                    { kind: "stems", format: "m4a", fullMix: false, download: V3DownloadViewModel.StemsM4a },
                    { kind: "stems", format: "wav", fullMix: false, download: V3DownloadViewModel.StemsWav }
                ]
                delegate: DownloadOptionButton {
                    required property var modelData
                    objectName: "download_" + modelData.kind + "_" + modelData.format
                    Layout.fillWidth: true
                    readonly property string upper: modelData.format.toUpperCase()
                    title: modelData.fullMix
                           ? AppText.localized("Download Full Mix (" + upper + ")", "フルミックスをダウンロード（" + upper + "）")
                           : AppText.localized("Download Stems (" + upper + ")", "ステムをダウンロード（" + upper + "）")
                    style: AppButtonStyle.withHeight(AppButtonStyle.bright, 56)
                    detail: !root.viewModel ? "" : modelData.fullMix ? root.viewModel.fullMixCostText : root.viewModel.stemsCostText
                    busy: root.viewModel && root.viewModel.activeDownload === modelData.download
                    enabled: busy || root.idle
                    onClicked: {
                        if (busy || !root.viewModel)
                            return
                        if (modelData.fullMix)
                            root.viewModel.downloadFullMix(modelData.format)
                        else
                            root.viewModel.downloadStems(modelData.format)
                    }
                }
            }
        }
    }
}
