import QtQuick
import Melvaron.CoreUI

// One genre tile in one of three looks: normal, selected (caption, accent border, tint
// and shadow) and unavailable (darkened, with the badge and the conflict message).
Item {
    id: root
    property string title
    property url image
    property bool isSelected: false
    property bool isDisabled: false
    property string conflictMessage
    readonly property real radius: 16
    readonly property var gradientColors: AppStyle.gradient.main

    implicitHeight: width / 0.92

    // The soft accent shadow below a selected tile.
    Rectangle {
        visible: root.isSelected
        x: 0; y: 4; width: parent.width; height: parent.height
        radius: root.radius
        color: Qt.rgba(AppStyle.color.primary.r, AppStyle.color.primary.g, AppStyle.color.primary.b, 0.18)
    }

    Rectangle {
        id: clip
        anchors.fill: parent
        radius: root.radius
        color: AppStyle.color.darkMid

        // The picture, scaled to fill and cut to the tile's rounded shape (Qt Quick 6.4
        // has no mask effect of its own), painted afresh at every size.
        RoundedImage {
            id: picture
            objectName: "cardImage"
            anchors.fill: parent
            source: root.image
            radius: root.radius
        }

        // Title block on a darkening gradient at the bottom.
        Rectangle {
            anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
            height: titleColumn.implicitHeight + 32
            radius: root.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.82) }
            }
            Column {
                id: titleColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 6
                Text {
                    objectName: "selectedCaption"
                    visible: root.isSelected
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: AppText.localized("Selected", "選択中")
                    font: AppStyle.font.bodySmall
                    color: Qt.rgba(AppStyle.color.bright.r, AppStyle.color.bright.g, AppStyle.color.bright.b, 0.8)
                }
                Text {
                    objectName: "cardTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.title
                    textFormat: Text.PlainText
                    font: AppStyle.font.titleMedium
                    color: AppStyle.color.bright
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
        }

        // State tint.
        Rectangle {
            anchors.fill: parent
            visible: root.isDisabled || root.isSelected
            radius: root.radius
            color: root.isDisabled ? Qt.rgba(0, 0, 0, 0.64) : "transparent"
            opacity: root.isDisabled ? 1 : 0.16
            gradient: root.isDisabled ? null : accent
        }

        // Unavailable badge, 20 points clear of the tile's sides.
        Rectangle {
            objectName: "unavailableBadge"
            visible: root.isDisabled
            anchors.centerIn: parent
            readonly property real textWidth: Math.max(0, root.width - 40 - 32)
            width: Math.min(textWidth, Math.ceil(Math.max(labelMetrics.advanceWidth,
                                                          badgeMessage.visible ? messageMetrics.advanceWidth : 0))) + 32
            TextMetrics { id: labelMetrics; font: badgeLabel.font; text: badgeLabel.text }
            TextMetrics { id: messageMetrics; font: badgeMessage.font; text: badgeMessage.text }
            height: badgeLabel.height + (badgeMessage.visible ? 4 + badgeMessage.height : 0) + 20
            radius: root.radius
            color: AppStyle.color.warningTransparent
            border.width: 0.25
            border.color: AppStyle.color.warning
            Text {
                id: badgeLabel
                x: 16; y: 10
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                text: AppText.localized("Unavailable", "使用不可")
                font: AppStyle.font.bodyBase
                color: AppStyle.color.warning
            }
            Text {
                id: badgeMessage
                objectName: "conflictMessage"
                visible: root.conflictMessage.length > 0
                x: 16; y: badgeLabel.y + badgeLabel.height + 4
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.conflictMessage
                textFormat: Text.PlainText
                font: AppStyle.font.bodySmall
                color: AppStyle.color.warning
            }
        }

        // Bottom darkening of a selected tile.
        Rectangle {
            anchors.fill: parent
            visible: root.isSelected
            radius: root.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.18) }
            }
        }
    }

    Gradient {
        id: accent
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root.gradientColors.length > 0 ? root.gradientColors[0] : AppStyle.color.primary }
        GradientStop { position: 1; color: root.gradientColors.length > 1 ? root.gradientColors[root.gradientColors.length - 1] : AppStyle.color.primary }
    }

    // Border: accent on a selected tile, faint on an unavailable one.
    Rectangle {
        objectName: "cardBorder"
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.isSelected ? 2 : 1
        border.color: root.isDisabled ? Qt.rgba(AppStyle.color.secondaryStroke.r, AppStyle.color.secondaryStroke.g,
                                                AppStyle.color.secondaryStroke.b, 0.3)
                    : root.isSelected ? (root.gradientColors.length > 0 ? root.gradientColors[0] : AppStyle.color.primary)
                    : AppStyle.color.secondaryStroke
    }
}
