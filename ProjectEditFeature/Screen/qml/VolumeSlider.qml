import QtQuick
import Melvaron.CoreUI

// A horizontal volume slider with its icon. It keeps its own value from its initial
// `volume`: a drag moves it by the drag's distance over the bar's width from where it
// was when the drag began (a press alone changes nothing), held within 0...1. Every new
// value is reported through volumeEdited. A bar without width ignores drags, so no
// non-finite value can come out of it.
Row {
    id: root
    property real volume: 0
    signal volumeEdited(real value)

    property real internalVolume: 0
    property var dragStart: null
    // A press alone already thickens the bar.
    readonly property bool dragging: dragStart !== null || pressPoint.active
    Component.onCompleted: internalVolume = volume

    spacing: 16
    height: 24

    function dragTo(translationX) {
        if (!(bar.width > 0))
            return
        if (dragStart === null)
            dragStart = internalVolume
        var p = translationX / bar.width + dragStart
        if (!isFinite(p))
            return
        p = Math.min(p, 1)
        if (p < 0)
            p = 0
        if (p !== internalVolume) {
            internalVolume = p
            volumeEdited(p)
        }
    }

    AppIcon {
        objectName: "volumeIcon"
        anchors.verticalCenter: parent.verticalCenter
        size: 24
        resource: root.internalVolume === 0 ? AppImages.iconsCommon.soundOff
                : root.internalVolume < 0.25 ? AppImages.iconsCommon.soundMin
                : root.internalVolume < 0.75 ? AppImages.iconsCommon.soundLow
                : AppImages.iconsCommon.soundHigh
    }

    Item {
        id: bar
        objectName: "volumeBar"
        anchors.verticalCenter: parent.verticalCenter
        width: root.width > 0 ? Math.max(0, root.width - 24 - root.spacing) : 160
        height: root.dragging ? 10 : 4
        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        transform: Scale {
            origin.x: bar.width / 2
            xScale: root.dragging ? 1.03 : 1
            Behavior on xScale { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: AppStyle.color.dark
        }
        Rectangle {
            width: bar.width * root.internalVolume
            height: parent.height
            radius: height / 2
            color: AppStyle.color.bright
        }
        // The hit area reaches 10 points beyond the bar on every side.
        Item {
            anchors.fill: parent
            anchors.margins: -10
            PointHandler { id: pressPoint }
            // The arrow keys move the volume by a twentieth.
            KeyControl {
                steps: true
                onStepped: (direction) => {
                    const p = Math.max(0, Math.min(1, Math.round((root.internalVolume + direction * 0.05) * 100) / 100))
                    if (p !== root.internalVolume) {
                        root.internalVolume = p
                        root.volumeEdited(p)
                    }
                }
            }
            DragHandler {
                id: drag
                target: null
                dragThreshold: 0
                xAxis.enabled: true
                yAxis.enabled: false
                onTranslationChanged: root.dragTo(translation.x)
                onActiveChanged: {
                    if (active) root.dragStart = root.internalVolume
                    else root.dragStart = null
                }
            }
        }
    }
}
