import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt.labs.folderlistmodel
import Melvaron.CoreUI

// The kit's save dialog, for desktops that offer no file chooser of their own: the
// folder with its files of the same type, a name field holding the proposed name, a new
// folder, and the question before an existing file is replaced. Enter saves, Escape
// cancels. chosen() hands back the destination; cancelled() the refusal.
Popup {
    id: root
    objectName: "saveFileDialog"
    // The dialog's state: folder, names, the replace question, the new folder, the problem.
    readonly property SaveDialogModel model: SaveDialogModel {
        onChosen: (destination) => { root.close(); root.chosen(destination) }
        onCancelled: { root.close(); root.cancelled() }
    }
    signal chosen(url destination)
    signal cancelled()

    component SaveDialogTextButton: AbstractButton {
        id: button
        implicitWidth: label.implicitWidth + 24
        implicitHeight: 32
        focusPolicy: Qt.NoFocus
        opacity: enabled ? 1 : 0.5
        background: Rectangle {
            radius: 8
            color: button.down ? AppStyle.color.secondaryHover : (button.hovered ? AppStyle.color.darkMid : AppStyle.color.dark)
            border.color: AppStyle.color.secondaryStroke
        }
        contentItem: Text {
            id: label
            text: button.text
            font: AppStyle.font.bodySmall
            color: AppStyle.color.bright
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    component SaveDialogField: AppTextField {
        implicitHeight: 36
        leftPadding: 10
        rightPadding: 10
        background: Rectangle {
            radius: 8
            color: AppStyle.color.darkMid
            border.color: parent.activeFocus ? AppStyle.color.primary : AppStyle.color.secondaryStroke
        }
    }

    function show(startFolder, name) {
        model.show(startFolder, name)
        open()
    }
    function filterFor(name) { return model.filterFor(name) }

    function openFolder(url) {
        model.openFolder(url)
        list.currentIndex = -1
    }
    function save() {
        if (model.save() === SaveDialogModel.EnteredFolder) {
            list.currentIndex = -1
            nameField.selectBaseName()
        }
    }
    function cancel() {
        if (model.cancel())
            nameField.forceActiveFocus()
    }
    function makeFolder() {
        if (!model.makeFolder(newFolderField.text))
            return
        list.currentIndex = -1
        nameField.forceActiveFocus()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(600, (parent ? parent.width : 600) - 48)
    height: Math.min(480, (parent ? parent.height : 480) - 48)
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 20
    onOpened: {
        nameField.forceActiveFocus()
        nameField.selectBaseName()
    }

    T.Overlay.modal: Rectangle { color: "#99000000" }
    background: AppDialogBackground {}

    contentItem: FocusScope {
        focus: true
        Keys.onEscapePressed: root.cancel()

        Column {
            id: top
            width: parent.width
            spacing: 12
            Text {
                objectName: "saveDialogTitle"
                width: parent.width
                text: AppText.localized("Save", "保存")
                font: AppStyle.font.titleMedium
                color: AppStyle.color.bright
                horizontalAlignment: Text.AlignHCenter
            }
            Row {
                width: parent.width
                spacing: 8
                SaveDialogTextButton {
                    id: upButton
                    objectName: "saveDialogUp"
                    text: AppText.localized("Up", "上へ")
                    enabled: root.model.canGoUp
                    onClicked: {
                        root.model.goUp()
                        list.currentIndex = -1
                    }
                }
                Text {
                    objectName: "saveDialogFolder"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - upButton.width - newFolderButton.width - 16
                    text: root.model.folderPath
                    textFormat: Text.PlainText
                    font: AppStyle.font.bodySmall
                    color: AppStyle.color.copy
                    elide: Text.ElideMiddle
                }
                SaveDialogTextButton {
                    id: newFolderButton
                    objectName: "saveDialogNewFolder"
                    text: AppText.localized("New Folder", "新規フォルダ")
                    onClicked: {
                        root.model.startNewFolder()
                        newFolderField.text = AppText.localized("New Folder", "新規フォルダ")
                        newFolderField.selectAll()
                        newFolderField.forceActiveFocus()
                    }
                }
            }
            Row {
                visible: root.model.makingFolder
                width: parent.width
                spacing: 8
                SaveDialogField {
                    id: newFolderField
                    objectName: "saveDialogNewFolderName"
                    width: parent.width - createButton.width - 8
                    onAccepted: root.makeFolder()
                }
                SaveDialogTextButton {
                    id: createButton
                    objectName: "saveDialogCreateFolder"
                    text: AppText.localized("Create", "作成")
                    onClicked: root.makeFolder()
                }
            }
        }

        Rectangle {
            anchors.top: top.bottom
            anchors.topMargin: 12
            anchors.bottom: bottom.top
            anchors.bottomMargin: 12
            width: parent.width
            radius: 8
            color: AppStyle.color.dark
            border.color: AppStyle.color.secondaryStroke
            ListView {
                id: list
                objectName: "saveDialogList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: FolderListModel {
                    folder: root.model.folder
                    nameFilters: root.model.nameFilters
                    showDirsFirst: true
                    showHidden: false
                    sortCaseSensitive: false
                    caseSensitive: false
                }
                delegate: ItemDelegate {
                    id: entry
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    required property int index
                    objectName: "saveDialogEntry_" + fileName
                    width: ListView.view.width
                    height: 32
                    focusPolicy: Qt.NoFocus
                    highlighted: ListView.isCurrentItem
                    background: Rectangle {
                        color: entry.down ? AppStyle.color.secondaryHover
                                          : (entry.hovered || entry.highlighted ? AppStyle.color.darkHover : "transparent")
                    }
                    contentItem: Text {
                        leftPadding: 8
                        text: (entry.fileIsDir ? "\u25B8  " : "      ") + entry.fileName
                        textFormat: Text.PlainText
                        font: AppStyle.font.bodyBase
                        color: entry.fileIsDir ? AppStyle.color.bright : AppStyle.color.copy
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideMiddle
                    }
                    onClicked: {
                        if (fileIsDir) {
                            root.openFolder(fileUrl)
                        } else {
                            list.currentIndex = index
                            root.model.pickFile(fileName)
                        }
                        nameField.forceActiveFocus()
                    }
                }
            }
        }

        Column {
            id: bottom
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: 10
            Grid {
                width: parent.width
                columns: 2
                columnSpacing: 12
                rowSpacing: 8
                verticalItemAlignment: Grid.AlignVCenter
                Text {
                    id: nameLabel
                    text: AppText.localized("Name", "名前")
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                }
                SaveDialogField {
                    id: nameField
                    objectName: "saveDialogName"
                    width: parent.width - Math.max(nameLabel.implicitWidth, typeLabel.implicitWidth) - 12
                    text: root.model.typedName
                    onTextEdited: root.model.editName(text)
                    onAccepted: root.save()
                    // The whole name shows from its start, with the part before the extension selected.
                    function selectBaseName() {
                        const dot = text.lastIndexOf(".")
                        select(0, dot > 0 ? dot : text.length)
                        ensureVisible(0)
                    }
                }
                Text {
                    id: typeLabel
                    text: AppText.localized("Type", "種類")
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.bright
                }
                Text {
                    objectName: "saveDialogType"
                    text: root.model.typeText
                    font: AppStyle.font.bodyBase
                    color: AppStyle.color.copy
                }
            }
            Text {
                objectName: "saveDialogProblem"
                visible: root.model.problem !== SaveDialogModel.None
                width: parent.width
                text: root.model.problemText
                font: AppStyle.font.bodySmall
                color: AppStyle.color.error
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 12
                AppButton {
                    objectName: "saveDialogCancel"
                    width: Math.max(120, labelWidth + 48)
                    text: AppText.localized("Cancel", "キャンセル")
                    style: AppButtonStyle.secondary
                    focusPolicy: Qt.NoFocus
                    onClicked: root.cancel()
                }
                AppButton {
                    objectName: "saveDialogSave"
                    width: Math.max(120, labelWidth + 48)
                    text: AppText.localized("Save", "保存")
                    style: AppButtonStyle.primary
                    focusPolicy: Qt.NoFocus
                    enabled: root.model.canSave
                    onClicked: root.save()
                }
            }
        }

        // Asked before a file already there is replaced; Enter and Escape keep it.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -root.padding
            visible: root.model.isAskingToReplace
            color: "#99000000"
            radius: 16
            MouseArea { anchors.fill: parent }
            onVisibleChanged: if (visible) forceActiveFocus()
            Keys.onEscapePressed: root.cancel()
            Keys.onReturnPressed: root.cancel()
            Keys.onEnterPressed: root.cancel()
            AppDialog {
                objectName: "saveDialogReplaceQuestion"
                anchors.centerIn: parent
                width: Math.min(400, parent.width - 32)
                readonly property string name: root.model.replacingName
                title: AppText.localized("Replace \u201C" + name + "\u201D?", "\u201C" + name + "\u201Dを置き換えますか？")
                message: AppText.localized("A file with this name is already there. Replacing it overwrites its contents.",
                                           "同じ名前のファイルが既にあります。置き換えると内容が上書きされます。")
                messageFormat: Text.PlainText
                buttons: [
                    { title: AppText.localized("Keep the existing file", "既存のファイルを残す"), icon: undefined, style: null,
                      name: "saveDialogKeep", action: function() { root.cancel() } },
                    { title: AppText.localized("Replace", "置き換える"), icon: undefined, style: AppButtonStyle.error,
                      name: "saveDialogReplace", action: function() { root.model.replace() } }
                ]
            }
        }
    }
}
