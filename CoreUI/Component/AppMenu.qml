import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// A drop-down menu in the kit's colours. Its entries are AppMenuItems; a menu built
// from actions gets them through the delegate. A click outside only closes it: modal,
// without dimming, so the click does not reach what lies under the pointer.
Menu {
    id: menu
    padding: 4
    modal: true
    dim: false
    delegate: AppMenuItem {}
    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 36
        radius: 8
        color: AppStyle.color.darkMid
        border.color: AppStyle.color.secondaryStroke
    }
}
