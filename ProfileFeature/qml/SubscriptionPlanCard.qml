import QtQuick
import Melvaron.CoreUI
import Melvaron.Profile

// The account's plan and, once the service reported them, the downloads of the
// current period and the saved projects, each against its limit.
Item {
    id: root
    property ProfileViewModel viewModel
    readonly property string downloadsText: viewModel ? viewModel.downloadsUsageText : ""
    readonly property string projectsText: viewModel ? viewModel.projectsUsageText : ""
    readonly property int plan: viewModel ? viewModel.plan : PlanTier.Plan.free
    readonly property bool hasDownloads: downloadsText.length > 0
    readonly property bool hasProjects: projectsText.length > 0
    readonly property bool hasUsageRow: hasDownloads || hasProjects
    // Without tiles the card is only as wide as its header.
    property real availableWidth: 400

    width: hasUsageRow ? availableWidth : header.implicitWidth + 32
    implicitHeight: content.implicitHeight + 32

    GlowGradient {
        anchors.fill: parent
        fill: AppStyle.color.darkMid
        radius: 16
        glowColor: Qt.rgba(0.804, 0.663, 0.91, 1)
        blurRadius: 120
        // The 320 by 80 light at the top-left corner, moved 159 left and 65 up.
        glowCentre: Qt.point(160 - 159, 40 - 65)
    }

    Column {
        id: content
        x: 16
        y: 16
        width: root.width - 32
        spacing: 16

        Column {
            id: header
            spacing: 8
            Text {
                text: AppText.localized("Plan", "プラン")
                font: AppStyle.font.bodySmall
                color: AppStyle.color.copy
            }
            Text {
                objectName: "planName"
                text: root.plan === PlanTier.Plan.artistPro ? "Vorl Pro"
                      : root.plan === PlanTier.Plan.artistUnlimited ? "Vorl Unlimited"
                      : AppText.localized("Free", "無料")
                font: AppStyle.font.titleXLarge
                color: AppStyle.color.bright
            }
        }

        Row {
            id: usageRow
            visible: root.hasUsageRow
            width: parent.width
            spacing: 16
            readonly property int tileCount: (root.hasDownloads ? 1 : 0) + (root.hasProjects ? 1 : 0)
            readonly property real tileWidth: tileCount > 0 ? (width - spacing * (tileCount - 1)) / tileCount : 0
            // Both tiles take the height of the taller one.
            readonly property real tileHeight: Math.max(downloads.contentHeight, projects.contentHeight) + 32

            UsageTile {
                id: downloads
                objectName: "downloadsTile"
                visible: root.hasDownloads
                width: usageRow.tileWidth
                height: usageRow.tileHeight
                icon: AppImages.iconsCommon.calendarDownload
                value: root.downloadsText
                label: AppText.localized("downloads this period", "今期のダウンロード")
            }
            UsageTile {
                id: projects
                objectName: "projectsTile"
                visible: root.hasProjects
                width: usageRow.tileWidth
                height: usageRow.tileHeight
                icon: AppImages.iconsCommon.folderMusic
                value: root.projectsText
                label: AppText.localized("projects\n saved", "保存済みプロジェクト")
            }
        }
    }

    component UsageTile: Item {
        id: tile
        property var icon
        property string value
        property string label
        readonly property real contentHeight: tileContent.implicitHeight

        GlowGradient {
            anchors.fill: parent
            fill: AppStyle.color.dark
            radius: 8
            glowColor: Qt.rgba(0.153, 0.545, 0.886, 1)
            blurRadius: 160
            // Bottom-centred, turned 30 degrees counter-clockwise, moved 69 left and 78 up.
            glowCentre: Qt.point(tile.width / 2 - 69, tile.height - 40 - 78)
            glowRotation: -30
        }
        // From the top: the icons and values of both tiles stay in line when one label
        // takes more lines than the other.
        Column {
            id: tileContent
            anchors.top: parent.top
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 32
            spacing: 16
            AppIcon {
                objectName: "tileIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                resource: tile.icon
                size: 24
                tint: AppStyle.color.copy
            }
            Column {
                width: parent.width
                spacing: 4
                Text {
                    objectName: "tileValue"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tile.value
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyLarge
                    color: AppStyle.color.bright
                }
                Text {
                    objectName: "tileLabel"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: tile.label
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.copy
                }
            }
        }
    }
}
