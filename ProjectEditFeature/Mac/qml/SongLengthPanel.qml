import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The song's length in blocks and in time, one block more or less per click.
Column {
    id: root
    property var screenController
    property var viewModel
    spacing: 16
    // Re-read on every change of the song, the recording flag and the language.
    readonly property var facts: {
        LanguageState.japanese
        if (viewModel) { viewModel.compositionBlockCount; viewModel.songDuration; viewModel.isRecording }
        return screenController ? {
            title: screenController.songLengthTitle(),
            count: screenController.blockCountText(),
            canRemove: screenController.canRemoveBlock(),
            canAdd: screenController.canAddBlock(),
            duration: screenController.formatPlaybackTime(viewModel ? viewModel.songDuration : 0)
        } : ({})
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.facts.title || ""
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        AbstractButton {
            objectName: "lengthMinus"
            enabled: !!root.facts.canRemove
            opacity: enabled ? 1 : 0.4
            implicitWidth: 28
            implicitHeight: 28
            onClicked: root.screenController.changeBlockCount(-1)
            contentItem: AppIcon { resource: AppImages.iconsCommon.minusCircleSolid; size: 24 }
            background: null
        }
        Text {
            objectName: "blockCount"
            anchors.verticalCenter: parent.verticalCenter
            text: root.facts.count || ""
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        AbstractButton {
            objectName: "lengthPlus"
            enabled: !!root.facts.canAdd
            opacity: enabled ? 1 : 0.4
            implicitWidth: 28
            implicitHeight: 28
            onClicked: root.screenController.changeBlockCount(1)
            contentItem: AppIcon { resource: AppImages.iconsCommon.plusCircle; size: 24 }
            background: null
        }
    }
    Text {
        objectName: "lengthDuration"
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.facts.duration || ""
        font: AppStyle.font.bodySmall
        color: AppStyle.color.gray
    }
}
