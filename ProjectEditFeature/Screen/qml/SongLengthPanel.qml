import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline
import Melvaron.ProjectEdit

// The song's length in blocks and in time, one block more or less per click.
Column {
    id: root
    property ProjectEditScreenController screenController
    property ProjectEditViewModel viewModel
    spacing: 16

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.screenController ? root.screenController.songLengthTitle : ""
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        AbstractButton {
            objectName: "lengthMinus"
            enabled: root.screenController !== null && root.screenController.canRemoveBlock
            opacity: enabled ? 1 : 0.4
            implicitWidth: 28
            implicitHeight: 28
            onClicked: root.screenController.changeBlockCount(-1)
            focusPolicy: Qt.TabFocus
            FocusRing { radius: 14 }
            contentItem: AppIcon { resource: AppImages.iconsCommon.minusCircleSolid; size: 24 }
            background: null
        }
        Text {
            objectName: "blockCount"
            anchors.verticalCenter: parent.verticalCenter
            text: root.screenController ? root.screenController.blockCountText : ""
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        AbstractButton {
            objectName: "lengthPlus"
            enabled: root.screenController !== null && root.screenController.canAddBlock
            opacity: enabled ? 1 : 0.4
            implicitWidth: 28
            implicitHeight: 28
            onClicked: root.screenController.changeBlockCount(1)
            focusPolicy: Qt.TabFocus
            FocusRing { radius: 14 }
            contentItem: AppIcon { resource: AppImages.iconsCommon.plusCircle; size: 24 }
            background: null
        }
    }
    Text {
        objectName: "lengthDuration"
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.screenController ? root.screenController.lengthChipText : ""
        font: AppStyle.font.bodySmall
        color: AppStyle.color.gray
    }
}
