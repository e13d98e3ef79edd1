import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// One line of a name that may be long: cut in the middle to the room it has, the whole
// name in a tooltip under the pointer when it is cut.
Text {
    id: title
    property real maximumWidth: implicitWidth
    width: Math.min(implicitWidth, Math.max(0, maximumWidth))
    textFormat: Text.PlainText
    elide: Text.ElideMiddle
    maximumLineCount: 1
    font: AppStyle.font.bodySmall
    color: AppStyle.color.bright

    HoverHandler { id: hover }
    ToolTip {
        objectName: title.objectName + "ToolTip"
        visible: hover.hovered && title.truncated
        delay: 500
        text: title.text
        contentItem: Text {
            text: title.text
            textFormat: Text.PlainText
            font: AppStyle.font.bodySmall
            color: AppStyle.color.bright
            wrapMode: Text.WrapAnywhere
        }
        background: Rectangle { radius: 6; color: AppStyle.color.darkHover; border.color: AppStyle.color.secondaryStroke }
        width: Math.min(implicitWidth, 480)
    }
}
