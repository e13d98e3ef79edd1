import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A dialog button. With a style it is an AppButton (icon after the title); without one
// it is a plain full-width text button and shows no icon.
Item {
    id: root
    property string title
    property var icon
    property var style: null
    property var action: null
    signal clicked()

    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    implicitWidth: 240

    function activate() {
        clicked()
        if (action)
            action()
    }

    Loader {
        id: loader
        width: parent.width
        sourceComponent: root.style ? styled : plain
    }
    Component {
        id: styled
        AppButton {
            width: root.width
            text: root.title
            style: root.style
            iconResource: root.icon
            onClicked: root.activate()
        }
    }
    Component {
        id: plain
        AbstractButton {
            width: root.width
            implicitHeight: label.implicitHeight + 20
            onClicked: root.activate()
            focusPolicy: Qt.TabFocus
            FocusRing {}
            background: Rectangle { color: parent.down ? Qt.rgba(1, 1, 1, 0.05) : "transparent"; radius: 8 }
            contentItem: Text {
                id: label
                text: root.title
                font: AppStyle.font.bodyBase
                color: AppStyle.color.bright
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                leftPadding: 8
                rightPadding: 8
            }
        }
    }
}
