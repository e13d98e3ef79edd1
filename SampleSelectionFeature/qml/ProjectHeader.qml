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
    Text {
        objectName: "projectName"
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.projectName
        textFormat: Text.PlainText
        font: AppStyle.font.bodySmall
        color: AppStyle.color.bright
        elide: Text.ElideRight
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
