import QtQuick
import Melvaron.CoreUI

// The project's name over its chord progression as heard in the project's key.
Column {
    id: root
    objectName: "projectHeader"
    property string projectName
    property string chordLine
    spacing: 4
    padding: 16
    ElidedTitle {
        objectName: "projectName"
        anchors.horizontalCenter: parent.horizontalCenter
        maximumWidth: root.width - root.leftPadding - root.rightPadding
        text: root.projectName
    }
    Text {
        objectName: "chordLine"
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.chordLine
        textFormat: Text.PlainText
        font: AppStyle.font.bodySmall
        color: AppStyle.color.gray
    }
}
