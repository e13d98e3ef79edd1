import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Melvaron.CoreUI

// Finding samples for one stem: a prompt card (prompt, tag suggestions, clear and search)
// above the stem's suggested samples, paged as they scroll into view, or the results of
// the stem's last prompt search. A tap previews and selects a row; Select hands the
// chosen sample's id to the owner. All lists live in the owner's model (`viewModel`).
Item {
    id: root
    property string stem: "me"
    property QtObject viewModel
    property bool showSelectButton: false
    property bool isLoadingSelection: false
    property PromptSampleSearchController controller: PromptSampleSearchController {
        stem: root.stem
        context: root.viewModel
        isLoadingSelection: root.isLoadingSelection
    }
    property bool isPromptFocused: false
    signal sampleSelected(string sampleId)
    // A sheet that shows this view calls it on opening, so typing goes to the prompt.
    function focusPrompt() { prompt.takeFocus() }

    readonly property real resultsHeight: showSelectButton ? 316 : 260

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Connections {
        target: root.controller
        function onSampleSelected(id) { root.sampleSelected(id) }
        function onPromptFocusReleased() { root.isPromptFocused = false }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        // The prompt card.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: card.implicitHeight + 32
            radius: 8
            color: AppStyle.color.darkMid
            border.width: 1
            border.color: AppStyle.color.secondaryStroke

            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 16
                spacing: 0

                PromptTextField {
                    id: prompt
                    objectName: "prompt"
                    Layout.fillWidth: true
                    text: root.controller.promptText
                    isFocused: root.isPromptFocused
                    placeholder: AppText.localized("Describe your sound", "どんな音が欲しい？")
                    highlightTerms: root.controller.highlightTerms
                    axis: Qt.Vertical
                    showBorder: false
                    horizontalPadding: 0
                    onTextEdited: function (t) { root.controller.promptText = t }
                    onFocusEdited: function (focused) { root.isPromptFocused = focused }
                    onSubmitted: root.controller.submit()
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        clip: true
                        Flickable {
                            anchors.fill: parent
                            contentWidth: chips.width
                            flickableDirection: Flickable.HorizontalFlick
                            boundsBehavior: Flickable.StopAtBounds
                            Row {
                                id: chips
                                spacing: 8
                                Repeater {
                                    model: root.controller.suggestionTags
                                    delegate: AbstractButton {
                                        required property string modelData
                                        objectName: "suggestion_" + modelData
                                        height: 36
                                        width: chipLabel.implicitWidth + 32
                                        onClicked: root.controller.addTag(modelData)
                                        focusPolicy: Qt.TabFocus
                                        FocusRing { radius: 18 }
                                        background: Rectangle { radius: 18; color: AppStyle.color.dark }
                                        contentItem: Text {
                                            id: chipLabel
                                            text: parent.modelData
                                            textFormat: Text.PlainText
                                            font: AppStyle.font.bodySmall
                                            color: AppStyle.color.bright
                                            horizontalAlignment: Text.AlignHCenter
                                            verticalAlignment: Text.AlignVCenter
                                        }
                                    }
                                }
                            }
                        }
                        // The chips fade out under the buttons.
                        Rectangle {
                            anchors.right: parent.right
                            width: 24
                            height: parent.height
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: "transparent" }
                                GradientStop { position: 1; color: AppStyle.color.darkMid }
                            }
                        }
                    }

                    AbstractButton {
                        objectName: "clear"
                        visible: root.controller.canClear
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        onClicked: root.controller.clear()
                        focusPolicy: Qt.TabFocus
                        FocusRing { radius: 18 }
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                resource: AppImages.system["xmarkCircleFill"]
                                size: 20
                                tint: AppStyle.color.gray
                            }
                        }
                        background: null
                    }

                    AbstractButton {
                        objectName: "search"
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        enabled: root.controller.canSearch
                        opacity: root.controller.promptIsBlank ? 0.4 : 1.0
                        onClicked: root.controller.submit()
                        focusPolicy: Qt.TabFocus
                        FocusRing { radius: 18 }
                        background: Rectangle { radius: 18; color: AppStyle.color.bright }
                        contentItem: Item {
                            SmallSpinner {
                                anchors.centerIn: parent
                                visible: root.controller.isSearching
                                size: 16
                                color: AppStyle.color.dark
                            }
                            AppIcon {
                                anchors.centerIn: parent
                                visible: !root.controller.isSearching
                                resource: AppImages.system["arrowUp"]
                                size: 16
                                tint: AppStyle.color.dark
                            }
                        }
                    }
                }
            }
        }

        // The results area: loading, the list, or the empty state.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: root.resultsHeight
            Layout.bottomMargin: root.showSelectButton ? 16 : 0

            LoadingCircle {
                anchors.centerIn: parent
                visible: root.controller.resultsState === PromptSampleSearchController.Loading
                lineWidth: 4
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 8
                visible: root.controller.resultsState === PromptSampleSearchController.Empty
                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    resource: AppImages.system["musicNoteList"]
                    size: 40
                    tint: AppStyle.color.bright
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: AppText.localized("Describe your sound", "どんな音が欲しい？")
                    font: AppStyle.font.titleBase
                    color: AppStyle.color.bright
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: AppText.localized("Type a prompt and tap the arrow to search for samples.",
                                            "プロンプトを入力して矢印をタップしてサンプルを検索してください。")
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                }
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 0
                visible: root.controller.resultsState === PromptSampleSearchController.List

                Text {
                    objectName: "resultsHeader"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 8
                    visible: text.length > 0
                    text: root.controller.resultsHeader
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.gray
                    elide: Text.ElideRight
                }

                ListView {
                    id: list
                    objectName: "results"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    // Delegates are made only when they come into view, which is what asks for more.
                    cacheBuffer: 0
                    model: root.controller.samples
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: SampleRow {
                        width: ListView.view.width
                        title: model.title
                        isPlaying: model.isPlaying
                        isSelected: model.isSelected
                        isPreviewing: model.isPreviewing
                        isLoading: model.isLoading
                        onRowTapped: root.controller.tapRow(index)
                        Component.onCompleted: root.controller.rowShown(index)
                    }
                    footer: Item {
                        width: ListView.view.width
                        height: root.controller.showsLoadingMoreRow ? 44 : 0
                        SmallSpinner {
                            anchors.centerIn: parent
                            visible: root.controller.showsLoadingMoreRow
                        }
                    }
                }

                AppButton {
                    objectName: "select"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: root.showSelectButton
                    style: AppButtonStyle.bright
                    enabled: root.controller.canSelect
                    text: root.isLoadingSelection ? AppText.localized("Loading...", "読み込み中...")
                                                  : AppText.localized("Select", "選択")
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
    }
}
