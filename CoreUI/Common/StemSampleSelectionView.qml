import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Melvaron.CoreUI

// Choosing one sample for one stem: tag chips narrow a paged list fetched through the
// owner's model, the stem's current sample sits in a section of its own, a tap previews
// a row, and Select hands the chosen sample's id to the owner. An owner that has a
// current sample to show configures the controller itself and passes it in.
Item {
    id: root
    property string stem: "me"
    property QtObject viewModel
    property bool showSelectButton: true
    property bool isLoadingSelection: false
    property StemSampleSelectionController controller: StemSampleSelectionController {
        stem: root.stem
        context: root.viewModel
        isLoadingSelection: root.isLoadingSelection
    }
    signal sampleTapped(string sampleId)
    signal sampleSelected(string sampleId)

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Component.onCompleted: controller.appear()
    Component.onDestruction: controller.disappear()
    onVisibleChanged: visible ? controller.appear() : controller.disappear()

    Connections {
        target: root.controller
        function onSampleTapped(id) { root.sampleTapped(id) }
        function onSampleSelected(id) { root.sampleSelected(id) }
    }

    component SectionHeader: Text {
        leftPadding: 16
        rightPadding: 16
        height: 28
        verticalAlignment: Text.AlignVCenter
        font: AppStyle.font.bodySmall
        color: AppStyle.color.gray
    }

    component PickerRow: SampleRow {
        // The selected row takes no taps; it is the choice already.
        enabled: !isSelected
        opacity: isSelected ? 0.6 : 1.0
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        GenericTagSelectionHStack {
            id: chips
            objectName: "tags"
            Layout.fillWidth: true
            tags: root.controller.tags
            tagBackgroundColor: AppStyle.color.darkMid
            maxSelection: 5
            selectedTags: root.controller.selectedTags
            enabled: !root.controller.areTagsLoading
            onSelectedTagsEdited: function (tags) { root.controller.selectedTags = tags }
            RedactedShimmer { target: chips; isActive: root.controller.areTagsLoading }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 260

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 8
                visible: root.controller.samples.count === 0 && !root.controller.isLoadingSamples
                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    resource: AppImages.system["musicNoteList"]
                    size: 40
                    tint: AppStyle.color.bright
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: AppText.localized("No Samples Found", "サンプルが見つかりません")
                    font: AppStyle.font.titleBase
                    color: AppStyle.color.bright
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.controller.selectedTags.length === 0
                          ? AppText.localized("No samples are available for this stem.", "このステムで使用できるサンプルがありません。")
                          : AppText.localized("Try adjusting your tag selection to find samples.",
                                              "タグの選択を調整して、サンプルを探してみてください。")
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                }
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                visible: !(root.controller.samples.count === 0 && !root.controller.isLoadingSamples)
                opacity: root.controller.isLoadingSamples ? 0.3 : 1.0

                // The stem's current sample, in a section of its own above the browse list.
                Column {
                    id: current
                    Layout.fillWidth: true
                    readonly property bool hasCurrent: root.controller.currentSampleRow.count > 0
                    visible: hasCurrent
                    SectionHeader { text: AppText.localized("Current Sample", "現在のサンプル") }
                    Repeater {
                        model: root.controller.currentSampleRow
                        delegate: PickerRow {
                            x: 16
                            width: current.width - 24
                            title: model.title
                            isPlaying: model.isPlaying
                            isSelected: model.isSelected
                            isPreviewing: model.isPreviewing
                            isLoading: model.isLoading
                            onRowTapped: root.controller.tapCurrentSample()
                        }
                    }
                    SectionHeader {
                        visible: root.controller.samples.count > 0
                        text: AppText.localized("Browse Samples", "サンプルを探す")
                    }
                }

                ListView {
                    id: list
                    objectName: "samples"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    cacheBuffer: 0
                    model: root.controller.samples
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: PickerRow {
                        x: 16
                        width: ListView.view.width - 24
                        title: model.title
                        isPlaying: model.isPlaying
                        isSelected: model.isSelected
                        isPreviewing: model.isPreviewing
                        isLoading: model.isLoading
                        onRowTapped: root.controller.tapRow(index)
                        Component.onCompleted: root.controller.rowShown(index)
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    Layout.topMargin: 8
                    visible: root.controller.isLoadingMoreSamples
                    SmallSpinner { anchors.centerIn: parent; visible: parent.visible }
                }
            }

            LoadingCircle {
                anchors.centerIn: parent
                visible: root.controller.isLoadingSamples
                lineWidth: 4
            }
        }

        AppButton {
            objectName: "select"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            visible: root.showSelectButton
            style: AppButtonStyle.bright
            enabled: root.controller.canSelect
            text: root.isLoadingSelection ? AppText.localized("Loading...", "読み込み中...") : AppText.localized("Select", "選択")
            onClicked: root.controller.select()
            SmallSpinner {
                anchors.verticalCenter: parent.verticalCenter
                x: parent.width / 2 - 60
                visible: root.isLoadingSelection
                size: 16
                color: AppStyle.color.dark
            }
        }
    }
}
