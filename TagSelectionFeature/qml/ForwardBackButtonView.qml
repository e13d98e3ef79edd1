import QtQuick
import Melvaron.CoreUI

// A back and a forward button at the two ends of a row.
Item {
    id: root
    property string forwardTitle
    property string backTitle
    property bool canGoForward: false
    property bool canGoBack: false
    signal forward()
    signal back()
    implicitHeight: Math.max(backLabel.implicitHeight, forwardLabel.implicitHeight) + 8

    readonly property color baseColor: AppStyle.color.grayDark
    function tone(enabled) { return enabled ? baseColor : Qt.rgba(baseColor.r, baseColor.g, baseColor.b, 0.4) }

    Text {
        id: backLabel
        objectName: "backButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: "←  " + (root.backTitle.length > 0 ? root.backTitle : AppText.localized("Back", "戻る"))
        textFormat: Text.PlainText
        font: AppStyle.font.bodyMedium
        color: root.tone(root.canGoBack)
        Accessible.role: Accessible.Button
        Accessible.name: text
        TapHandler { enabled: root.canGoBack; onTapped: root.back() }
        KeyControl {
            anchors.margins: -4
            enabled: root.canGoBack
            onActivated: root.back()
        }
    }
    Text {
        id: forwardLabel
        objectName: "forwardButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: (root.forwardTitle.length > 0 ? root.forwardTitle : AppText.localized("Next", "次へ")) + "  →"
        textFormat: Text.PlainText
        font: AppStyle.font.bodyMedium
        color: root.tone(root.canGoForward)
        Accessible.role: Accessible.Button
        Accessible.name: text
        TapHandler { enabled: root.canGoForward; onTapped: root.forward() }
        KeyControl {
            anchors.margins: -4
            enabled: root.canGoForward
            onActivated: root.forward()
        }
    }
}
