import QtQuick
import Melvaron.CoreUI

// The main gradient along one edge, fading out towards the middle of the area.
Item {
    property bool mirrored: false

    Rectangle {
        anchors.fill: parent
        opacity: 0.15
        gradient: Gradient {
            GradientStop { position: 0.0; color: AppStyle.gradient.main[0] }
            GradientStop { position: 0.25; color: AppStyle.gradient.main[1] }
            GradientStop { position: 0.5; color: AppStyle.gradient.main[2] }
            GradientStop { position: 0.75; color: AppStyle.gradient.main[3] }
            GradientStop { position: 1.0; color: AppStyle.gradient.main[4] }
        }
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: mirrored ? AppStyle.color.dark : "transparent" }
            GradientStop { position: 1.0; color: mirrored ? "transparent" : AppStyle.color.dark }
        }
    }
}
