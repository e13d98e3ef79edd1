import QtQuick
import Melvaron.CoreUI

// A scrolling row of chips, one per selected genre; clicking a chip drops it.
ListView {
    id: chips
    signal removeRequested(string cardId)
    orientation: ListView.Horizontal
    spacing: 8
    clip: true
    leftMargin: 16
    rightMargin: 16 + 8
    boundsBehavior: Flickable.StopAtBounds
    delegate: Rectangle {
        id: chip
        required property string cardId
        required property string title
        objectName: "chip-" + cardId
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: label.implicitWidth + 32
        height: label.implicitHeight + 16
        radius: 8
        color: Qt.rgba(AppStyle.color.high.r, AppStyle.color.high.g, AppStyle.color.high.b, 0.1)
        Accessible.role: Accessible.Button
        Accessible.name: chip.title
        Text {
            id: label
            anchors.centerIn: parent
            text: chip.title
            textFormat: Text.PlainText
            font: AppStyle.font.bodyLarge
            color: AppStyle.color.high
        }
        TapHandler { onTapped: chips.removeRequested(chip.cardId) }
        KeyControl { onActivated: chips.removeRequested(chip.cardId) }
    }
}
