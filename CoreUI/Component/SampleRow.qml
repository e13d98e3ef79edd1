import QtQuick
import QtQuick.Layouts
import Melvaron.CoreUI

// One sample of a sample list: a status icon (spinner while the preview is prepared, the
// playing bars while it plays, else a play symbol), the title, and a tap. The caller
// decides every state and receives every tap.
Item {
    id: root
    property string title
    property bool isPlaying: false
    property bool isSelected: false
    property bool isPreviewing: false
    property bool isLoading: false
    signal rowTapped()

    implicitWidth: 320
    implicitHeight: 48
    height: 48

    enum IconState { Loading, Bars, Play }
    readonly property int iconState: isLoading ? SampleRow.Loading
                                     : (isPreviewing || isPlaying) ? SampleRow.Bars : SampleRow.Play

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.isSelected ? AppStyle.color.darkMid : "transparent"
    }

    RowLayout {
        id: stack
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16

        Loader {
            objectName: "statusIcon"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            // A fresh item per state, so the bars start from their first heights.
            sourceComponent: root.iconState === SampleRow.Loading ? spinner
                             : root.iconState === SampleRow.Bars ? bars : play
        }
        Text {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font: AppStyle.font.bodySmall
            color: AppStyle.color.bright
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    MouseArea {
        // The tappable area is the row's content, inside its side paddings.
        x: stack.x
        y: stack.y
        width: stack.width
        height: stack.height
        onClicked: root.rowTapped()
    }
    KeyControl {
        anchors.fill: undefined
        x: stack.x
        y: stack.y
        width: stack.width
        height: stack.height
        onActivated: root.rowTapped()
    }

    Component { id: spinner; SmallSpinner { objectName: "spinner"; size: 16; x: 2; y: 2 } }
    Component { id: bars; PlayingBarsView { objectName: "bars" } }
    Component {
        id: play
        Item {
            objectName: "play"
            AppIcon {
                anchors.centerIn: parent
                resource: AppImages.system["playFill"]
                size: 14
                tint: AppStyle.color.bright
            }
        }
    }
}
