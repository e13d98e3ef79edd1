import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Melvaron.CoreUI

Window {
    id: window
    width: 1600
    height: 1000
    visible: true
    color: AppStyle.color.dark
    title: "CoreUI gallery"

    component Section: Column {
        property string heading
        width: 500
        spacing: 10
        Text { text: parent.heading; font: AppStyle.font.titleBase; color: AppStyle.color.copy }
    }
    component Caption: Text { font: AppStyle.font.bodySmall; color: AppStyle.color.gray }

    Flickable {
        anchors.fill: parent
        contentHeight: page.height + 48
        Column {
            id: page
            x: 24
            y: 20
            spacing: 16

            Row {
                spacing: 16
                AppIcon { resource: AppImages.iconsCommon.logo; tinted: false; size: 40 }
                Text {
                    text: AppText.localized("Melvaron UI kit — English", "Melvaron UIキット — 日本語")
                    font: AppStyle.font.titleXLarge
                    color: AppStyle.color.bright
                }
            }

            Row {
                spacing: 24

                // Column 1: tokens and resources
                Column {
                    spacing: 18
                    width: 500
                    Section {
                        heading: AppText.localized("Colours", "カラー")
                        Flow {
                            width: 500
                            spacing: 4
                            Repeater {
                                model: ["chords1","chords2","bass1","bass2","bright","brightHover","copy","dark","darkHover","darkMid","drum1","drum2","error","errorTransparent","gray","grayDark","high","melody1","melody2","mixerHover","mixerVarianceDeep","mixerVarianceLight","primary","primaryHover","secondary","secondaryHover","secondaryStroke","success","successTransparent","warning","warningTransparent"]
                                delegate: Rectangle {
                                    required property string modelData
                                    width: 58; height: 34; radius: 6
                                    color: AppStyle.color[modelData]
                                    border.width: 1; border.color: AppStyle.color.secondaryStroke
                                    Text {
                                        anchors.fill: parent; anchors.margins: 2
                                        text: parent.modelData
                                        font: AppStyle.systemFont(8, Font.Medium)
                                        color: parent.modelData === "bright" || parent.modelData === "brightHover" || parent.modelData === "secondary" || parent.modelData === "secondaryHover" || parent.modelData === "bass1" || parent.modelData === "melody1" || parent.modelData === "warning" || parent.modelData === "success" ? "#000" : "#fff"
                                        wrapMode: Text.WrapAnywhere
                                        verticalAlignment: Text.AlignBottom
                                    }
                                }
                            }
                        }
                        Rectangle {
                            width: 500; height: 14; radius: 7
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: AppStyle.gradient.main[0] }
                                GradientStop { position: 0.25; color: AppStyle.gradient.main[1] }
                                GradientStop { position: 0.5; color: AppStyle.gradient.main[2] }
                                GradientStop { position: 0.75; color: AppStyle.gradient.main[3] }
                                GradientStop { position: 1; color: AppStyle.gradient.main[4] }
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Fonts", "フォント")
                        Repeater {
                            model: ["titleXLarge","titleLarge","titleMedium","titleBase","bodyLarge","bodyMedium","bodyBase","bodySmall"]
                            delegate: Text {
                                required property string modelData
                                text: modelData + " " + AppText.localized("Make a song", "曲を作ろう")
                                font: AppStyle.font[modelData]
                                color: AppStyle.color.bright
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Icons", "アイコン")
                        Flow {
                            width: 500
                            spacing: 8
                            Repeater {
                                model: AppImages.iconsMenu.keys().length
                                    ? [].concat(AppImages.iconsMenu.keys().map(function (k) { return AppImages.iconsMenu[k] }),
                                                AppImages.iconsTab.keys().map(function (k) { return AppImages.iconsTab[k] }),
                                                AppImages.iconsCommon.keys().map(function (k) { return AppImages.iconsCommon[k] }),
                                                [AppImages.record])
                                    : []
                                delegate: Rectangle {
                                    required property var modelData
                                    width: 34; height: 34; radius: 8
                                    color: AppStyle.color.darkHover
                                    AppIcon {
                                        anchors.centerIn: parent
                                        resource: parent.modelData
                                        size: 22
                                        tinted: parent.modelData.resource !== "Icons/common/Logo"
                                        tint: AppStyle.color.bright
                                    }
                                }
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Genre cards", "ジャンルカード")
                        Flow {
                            width: 500
                            spacing: 6
                            Repeater {
                                model: Genres.genreOrder
                                delegate: Item {
                                    required property string modelData
                                    width: 120; height: 75
                                    Image {
                                        id: card
                                        anchors.fill: parent
                                        source: AppImages.url(Genres.cardImage(parent.modelData))
                                        sourceSize: Qt.size(240, 150)
                                        visible: false
                                    }
                                    Rectangle {
                                        anchors.fill: parent; radius: 10; clip: true; color: "transparent"
                                        Image { anchors.fill: parent; source: card.source; sourceSize: card.sourceSize }
                                    }
                                    Text {
                                        x: 8; anchors.bottom: parent.bottom; anchors.bottomMargin: 6
                                        text: Genres.displayName(parent.modelData)
                                        font: AppStyle.font.bodySmall
                                        color: AppStyle.color.bright
                                    }
                                }
                            }
                        }
                        Row {
                            spacing: 6
                            Repeater {
                                model: ["velvet","prism","haze","grit","neon","orbit"]
                                delegate: AppIcon {
                                    required property string modelData
                                    resource: AppImages.effects[modelData]; tinted: false; size: 56
                                }
                            }
                            AppIcon { resource: AppImages.images.noProjectImages; tinted: false; width: 96; height: 72 }
                        }
                    }
                }

                // Column 2: controls
                Column {
                    spacing: 18
                    width: 500
                    Section {
                        heading: AppText.localized("Buttons", "ボタン")
                        Rectangle {
                            width: 500; height: buttonGrid.height + 16; radius: 12
                            color: AppStyle.color.darkMid
                        Grid {
                            id: buttonGrid
                            x: 8; y: 8
                            columns: 3
                            spacing: 8
                            Repeater {
                                model: ["bright","dark","error","primary","secondary"]
                                delegate: AppButton {
                                    required property string modelData
                                    width: 160
                                    text: modelData
                                    style: AppButtonStyle[modelData]
                                }
                            }
                            AppButton { width: 156; text: AppText.localized("Pressed", "押下中"); style: AppButtonStyle.primary; down: true }
                            AppButton { width: 156; text: AppText.localized("Disabled", "無効"); style: AppButtonStyle.bright; enabled: false }
                            AppButton { width: 156; text: AppText.localized("Height 40", "高さ40"); style: AppButtonStyle.withHeight(AppButtonStyle.primary, 40) }
                            AppButton { width: 156; text: AppText.localized("A label far too long for its slab", "ボタンに収まらないとても長いラベルです"); style: AppButtonStyle.dark }
                        }
                        }
                        Row {
                            spacing: 8
                            MenuModalButton { width: 240; type: MenuModalButton.Light; text: AppText.localized("Menu light", "メニュー（明）"); iconResource: AppImages.iconsCommon.add }
                            MenuModalButton { width: 240; type: MenuModalButton.Dark; text: AppText.localized("Menu dark", "メニュー（暗）"); iconResource: AppImages.iconsCommon.music }
                        }
                    }
                    Section {
                        heading: AppText.localized("Loading", "読み込み")
                        Row {
                            spacing: 20
                            LoadingCircle { lineWidth: 4 }
                            Rectangle {
                                width: 180; height: 64; radius: 8; color: AppStyle.color.darkMid
                                Text { anchors.centerIn: parent; text: AppText.localized("Content", "コンテンツ"); font: AppStyle.font.bodyBase; color: AppStyle.color.bright }
                                LoadingIndicator { isLoading: true; delay: 0 }
                            }
                            Rectangle {
                                id: shimmering
                                width: 180; height: 40; radius: 6; color: AppStyle.color.grayDark
                                anchors.verticalCenter: parent.verticalCenter
                                RedactedShimmer { target: shimmering; isActive: true }
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Sheet menu and divided stack", "シートメニューと区切りスタック")
                        Row {
                            spacing: 12
                            Rectangle {
                                width: 250; height: menu.height; radius: 12; color: AppStyle.color.darkHover
                                SheetMenu {
                                    id: menu
                                    width: parent.width
                                    title: AppText.localized("Sample", "サンプル")
                                    items: [
                                        item(AppText.localized("Duplicate", "複製"), AppImages.iconsMenu.duplicate, function () {}),
                                        item(AppText.localized("Save", "保存"), AppImages.iconsMenu.save, function () {}),
                                        item(AppText.localized("Delete", "削除"), AppImages.iconsMenu.trash, function () {})
                                    ]
                                }
                            }
                            Column {
                                spacing: 8
                                Row {
                                    spacing: 8
                                    Repeater {
                                        model: [RoundedCorner.AllCorners, RoundedCorner.TopLeft | RoundedCorner.TopRight, RoundedCorner.TopLeft | RoundedCorner.BottomRight, 0]
                                        delegate: RoundedCorner {
                                            required property int modelData
                                            width: 52; height: 40; radius: 14; corners: modelData
                                            color: AppStyle.color.primary
                                        }
                                    }
                                }
                                Caption { text: "RoundedCorner: all, top, diagonal, none" }
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Steppers", "ステッパー")
                        MacPlusMinusStepper { width: 300; label: AppText.localized("At lower bound", "下限"); value: 0; lowerBound: 0; upperBound: 5 }
                        MacPlusMinusStepper { width: 300; label: AppText.localized("In range", "範囲内"); value: 3; lowerBound: 0; upperBound: 5 }
                        CustomStepper { id: custom; width: 300; label: AppText.localized("Bars ", "小節 ") + value; value: 4; lowerBound: 1; upperBound: 8; onWritten: function (v) { value = v } }
                        CustomStepper { width: 300; label: AppText.localized("At upper bound", "上限"); value: 8; lowerBound: 1; upperBound: 8 }
                    }
                    Section {
                        heading: AppText.localized("Tempo and key sheets", "テンポとキーのシート")
                        Row {
                            spacing: 12
                            Rectangle {
                                width: 244; height: keySheet.height + 32; radius: 12; color: AppStyle.color.darkHover
                                BPMSelectionSheet { id: bpmSheet; y: 16; width: 244; context: galleryModel }
                            }
                            Rectangle {
                                width: 244; height: keySheet.height + 32; radius: 12; color: AppStyle.color.darkHover
                                KeySelectionSheet { id: keySheet; y: 16; width: 244; context: galleryKeyModel }
                            }
                        }
                    }
                    Section {
                        heading: AppText.localized("Sheet container", "シートコンテナ")
                        Rectangle {
                            width: 500; height: 300; radius: 12; clip: true
                            color: AppStyle.color.dark
                            border.width: 1; border.color: AppStyle.color.secondaryStroke
                            Image {
                                anchors.fill: parent
                                source: AppImages.url(AppImages.images.songEditorBackground)
                                sourceSize: Qt.size(500, 300)
                            }
                            Rectangle {
                                id: toolbar
                                anchors.bottom: parent.bottom
                                width: parent.width; height: 56; color: AppStyle.color.darkMid
                                Row {
                                    anchors.centerIn: parent; spacing: 24
                                    AppIcon { resource: AppImages.iconsCommon.skipPrevSolid; size: 24 }
                                    AppIcon { resource: AppImages.iconsCommon.playSolid; size: 24 }
                                    AppIcon { resource: AppImages.iconsCommon.effect; size: 24 }
                                }
                            }
                            CustomSheetView {
                                toolbarHeight: toolbar.height
                                SheetMenu {
                                    width: 500
                                    items: [
                                        item(AppText.localized("Replace sample", "サンプルを差し替え"), AppImages.iconsMenu.sampleMenu, function () {}),
                                        item(AppText.localized("Cut", "カット"), AppImages.iconsCommon.cut, function () {})
                                    ]
                                }
                            }
                        }
                    }
                }

                // Column 3: feedback
                Column {
                    spacing: 18
                    width: 500
                    Section {
                        heading: AppText.localized("Toasts", "トースト")
                        ToastView { toastStyle: ToastManager.Success; text: AppText.localized("Project saved.", "プロジェクトを保存しました。") }
                        ToastView { toastStyle: ToastManager.Warning; text: AppText.localized("You can pick up to 5 genres.", "ジャンルは5つまで選べます。") }
                        ToastView { toastStyle: ToastManager.Error; text: AppText.localized("The file could not be saved.", "ファイルを保存できませんでした。") }
                    }
                    Section {
                        heading: AppText.localized("Segmented picker and tags", "セグメントとタグ")
                        AppSegmentedPicker {
                            width: 480
                            items: ["chords", "drums", "bass", "melody"]
                            selection: "drums"
                            titleOf: function (s) { return ({ chords: AppText.localized("Chords", "コード"), drums: AppText.localized("Drums", "ドラム"), bass: AppText.localized("Bass", "ベース"), melody: AppText.localized("Melody", "メロディ") })[s] }
                        }
                        GenericTagSelectionHStack {
                            width: 500
                            tags: ["Lo-fi", "Jazz", "City Pop", "Hip-Hop", "Ambient", "Funk", "House"]
                            selectedTags: ["Jazz", "City Pop"]
                            maxSelection: 5
                        }
                    }
                    Row {
                        spacing: 16
                        Section {
                            width: 240
                            heading: AppText.localized("Dialog", "ダイアログ")
                            AppDialog {
                                id: dialog
                                width: 240
                                title: AppText.localized("Save changes?", "変更を保存しますか？")
                                message: AppText.localized("Your edits will be lost.", "編集内容は失われます。")
                                buttons: [
                                    { title: AppText.localized("Save", "保存"), icon: AppImages.iconsMenu.save, style: AppButtonStyle.primary, action: function () {} },
                                    { title: AppText.localized("Discard", "破棄"), style: AppButtonStyle.error, action: function () {} },
                                    dialog.cancelButton(function () {})
                                ]
                            }
                        }
                        Section {
                            width: 244
                            heading: AppText.localized("New stem", "新しいステム")
                            NewStemMenuModal { width: 244 }
                        }
                    }
                    Section {
                        heading: AppText.localized("Error dialog", "エラーダイアログ")
                        ErrorDialog { width: 440 }
                    }
                }
            }
        }
    }

    // A sheet over a panel, with the owner's toolbar strip left free.
    Rectangle {
        id: sheetHost
        x: 24 + 500 + 24
        y: window.height - 200
        width: 500
        height: 0
        visible: false
    }

    ToastScreen {}
    SavePanelHost {}
}
