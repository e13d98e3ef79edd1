import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// One saved project: its genre artwork with the preview button, its name, key and
// tempo, and on the selected row the Open / Duplicate / Delete row. Keeps no state;
// every button only emits its signal.
Item {
    id: root
    property var genreImage
    property bool isPlaying: false
    property bool isLoadingAudio: false
    property string title
    property string keyName
    property int bpm: 0
    property bool isNavigationConfirmationButtonDisplayed: false
    signal tapIcon()
    signal tapDescription()
    signal tapNavigationConfirmationButton()
    signal projectDuplicateButton()
    signal projectDeleteButton()
    // A double click on the name opens the project, as its Open button does.
    signal doubleTapDescription()

    implicitHeight: content.implicitHeight + 16

    Column {
        id: content
        x: 16
        y: 8
        width: root.width - 32
        spacing: 16

        Row {
            id: mainRow
            width: parent.width
            spacing: 16

            Rectangle {
                id: artwork
                objectName: "artworkButton"
                width: 48
                height: 48
                radius: 8
                clip: true
                anchors.verticalCenter: parent.verticalCenter
                color: AppStyle.color.grayDark
                Image {
                    objectName: "genreImage"
                    anchors.fill: parent
                    visible: !!root.genreImage
                    source: root.genreImage ? AppImages.url(root.genreImage) : ""
                    sourceSize: Qt.size(96, 96)
                    fillMode: Image.PreserveAspectCrop
                }
                SmallSpinner {
                    objectName: "previewSpinner"
                    anchors.centerIn: parent
                    visible: root.isLoadingAudio
                    color: AppStyle.color.bright
                    size: 24
                    scale: 0.8
                }
                Rectangle {
                    objectName: root.isPlaying ? "pauseGlyph" : "playGlyph"
                    anchors.centerIn: parent
                    visible: !root.isLoadingAudio
                    width: 24
                    height: 24
                    radius: 12
                    color: AppStyle.color.bright
                    AppIcon {
                        anchors.centerIn: parent
                        size: 12
                        resource: root.isPlaying ? AppImages.iconsCommon.pauseSolid : AppImages.iconsCommon.playSolid
                        tint: AppStyle.color.dark
                    }
                }
                TapHandler {
                    enabled: !root.isLoadingAudio
                    onTapped: root.tapIcon()
                }
                KeyControl {
                    enabled: !root.isLoadingAudio
                    onActivated: root.tapIcon()
                }
            }

            Item {
                objectName: "descriptionButton"
                width: mainRow.width - artwork.width - mainRow.spacing
                height: Math.max(48, nameText.implicitHeight, details.implicitHeight)
                Text {
                    id: nameText
                    objectName: "projectName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - details.width - 8
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: AppStyle.font.titleBase
                    color: AppStyle.color.bright
                }
                Column {
                    id: details
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        anchors.right: parent.right
                        text: root.keyName
                        textFormat: Text.PlainText
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.gray
                    }
                    Text {
                        objectName: "bpmText"
                        anchors.right: parent.right
                        text: root.bpm + " BPM"
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.gray
                    }
                }
                // The whole rectangle, gaps included, selects the row; the second click of a
                // double click opens it instead of taking the selection away again.
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.tapDescription()
                    onDoubleClicked: root.doubleTapDescription()
                }
                KeyControl { onActivated: root.tapDescription() }
            }
        }

        Row {
            objectName: "actionRow"
            visible: root.isNavigationConfirmationButtonDisplayed
            width: parent.width
            spacing: 8
            readonly property real buttonWidth: (width - 2 * spacing) / 3
            AppButton {
                objectName: "openButton"
                width: parent.buttonWidth
                style: AppButtonStyle.withHeight(AppButtonStyle.primary, 40)
                text: AppText.localized("Open", "開く")
                onClicked: root.tapNavigationConfirmationButton()
            }
            AppButton {
                objectName: "duplicateButton"
                width: parent.buttonWidth
                style: AppButtonStyle.withHeight(AppButtonStyle.dark, 40)
                text: AppText.localized("Duplicate", "複製")
                onClicked: root.projectDuplicateButton()
            }
            AppButton {
                objectName: "deleteButton"
                width: parent.buttonWidth
                style: AppButtonStyle.withHeight(AppButtonStyle.error, 40)
                text: AppText.localized("Delete", "削除")
                onClicked: root.projectDeleteButton()
            }
        }
    }
}
