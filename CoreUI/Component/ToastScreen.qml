import QtQuick
import Melvaron.CoreUI

// The toast column over the main window's content: banners at the top centre of what the
// window shows of it (a window narrower than the content's minimum cuts the content, never
// a banner), oldest first, 16 apart. It takes no input, so clicks reach what lies beneath. Each banner
// leaves two seconds after it appeared, or at once when the overlay goes away.
Item {
    id: root
    property var manager: ToastManager
    readonly property int bannerCount: repeater.count
    // The width the banners are centred in: the item's, or the window's where that is less.
    readonly property real shownWidth: Window.width > 0 ? Math.min(width, Window.width) : width

    anchors.fill: parent
    z: 2000

    Column {
        id: column
        x: Math.round((root.shownWidth - width) / 2)
        y: 8
        spacing: 16
        move: Transition { NumberAnimation { properties: "y"; duration: 208; easing.type: Easing.InOutQuad } }

        Repeater {
            id: repeater
            model: root.manager
            delegate: ToastView {
                id: banner
                required property string toastId
                // The banner's own property, filled from the role; a new one here would hide it.
                required toastStyle
                required property string toastText
                objectName: "toastBanner"
                anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                maximumWidth: root.shownWidth - 16
                text: toastText
                opacity: 0
                property bool dismissed: false

                function leave() {
                    if (dismissed)
                        return
                    dismissed = true
                    root.manager.dismiss(toastId)
                }
                Component.onCompleted: fadeIn.start()
                Component.onDestruction: leave()
                NumberAnimation { id: fadeIn; target: banner; property: "opacity"; to: 1; duration: 166 }
                SequentialAnimation {
                    id: fadeOut
                    NumberAnimation { target: banner; property: "opacity"; to: 0; duration: 166 }
                    ScriptAction { script: banner.leave() }
                }
                Timer {
                    interval: 2000
                    running: true
                    onTriggered: fadeOut.start()
                }
            }
        }
    }
}
