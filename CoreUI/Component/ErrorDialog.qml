import QtQuick
import Melvaron.CoreUI

// The fixed error panel shown in place of content that failed to load. Refresh asks the
// owner to load again (refreshRequested) and is disabled while the owner reports `busy`;
// the owner hides the panel through its own state.
Item {
    id: root
    property bool busy: false
    property var refreshAction: null
    signal refreshRequested()

    implicitWidth: 440
    implicitHeight: column.implicitHeight + 32 + 16

    AppDialogBackground { anchors.fill: parent }

    Column {
        id: column
        x: 16
        y: 32
        width: parent.width - 32
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            resource: AppImages.iconsCommon.warningTriangle
            size: 40
            tint: AppStyle.color.error
        }
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "overline"
            text: AppText.localized("*SAD COMPUTER NOISES*", "エラー")
            font: AppStyle.withLetterSpacing(AppStyle.font.bodyBase, 1.6)
            color: AppStyle.color.error
        }
        Item { width: 1; height: 8 }
        Text {
            width: parent.width
            objectName: "title"
            text: AppText.localized("Oops, something\nwent wrong", "エラーが\n発生しました")
            font: AppStyle.font.titleLarge
            color: AppStyle.color.bright
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 16 }
        Text {
            width: parent.width
            objectName: "message"
            text: AppText.localized("That’s embarrassing.\nRefresh this page or try again later. ",
                                    "お手数ですが、ページを再読み込みするか、\nしばらくしてからもう一度お試しください。")
            font: AppStyle.font.bodyBase
            color: AppStyle.color.copy
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 40 }
        AppButton {
            objectName: "refreshButton"
            width: parent.width
            text: AppText.localized("Refresh", "再読み込み")
            iconResource: AppImages.iconsCommon.refresh
            style: AppButtonStyle.make(AppStyle.color.dark, AppStyle.color.primary, AppStyle.color.primaryHover)
            enabled: !root.busy
            onClicked: {
                root.refreshRequested()
                if (root.refreshAction)
                    root.refreshAction()
            }
        }
    }
}
