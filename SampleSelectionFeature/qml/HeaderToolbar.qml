import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The row at the top of the column: the genre panel and the tempo and key tiles, each
// opening its panel in a popover under it.
Item {
    id: root
    objectName: "headerToolbar"
    property SampleSelectionScreenModel screenModel
    implicitHeight: 96

    component Tile: Item {
        id: tile
        property string value
        property string caption
        property bool open: false
        property alias popupContent: popup.contentItem
        signal clicked()
        signal popupClosed()
        height: parent.height
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: AppStyle.color.dark
            border.width: 1
            border.color: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
        }
        Column {
            anchors.centerIn: parent
            spacing: 4
            Text {
                objectName: "tileValue"
                anchors.horizontalCenter: parent.horizontalCenter
                text: tile.value
                font: AppStyle.font.bodyBase
                color: AppStyle.color.bright
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: tile.caption
                font: AppStyle.font.bodySmall
                color: AppStyle.color.gray
            }
        }
        TapHandler { onTapped: tile.clicked() }
        KeyControl { onActivated: tile.clicked() }
        AppPopover {
            id: popup
            objectName: tile.objectName + "Popover"
            anchorItem: tile
            gap: 4
            arrowVisible: false
            fill: AppStyle.color.darkMid
            borderColor: AppStyle.color.darkHover
            radius: 10
            width: 300
            topPadding: 16
            bottomPadding: 16
            visible: tile.open
            // A press outside or Escape closes it (Escape needs the focus); the screen model hears of it.
            closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
            focus: true
            onClosed: tile.popupClosed()
        }
    }

    Row {
        anchors.fill: parent
        spacing: 8
        Rectangle {
            objectName: "genrePanel"
            width: 96
            height: 96
            radius: 8
            color: AppStyle.color.darkHover
            clip: true
            AppIcon {
                objectName: "genreImage"
                anchors.fill: parent
                visible: !!root.screenModel && !!root.screenModel.genreImage
                resource: root.screenModel ? root.screenModel.genreImage : undefined
                tinted: false
                fillMode: Image.PreserveAspectCrop
            }
        }
        Tile {
            objectName: "tempoTile"
            width: (root.width - 96 - 16) / 2
            value: root.screenModel ? String(root.screenModel.bpm) : ""
            caption: "BPM"
            open: !!root.screenModel && root.screenModel.sheetToPresent === SampleSelectionScreenModel.BpmPopover
            onClicked: root.screenModel.openSheet(SampleSelectionScreenModel.BpmPopover)
            onPopupClosed: if (root.screenModel.sheetToPresent === SampleSelectionScreenModel.BpmPopover) root.screenModel.dismissSheet()
            popupContent: BPMSelectionSheet { objectName: "tempoPanel"; context: root.screenModel }
        }
        Tile {
            objectName: "keyTile"
            width: (root.width - 96 - 16) / 2
            value: root.screenModel ? root.screenModel.keyName : ""
            caption: AppText.localized("Key", "キー")
            open: !!root.screenModel && root.screenModel.sheetToPresent === SampleSelectionScreenModel.KeyPopover
            onClicked: root.screenModel.openSheet(SampleSelectionScreenModel.KeyPopover)
            onPopupClosed: if (root.screenModel.sheetToPresent === SampleSelectionScreenModel.KeyPopover) root.screenModel.dismissSheet()
            popupContent: KeySelectionSheet { objectName: "keyPanel"; context: root.screenModel }
        }
    }
}
