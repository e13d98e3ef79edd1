import QtQuick

// Pulses `target` between full and 0.3 opacity (0.6 s each way) while `isActive`.
QtObject {
    id: root
    property Item target
    property bool isActive: false

    readonly property real dimmedOpacity: 0.3
    readonly property int halfCycle: 600

    property SequentialAnimation pulse: SequentialAnimation {
        loops: Animation.Infinite
        running: root.isActive && root.target !== null
        NumberAnimation { target: root.target; property: "opacity"; to: 1.0; duration: root.halfCycle; easing.type: Easing.InOutQuad }
        PauseAnimation { duration: 0 }
        NumberAnimation { target: root.target; property: "opacity"; to: root.dimmedOpacity; duration: root.halfCycle; easing.type: Easing.InOutQuad }
    }
    property NumberAnimation settle: NumberAnimation {
        target: root.target; property: "opacity"; to: 1.0; duration: 200; easing.type: Easing.InOutQuad
    }
    onIsActiveChanged: if (!isActive) settle.restart()
}
