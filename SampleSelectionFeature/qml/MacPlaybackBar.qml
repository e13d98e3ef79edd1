import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The strip under the column: what plays, the transport and the screen's two actions.
// Space plays and pauses while no sheet and no alert is open; a shown alert's
// focused button takes Space as its own press.
Rectangle {
    id: root
    objectName: "playbackBar"
    property SampleSelectionScreenModel screenModel
    property bool sheetOpen: false
    property bool alertShown: false
    signal undo()
    signal redo()
    signal refresh()
    readonly property bool loading: !screenModel || screenModel.isLoading
    readonly property bool canPlay: !loading && screenModel.hasAudio && screenModel.tracks.count > 0

    color: AppStyle.color.dark
    implicitHeight: 1 + 14 + 40 + 14

    component BarButton: Item {
        id: button
        property var resource
        property string caption
        signal clicked()
        width: Math.max(24, captionText.implicitWidth)
        height: caption ? 24 + 4 + captionText.implicitHeight : 24
        opacity: enabled ? 1 : 0.4
        AppIcon { anchors.horizontalCenter: parent.horizontalCenter; resource: button.resource; size: 24 }
        Text {
            id: captionText
            visible: button.caption.length > 0
            y: 28
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.caption
            font.pixelSize: 8
            font.weight: Font.Medium
            color: AppStyle.color.bright
        }
        TapHandler { enabled: button.enabled; onTapped: button.clicked() }
        KeyControl { anchors.margins: -4; onActivated: button.clicked() }
    }

    // Kept while Play is off too: Space then does nothing, rather than pressing
    // whatever control has the keyboard focus.
    Shortcut {
        sequence: "Space"
        enabled: !root.sheetOpen && !root.alertShown && root.visible
        onActivated: if (root.canPlay) root.screenModel.togglePlayback()
    }

    Rectangle { width: parent.width; height: 1; color: AppStyle.color.darkHover }

    Row {
        x: 16
        y: 15
        height: 40
        spacing: 16
        Row {
            spacing: 10
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                visible: !!root.screenModel && !!root.screenModel.genreImage
                width: 40; height: 40; radius: 6; clip: true; color: "transparent"
                AppIcon {
                    anchors.fill: parent
                    resource: root.screenModel ? root.screenModel.genreImage : undefined
                    tinted: false
                    fillMode: Image.PreserveAspectCrop
                }
            }
            Column {
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "barProjectName"
                    width: Math.min(implicitWidth, 180)
                    text: root.screenModel ? root.screenModel.projectName : ""
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "tempoKeyLine"
                    text: root.screenModel ? root.screenModel.tempoKeyLine : ""
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.gray
                }
            }
        }
        Row {
            spacing: 12
            anchors.verticalCenter: parent.verticalCenter
            BarButton {
                objectName: "undoButton"
                resource: AppImages.iconsCommon.undo
                enabled: !root.loading && root.screenModel.canUndo
                onClicked: root.undo()
            }
            BarButton {
                objectName: "playButton"
                resource: root.screenModel && root.screenModel.isPlaying ? AppImages.iconsCommon.squareSolid : AppImages.iconsCommon.playSolid
                enabled: root.canPlay
                onClicked: root.screenModel.togglePlayback()
            }
            BarButton {
                objectName: "redoButton"
                resource: AppImages.iconsCommon.redo
                enabled: !root.loading && root.screenModel.canRedo
                onClicked: root.redo()
            }
            // After a failed load: the project stays, its audio is fetched again.
            AppButton {
                objectName: "retryAudioButton"
                visible: !!root.screenModel && root.screenModel.audioFailed && !root.loading
                anchors.verticalCenter: parent.verticalCenter
                width: 200
                height: 36
                text: AppText.localized("Load audio again", "オーディオを再読み込み")
                onClicked: root.screenModel.retryAudio()
            }
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 15
        height: 40
        spacing: 12
        BarButton {
            objectName: "refreshButton"
            anchors.verticalCenter: parent.verticalCenter
            resource: AppImages.iconsCommon.refresh
            caption: AppText.localized("Refresh", "リフレッシュ")
            enabled: !root.loading && root.screenModel.canRefresh
            onClicked: root.refresh()
        }
        BarButton {
            objectName: "mixerButton"
            anchors.verticalCenter: parent.verticalCenter
            resource: AppImages.iconsCommon.filterHorizontal
            caption: AppText.localized("Mixer", "ミキサー")
            enabled: !root.loading
            onClicked: root.screenModel.toggleVolumeOverlay()
        }
    }
}
