import QtQuick
import Melvaron.CoreUI
import Melvaron.SampleSelection

// "Add <stem>" for each stem that can still be added, then "Add Other Stem"; redacted
// while the project loads.
Column {
    id: root
    objectName: "addStemButtons"
    property SampleSelectionScreenModel screenModel
    property real regularItemHeight: 48
    property real genericButtonHeight: 48
    readonly property bool loading: !screenModel || screenModel.isLoading
    signal addStem(string stem)
    signal addOtherStem()
    spacing: 8

    component AddButton: Rectangle {
        id: button
        property string label
        signal clicked()
        width: root.width
        radius: 8
        color: AppStyle.color.dark
        border.width: 1
        border.color: Qt.rgba(AppStyle.color.secondary.r, AppStyle.color.secondary.g, AppStyle.color.secondary.b, 0.1)
        opacity: enabled ? 1 : 0.5
        Row {
            anchors.centerIn: parent
            spacing: 8
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !root.loading
                resource: AppImages.iconsCommon.addNew
                size: 16
            }
            Text {
                objectName: "addLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                font: AppStyle.font.bodyBase
                color: root.loading ? "transparent" : AppStyle.color.bright
                PlaceholderBlock { active: root.loading; tone: AppStyle.color.bright }
            }
        }
        // The press is the top button's alone: a button just shown lies over another until
        // the column is laid out anew, and a shared press would run both.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: button.clicked() }
        KeyControl { onActivated: button.clicked() }
    }

    Repeater {
        model: root.screenModel ? root.screenModel.addableStems : []
        delegate: AddButton {
            required property var modelData
            readonly property string name: modelData.name
            objectName: "addStem-" + modelData.stem
            height: root.regularItemHeight
            enabled: !root.loading && root.screenModel.addingStems.indexOf(modelData.stem) < 0
            label: AppText.localized("Add " + name, name + "を追加")
            onClicked: root.addStem(modelData.stem)
        }
    }
    AddButton {
        objectName: "addOtherStem"
        height: root.genericButtonHeight
        enabled: !root.loading
        label: AppText.localized("Add Other Stem", "他のステムを追加")
        onClicked: root.addOtherStem()
    }
}
