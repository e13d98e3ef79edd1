import QtQuick
import Melvaron.CoreUI

// Dims what it covers and shows the spinner while a load runs, but only once the load
// has lasted `delay` seconds, so short loads do not flash. Anchor it over the content.
Item {
    id: root
    property bool isLoading: false
    property real delay: 0
    property bool isShowingIndicator: false
    // False where the user may go on working under the indicator (a save takes edits made meanwhile).
    property bool blocksInput: true

    anchors.fill: parent
    z: 1000
    visible: opacity > 0
    opacity: isShowingIndicator ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    function react() {
        if (isLoading) {
            debounce.interval = Math.max(0, delay * 1000)
            debounce.restart()
        } else {
            debounce.stop()
            isShowingIndicator = false
        }
    }
    onIsLoadingChanged: react()
    Component.onCompleted: react()

    Timer {
        id: debounce
        repeat: false
        onTriggered: root.isShowingIndicator = true
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
    }
    // Swallows clicks while the overlay shows.
    MouseArea {
        anchors.fill: parent
        enabled: root.isShowingIndicator && root.blocksInput
        hoverEnabled: enabled
    }
    LoadingCircle {
        anchors.centerIn: parent
        lineWidth: 4
    }
}
