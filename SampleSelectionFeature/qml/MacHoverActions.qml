import QtQuick
import Melvaron.CoreUI

// The six items laid over a hovered row: Mute, Delete, Text-to-beats, Effect,
// Regenerate and the Export drag of the track's rendered file (from the keyboard, Space
// or Enter on Export saves it through the save dialog). An item shows its caption while
// the pointer rests on it, in rows at least 48 points high.
Row {
    id: root
    objectName: "hoverActions"
    property bool isMuted: false
    property bool isDisabled: false
    property url exportReadyURL
    property bool canExport: true
    property real cellHeight: 56
    // Shown over the row (hovered, or the keyboard in the list); fading out, the items
    // take no more clicks.
    property bool shown: true
    signal mute()
    signal deleteTrack()
    signal stemMenu()
    signal effect()
    signal replace()
    signal dragExport()
    signal saveExport()

    enabled: !isDisabled
    height: cellHeight

    component Separator: Rectangle {
        width: 1
        y: 8
        height: root.height - 16
        color: Qt.rgba(AppStyle.color.dark.r, AppStyle.color.dark.g, AppStyle.color.dark.b, 0.15)
    }
    component Item56: Item {
        id: item
        property var resource
        property string caption
        property color tint: AppStyle.color.dark
        property real rotation: 0
        property bool takesKeys: true
        property bool tappable: true
        signal pressed()
        readonly property bool expanded: hover.hovered && root.cellHeight >= 48
        width: 56
        height: root.height
        opacity: enabled ? 1 : 0.4
        Column {
            anchors.centerIn: parent
            spacing: 2
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                resource: item.resource
                size: 20
                tint: item.tint
                rotation: item.rotation
            }
            Text {
                objectName: "caption"
                width: 52
                // Collapsed it takes no room, so the icon alone is centred.
                visible: item.expanded
                opacity: item.expanded ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                text: item.caption
                font.pixelSize: 8
                font.weight: Font.Medium
                color: item.tint
                horizontalAlignment: Text.AlignHCenter
                // At most two lines, as the captions break them; a line too wide shrinks,
                // to half the size at most, before it is cut.
                wrapMode: Text.NoWrap
                maximumLineCount: 2
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 4
                elide: Text.ElideRight
            }
        }
        HoverHandler { id: hover; enabled: root.shown }
        TapHandler { enabled: root.shown && item.tappable; onTapped: item.pressed() }
        KeyControl { enabled: item.takesKeys; onActivated: item.pressed() }
    }

    Separator {}
    Item56 {
        objectName: "hoverMute"
        // Muted or not, the same item: only its colour tells.
        resource: AppImages.iconsCommon.volumeMute
        tint: root.isMuted ? AppStyle.color.error : AppStyle.color.dark
        caption: AppText.localized("Mute", "ミュート")
        onPressed: root.mute()
    }
    Separator {}
    Item56 {
        objectName: "hoverDelete"
        resource: AppImages.iconsCommon.delete
        caption: AppText.localized("Delete", "削除")
        onPressed: root.deleteTrack()
    }
    Separator {}
    Item56 {
        objectName: "hoverPrompt"
        resource: AppImages.iconsCommon.music
        caption: AppText.localized("Text-to-\nbeats", "テキストで\nビート生成")
        onPressed: root.stemMenu()
    }
    Separator {}
    Item56 {
        objectName: "hoverEffect"
        resource: AppImages.iconsCommon.effect
        caption: AppText.localized("Effect", "エフェクト")
        onPressed: root.effect()
    }
    Separator {}
    Item56 {
        id: replaceItem
        objectName: "hoverReplace"
        resource: AppImages.iconsCommon.refresh
        caption: AppText.localized("Regenerate", "再生成")
        onPressed: root.replace()
        // Turns while the track loads, and only while it is seen.
        RotationAnimation on rotation {
            running: root.isDisabled && root.visible && root.shown
            from: 0; to: 360; duration: 500; loops: Animation.Infinite
            onRunningChanged: if (!running) replaceItem.rotation = 0
        }
    }
    Separator {}
    Item56 {
        id: exportItem
        objectName: "hoverExport"
        readonly property bool ready: root.canExport && root.exportReadyURL.toString() !== ""
        // A click does nothing (the mouse drags it); the keys save the file.
        tappable: false
        takesKeys: ready
        onPressed: root.saveExport()
        resource: AppImages.iconsCommon.download
        caption: AppText.localized("Export\n(Drag&Drop)", "エクスポート\n(ドラッグ&ドロップ)")
        enabled: root.canExport
        opacity: root.exportReadyURL.toString() !== "" && enabled ? 1 : 0.4
        DragHandler {
            target: null
            enabled: root.shown && exportItem.ready
            onActiveChanged: if (active) root.dragExport()
        }
    }
}
