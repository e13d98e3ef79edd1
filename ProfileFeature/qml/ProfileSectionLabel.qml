import QtQuick
import Melvaron.CoreUI

// The small title above a section of the profile.
Text {
    font: AppStyle.font.bodySmall
    color: AppStyle.color.copy
    textFormat: Text.PlainText
    elide: Text.ElideRight
}
