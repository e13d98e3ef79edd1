import QtQuick
import Melvaron.CoreUI

// The dialog panel: a radius-16 rounded fill of darkHover outlined in secondaryStroke.
Rectangle {
    radius: 16
    color: AppStyle.color.darkHover
    border.width: 1
    border.color: AppStyle.color.secondaryStroke
}
