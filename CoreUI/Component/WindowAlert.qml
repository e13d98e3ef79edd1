import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Melvaron.CoreUI

// A modal alert of a screen, centred on the window with the dimming over the whole
// window. It lives on the window's overlay but belongs to `owner`: it is open while
// `shown` and the owner is visible, and goes with the owner when that is destroyed.
// The content draws its own panel and handles its own keys.
Popup {
    id: alert
    property Item owner
    property bool shown: false
    readonly property bool wanted: shown && !!owner && owner.visible

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    background: null

    // A window smaller than the alert (a window manager may give any size): the content is
    // drawn smaller to fit, every button still in reach. The popup itself keeps the fitted
    // size, so that it is placed as any other.
    default property alias alertContent: holder.data
    readonly property real fit: !parent || holder.implicitWidth <= 0 || holder.implicitHeight <= 0 ? 1
        : Math.min(1, (parent.width - 16) / holder.implicitWidth, (parent.height - 16) / holder.implicitHeight)
    contentItem: Item {
        implicitWidth: holder.implicitWidth * alert.fit
        implicitHeight: holder.implicitHeight * alert.fit
        Item {
            id: holder
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            width: implicitWidth
            height: implicitHeight
            scale: alert.fit
            transformOrigin: Item.TopLeft
        }
    }
    T.Overlay.modal: Rectangle {
        objectName: alert.objectName + "Dim"
        color: "#99000000"
    }

    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
}
