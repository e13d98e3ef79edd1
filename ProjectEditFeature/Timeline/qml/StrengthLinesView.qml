import QtQuick
import Melvaron.CoreUI

// The strength mark of a block: 0 to 3 short bars stacked, 2 points apart.
Column {
    property int marks: 0
    spacing: 2
    Repeater {
        model: parent.marks
        Rectangle {
            width: 16
            height: 2
            radius: 1
            color: AppStyle.color.darkMid
        }
    }
}
