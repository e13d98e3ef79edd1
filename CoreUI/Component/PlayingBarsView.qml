import QtQuick
import Melvaron.CoreUI

// Three white bars that bounce while a sample plays. Time moves by a fixed step per
// frame (not by the clock) and only while the bars are on screen.
Item {
    id: root
    property real time: 0
    readonly property real barWidth: 4
    readonly property real barSpacing: 3

    width: 20
    height: 20

    Timer {
        interval: 16
        repeat: true
        running: root.visible
        onTriggered: root.time += PlayingBars.timeStep
    }

    Row {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: root.barSpacing
        Repeater {
            model: PlayingBars.barCount
            delegate: Rectangle {
                required property int index
                anchors.bottom: parent.bottom
                width: root.barWidth
                height: PlayingBars.height(index, root.time)
                color: "white"
            }
        }
    }
}
