import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.Profile

// The app language: the current choice, and a popover of System, English and 日本語.
// Choosing one re-texts every screen at once.
Item {
    id: root
    property ProfileViewModel viewModel
    // The choices by their selection codes ("" follows the system); fixed, so that a
    // choice's own click never rebuilds the list under it.
    readonly property var choices: ["", "en", "ja"]
    readonly property string selection: viewModel ? viewModel.languageSelection : ""
    // "System" reads in the app language; the languages in their own.
    function labelFor(code) {
        return code === "en" ? "English" : code === "ja" ? "日本語" : AppText.localized("System", "システム")
    }
    readonly property string currentLabel: labelFor(choices.indexOf(selection) >= 0 ? selection : "")

    implicitHeight: Math.max(title.implicitHeight, trigger.implicitHeight) + 8

    Text {
        id: title
        anchors.left: parent.left
        anchors.right: trigger.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: AppText.localized("Language", "言語")
        font: AppStyle.font.bodyBase
        color: AppStyle.color.bright
    }

    Item {
        id: trigger
        objectName: "languageTrigger"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: triggerRow.implicitWidth
        implicitHeight: triggerRow.implicitHeight
        width: implicitWidth
        height: implicitHeight
        Row {
            id: triggerRow
            spacing: 4
            Text {
                objectName: "languageCurrent"
                anchors.verticalCenter: parent.verticalCenter
                text: root.currentLabel
                font: AppStyle.font.bodyBase
                color: AppStyle.color.copy
            }
            // Two small chevrons, up and down.
            Canvas {
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 14
                onPaint: {
                    var ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = AppStyle.color.copy
                    ctx.lineWidth = 1.6
                    ctx.lineCap = "round"
                    ctx.lineJoin = "round"
                    ctx.beginPath()
                    ctx.moveTo(2, 5); ctx.lineTo(5, 2); ctx.lineTo(8, 5)
                    ctx.moveTo(2, 9); ctx.lineTo(5, 12); ctx.lineTo(8, 9)
                    ctx.stroke()
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: picker.visible ? picker.close() : picker.open()
        }
        KeyControl {
            anchors.margins: -6
            onActivated: picker.visible ? picker.close() : picker.open()
        }

        Popup {
            id: picker
            objectName: "languagePicker"
            x: trigger.width - width
            padding: 6
            // Below the trigger when there is room in the window, above it otherwise.
            onAboutToShow: {
                const below = trigger.height + 6
                const bottom = trigger.mapToItem(null, 0, below).y + implicitHeight
                y = bottom <= trigger.Window.height - 8 ? below : -implicitHeight - 6
            }
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            // The keys go to the choices while it is open; the trigger has them back after.
            focus: true
            background: Rectangle {
                radius: 8
                color: AppStyle.color.darkMid
                border.color: AppStyle.color.secondaryStroke
            }
            contentItem: Column {
                spacing: 2
                Repeater {
                    model: root.choices
                    delegate: Item {
                        id: choice
                        required property var modelData
                        objectName: "languageChoice-" + (modelData === "" ? "system" : modelData)
                        width: Math.max(choiceRow.implicitWidth + 20, 140)
                        height: choiceRow.implicitHeight + 12
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: choiceHover.hovered ? AppStyle.color.darkHover : "transparent"
                        }
                        Row {
                            id: choiceRow
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            AppIcon {
                                objectName: "checkmark"
                                anchors.verticalCenter: parent.verticalCenter
                                resource: AppImages.iconsCommon.check
                                size: 12
                                tint: AppStyle.color.bright
                                // Keeps its place when hidden, so the labels line up.
                                opacity: choice.modelData === root.selection ? 1 : 0
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.labelFor(choice.modelData)
                                font: AppStyle.font.bodyBase
                                color: AppStyle.color.bright
                            }
                        }
                        HoverHandler { id: choiceHover }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                root.viewModel.selectLanguageCode(choice.modelData)
                                picker.close()
                            }
                        }
                        KeyControl {
                            radius: 6
                            // The current choice has the focus when the picker opens.
                            focus: choice.modelData === root.selection
                            onActivated: {
                                root.viewModel.selectLanguageCode(choice.modelData)
                                picker.close()
                            }
                        }
                    }
                }
            }
        }
    }
}
