import QtQuick
import Melvaron.CoreUI
import Melvaron.ProjectEditTimeline

// The fixed column left of the timeline: a label and a mute button per music row,
// and one for the fill row when the project has fill tracks. It only mutes. It
// shows the rows at the timeline's vertical scroll under a fixed band level with the
// ruler, and a wheel over it (either way) scrolls the timeline.
Rectangle {
    id: root
    property TimelineController controller
    property MacTimelineScrollArea scroller
    readonly property real headerWidth: controller && controller.context ? controller.context.dynamicHeaderWidth : 144

    color: AppStyle.color.dark
    implicitWidth: headerWidth + 16
    clip: true

    TimelineWheel {
        objectName: "headerWheel"
        area: root.scroller
    }

    component Header: Item {
        id: header
        property string label
        property bool muted
        signal muteToggled()
        width: root.headerWidth
        Row {
            height: parent.height
            width: parent.width - 8
            spacing: 8
            Rectangle {
                width: Math.max(56, parent.width - 8 - 40)
                height: parent.height
                radius: 8
                color: AppStyle.color.darkHover
                border.width: 1
                border.color: AppStyle.color.secondaryStroke
                Text {
                    objectName: "headerLabel"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    text: header.label
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            MuteButtonComponent {
                objectName: "muteButton"
                height: parent.height
                isMuted: header.muted
                onToggled: header.muteToggled()
            }
        }
    }

    // Beside the ruler, which does not scroll away: the rows pass under it.
    Rectangle {
        z: 1
        width: parent.width
        height: 32
        color: root.color
    }

    Column {
        x: 16
        y: root.scroller ? -root.scroller.contentY : 0
        Item { width: 1; height: 32 }
        Column {
            spacing: 8
            visible: root.controller && root.controller.hasProject
            Repeater {
                model: root.controller ? root.controller.rows : null
                Header {
                    objectName: "header-" + model.trackId
                    height: 64
                    label: model.label
                    muted: model.muted
                    onMuteToggled: root.controller.toggleTrackMute(model.trackId)
                }
            }
            Header {
                objectName: "header-fill"
                visible: root.controller && root.controller.hasFillTrack
                height: 40
                label: root.controller ? root.controller.fillRowLabel : ""
                muted: root.controller ? root.controller.fillMuted : false
                onMuteToggled: root.controller.toggleFillMute()
            }
        }
    }
}
