import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline
import Melvaron.ProjectEdit

// One slider per track, ordinary tracks first and the fill tracks after them. Every
// title column takes the width of the widest title measured so far (kept by the screen,
// never shrinking), so the sliders line up.
Column {
    id: root
    property ProjectEditScreenController screenController
    property ProjectEditViewModel viewModel
    // The screen's; it only grows.
    property real maxTitleWidth: 0
    signal titleMeasured(real width)
    spacing: 16
    // The rows' width: inside the panel's padding, so no slider runs past the popover.
    readonly property real rowWidth: width - leftPadding - rightPadding

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.screenController ? root.screenController.trackVolumesTitle : ""
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
    }
    Column {
        width: root.rowWidth
        // Rows are made when the panel opens; a slider keeps its own value afterwards.
        Repeater {
            id: rows
            model: root.screenController ? root.screenController.volumeRows : []
            delegate: Column {
                required property var modelData
                required property int index
                width: root.rowWidth
                Rectangle {
                    visible: index > 0
                    width: parent.width
                    height: 1
                    color: AppStyle.color.grayDark
                }
                Row {
                    objectName: "volumeRow_" + modelData.id
                    spacing: 20
                    padding: 16
                    Text {
                        id: title
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(implicitWidth, root.maxTitleWidth)
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: AppStyle.font.bodyBase
                        color: AppStyle.color.bright
                        onImplicitWidthChanged: root.titleMeasured(implicitWidth)
                        Component.onCompleted: root.titleMeasured(implicitWidth)
                    }
                    VolumeSlider {
                        objectName: "volumeSlider_" + modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        width: root.rowWidth - 32 - 20 - title.width
                        volume: modelData.volume
                        onVolumeEdited: (value) => root.screenController.setTrackVolume(modelData.id, value)
                    }
                }
            }
        }
    }
}
