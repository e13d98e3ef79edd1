import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.SampleSelection

// One track row: a flat panel in its stem's colour with the stem and genre labels,
// the shading of the part of the block not yet played, the veil of a muted track and,
// in mixer mode, the volume slider. Pulses with its labels redacted while its audio
// loads; nudges sideways while the tutorial's replace (right) or delete (left) tip
// points at it.
Item {
    id: root
    objectName: "sampleCell"
    property SampleSelectionScreenModel screenModel
    property string trackId
    property color stemColor
    property string stemName
    property string genreLabel
    property real volume: 0
    property bool isMuted: false
    property bool isTrackLoading: false
    readonly property bool loading: isTrackLoading || (!!screenModel && screenModel.isLoading)
    readonly property bool mixer: !!screenModel && screenModel.showVolumeOverlay
    // The tutorial's tips this row answers to are showing.
    property bool replaceTipShown: false
    property bool deleteTipShown: false
    property real jiggleOffset: 0
    signal muteClicked()
    signal volumeMoved(real value)

    opacity: loading ? pulse.value : 1
    transform: Translate { x: root.jiggleOffset }
    // Its own loading blocks input; a screen-wide load only pulses.
    enabled: !isTrackLoading

    QtObject {
        id: pulse
        property real value: 0.3
    }
    SequentialAnimation {
        id: pulseAnimation
        running: root.loading && root.visible
        loops: Animation.Infinite
        NumberAnimation { target: pulse; property: "value"; from: 0.3; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { target: pulse; property: "value"; from: 1.0; to: 0.3; duration: 600; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) pulse.value = 0.3
    }

    // A second after a tip appears, three nudges of 12 points, then still; a tip that goes
    // stops it and the row settles back.
    function jiggle(present, direction) {
        jiggleAnimation.stop()
        if (present) {
            jiggleAnimation.direction = direction
            jiggleAnimation.start()
        } else {
            settle.start()
        }
    }
    onReplaceTipShownChanged: jiggle(replaceTipShown, 1)
    onDeleteTipShownChanged: jiggle(deleteTipShown, -1)
    onVisibleChanged: if (!visible) { jiggleAnimation.stop(); settle.stop(); jiggleOffset = 0 }
    SequentialAnimation {
        id: jiggleAnimation
        objectName: "jiggle"
        property int direction: 1
        PauseAnimation { duration: 1000 }
        SequentialAnimation {
            loops: 3
            NumberAnimation { target: root; property: "jiggleOffset"; to: 12 * jiggleAnimation.direction; duration: 300; easing.type: Easing.OutCubic }
            PauseAnimation { duration: 50 }
            NumberAnimation { target: root; property: "jiggleOffset"; to: 0; duration: 300; easing.type: Easing.OutCubic }
            PauseAnimation { duration: 50 }
        }
    }
    NumberAnimation { id: settle; target: root; property: "jiggleOffset"; to: 0; duration: 200; easing.type: Easing.OutCubic }

    Rectangle {
        id: panel
        objectName: "rowPanel"
        anchors.fill: parent
        radius: 8
        color: root.stemColor
        clip: true

        Column {
            visible: !root.mixer
            x: 8
            y: 4
            height: root.height >= 36 ? Math.max(36, implicitHeight) : 16
            Text {
                objectName: "stemLabel"
                visible: root.height >= 36
                // 18 for the text, then 4 below it in tall rows.
                height: root.height > 64 ? 22 : 18
                bottomPadding: root.height > 64 ? 4 : 0
                text: root.stemName
                font: root.height > 64 ? AppStyle.font.bodyBase : AppStyle.font.bodySmall
                color: root.loading ? "transparent" : AppStyle.color.dark
                PlaceholderBlock { active: root.loading; tone: AppStyle.color.dark }
            }
            Text {
                objectName: "genreLabel"
                height: 18
                text: root.genreLabel
                textFormat: Text.PlainText
                font: AppStyle.font.bodySmall
                color: root.loading ? "transparent" : AppStyle.color.dark
                PlaceholderBlock { active: root.loading; tone: AppStyle.color.dark }
            }
        }
        Rectangle {
            objectName: "unplayedVeil"
            anchors.right: parent.right
            height: parent.height
            width: root.screenModel ? root.screenModel.unplayedWidth(parent.width, root.screenModel.playbackProgress, root.screenModel.secPerBlock) : parent.width
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        MouseArea {
            anchors.fill: parent
            enabled: !root.mixer
            onClicked: root.muteClicked()
        }
        KeyControl {
            enabled: !root.mixer
            onActivated: root.muteClicked()
        }
    }
    Rectangle {
        objectName: "muteVeil"
        anchors.fill: parent
        visible: root.isMuted
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.6)
    }
    Rectangle {
        objectName: "volumeOverlay"
        anchors.fill: parent
        visible: root.mixer
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.4)
        MouseArea {
            anchors.fill: parent
            onClicked: root.screenModel.dismissVolumeOverlay()
        }
        Slider {
            objectName: "volumeSlider"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            from: 0
            to: 1
            value: root.volume
            onMoved: root.volumeMoved(value)
            FocusRing {}
            palette.dark: AppStyle.color.bright
            palette.midlight: AppStyle.color.bright
        }
    }
}
