import QtQuick
import Melvaron.CoreUI

// Two ways of starting a new stem. A click reports the kind (NewStemMenuModalButtonType
// raw value: 0 add, 1 recording); the menu neither closes nor remembers.
Column {
    id: root
    signal tapped(int kind)
    spacing: 8
    leftPadding: 16
    rightPadding: 16

    Repeater {
        // Its titles follow the language.
        model: NewStemMenuModel.rows
        delegate: MenuModalButton {
            required property var modelData
            width: root.width - 32
            type: MenuModalButton.Light
            text: modelData.title
            iconResource: modelData.icon
            onClicked: root.tapped(modelData.rawValue)
        }
    }
}
