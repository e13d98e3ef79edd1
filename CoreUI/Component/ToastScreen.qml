import QtQuick
import Melvaron.CoreUI

// The toast column over the main window's content: banners at the top centre, oldest
// first, 16 apart. It takes no input, so clicks reach what lies beneath. Each banner
// leaves two seconds after it appeared, or at once when the overlay goes away.
Item {
    id: root
    property var manager: ToastManager
    readonly property int bannerCount: repeater.count

    anchors.fill: parent
    z: 2000

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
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
                maximumWidth: root.width - 16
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
