import QtQuick
import QtQuick.Window
import Melvaron.CoreUI

Window {
    id: window
    width: 1600
    height: 1000
    visible: true
    color: AppStyle.color.dark
    title: "CoreUI sample and export widgets"

    component Section: Column {
        property string heading
        width: 500
        spacing: 10
        Text { text: parent.heading; font: AppStyle.font.titleBase; color: AppStyle.color.copy }
    }
    component Panel: Rectangle {
        width: 500
        radius: 12
        color: AppStyle.color.darkHover
    }

    Text {
        x: 24
        y: 20
        text: AppText.localized("Sample and export widgets", "サンプルと書き出しのウィジェット")
        font: AppStyle.font.titleXLarge
        color: AppStyle.color.bright
    }

    Row {
        x: 24
        y: 80
        spacing: 24

        // Column 1: rows, fields, the slider and the download options.
        Column {
            spacing: 18
            width: 500
            Section {
                heading: AppText.localized("Sample rows", "サンプル行")
                Panel {
                    height: rows.height + 16
                    Column {
                        id: rows
                        y: 8
                        width: parent.width
                        SampleRow { width: parent.width; title: "Piano Funk" }
                        SampleRow { width: parent.width; title: "Rhodes Soul 1"; isLoading: true; isPreviewing: true }
                        SampleRow { width: parent.width; title: "Rhodes Soul 2"; isPreviewing: true }
                        SampleRow { width: parent.width; title: "Strings Lo-Fi"; isPlaying: true; isSelected: true }
                        SampleRow {
                            width: parent.width
                            title: "Synth Pad Funk — a long title that does not fit on one line of the row at all"
                            isSelected: true
                        }
                    }
                }
            }
            Section {
                heading: AppText.localized("Prompt field", "プロンプト入力")
                PromptTextField { width: 500; placeholder: AppText.localized("Describe your sound", "どんな音が欲しい？") }
                PromptTextField { width: 500; text: "dreamy lo-fi rhodes with soft vinyl crackle, a little chorus and a slow tempo"; horizontalPadding: 0 }
            }
            Section {
                heading: AppText.localized("Effect slider", "エフェクトスライダー")
                Panel {
                    height: sliders.height + 24
                    Column {
                        id: sliders
                        x: 12; y: 12
                        spacing: 12
                        width: parent.width - 24
                        CustomEffectSlider { width: parent.width; value: 0 }
                        CustomEffectSlider { width: parent.width; value: 0.5 }
                        CustomEffectSlider { width: parent.width; value: 4 }
                    }
                }
            }
            Section {
                heading: AppText.localized("Download options", "ダウンロードオプション")
                Row {
                    spacing: 20
                    DownloadOptionView { width: 240; controller: idleDownloads }
                    DownloadOptionView { width: 240; controller: busyDownloads }
                }
            }
        }

        // Column 2: the prompt sample search.
        Column {
            spacing: 18
            width: 500
            Section {
                heading: AppText.localized("Prompt search: results", "プロンプト検索：結果")
                Panel {
                    height: withResults.height + 32
                    PromptSampleSearchView {
                        id: withResults
                        objectName: "searchWithResults"
                        y: 16
                        width: parent.width
                        stem: "me"
                        viewModel: searchModel
                        showSelectButton: true
                    }
                }
            }
            Section {
                heading: AppText.localized("Prompt search: suggested", "プロンプト検索：おすすめ")
                Panel {
                    height: suggested.height + 32
                    PromptSampleSearchView {
                        id: suggested
                        y: 16
                        width: parent.width
                        stem: "bs"
                        viewModel: suggestedModel
                        showSelectButton: true
                        isLoadingSelection: true
                    }
                }
            }
        }

        // Column 3: the effect panel and the per-stem picker.
        Column {
            spacing: 18
            width: 500
            Section {
                heading: AppText.localized("Effect panel", "エフェクトパネル")
                Panel {
                    height: effects.height + 16
                    EffectSelectionView {
                        id: effects
                        y: 8
                        width: parent.width
                        stem: "me"
                        currentEffectValues: ({ "high_cut": 0.29, "reverb": 0.75 })
                    }
                }
            }
            Section {
                heading: AppText.localized("Per-stem sample picker", "ステムごとのサンプル選択")
                Panel {
                    height: picker.height + 32
                    StemSampleSelectionView {
                        id: picker
                        y: 16
                        width: parent.width
                        controller: pickerController
                        showSelectButton: true
                    }
                }
            }
        }
    }
}
