import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// One button of the download options: an optional icon before the title, styled by an
// AppButtonStyle, or, without a style, a plain label (bright, gray when disabled). The
// busy form shows the spinner with "Downloading..." and takes no clicks. A detail (what
// the download costs) goes on a smaller second line under the title.
AbstractButton {
    id: control
    property string title
    // "download" for the download icon; empty for none.
    property string iconName
    property var style
    property bool busy: false
    property string detail

    implicitWidth: 300
    implicitHeight: style ? style.height : label.implicitHeight + 16
    enabled: true
    opacity: style && !enabled && !busy ? 0.5 : 1
    // The busy button stays at full opacity and ignores the pointer.
    hoverEnabled: !busy
    focusPolicy: Qt.TabFocus

    FocusRing {}

    readonly property color textColor: style ? style.foregroundColor : (enabled ? AppStyle.color.bright : AppStyle.color.gray)

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8
            MonotoneLoadingCircle {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.busy
                lineWidth: 2
                duration: 1
            }
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !control.busy && control.iconName === "download"
                resource: AppImages.iconsCommon.download
                size: 16
                tint: control.textColor
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: label
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: control.busy ? AppText.localized("Downloading...", "ダウンロード中...") : control.title
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyBase
                    color: control.textColor
                }
                Text {
                    objectName: "detail"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !control.busy && control.detail !== ""
                    text: control.detail
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodySmall
                    color: control.textColor
                    opacity: 0.75
                }
            }
        }
    }

    background: Rectangle {
        visible: !!control.style
        radius: 8
        color: control.style ? (control.down ? control.style.backgroundColorOnPress : control.style.backgroundColor) : "transparent"
    }
}
