import QtQuick
import QtQuick.Dialogs
import Melvaron.CoreUI

// Shows the save dialog for SavePanel.save(). Place one in the main window. Where the
// desktop offers a file chooser of its own (a portal or a platform theme) that one opens,
// in a window of its own; elsewhere the kit's dialog opens over the window.
Item {
    id: root
    property int pending: 0

    Component.onCompleted: SavePanel.attachHost()
    Component.onDestruction: {
        if (pending)
            SavePanel.answer(pending, "")
        SavePanel.detachHost()
    }

    Connections {
        target: SavePanel
        function onChooseRequested(request, proposedName) {
            if (root.pending)
                SavePanel.answer(root.pending, "")
            root.pending = request
            if (SavePanel.desktopChooser) {
                desktop.nameFilters = [kit.filterFor(proposedName)]
                desktop.currentFolder = SavePanel.proposedFolder()
                desktop.selectedFile = SavePanel.proposedLocation(proposedName)
                desktop.open()
            } else {
                kit.show(SavePanel.proposedFolder(), proposedName)
            }
        }
        function onAnswered(request) {
            if (request !== root.pending)
                return
            root.pending = 0
            desktop.close()
            kit.close()
        }
    }

    function answer(chosen) {
        if (root.pending)
            SavePanel.answer(root.pending, chosen)
    }

    FileDialog {
        id: desktop
        fileMode: FileDialog.SaveFile
        modality: Qt.NonModal
        acceptLabel: AppText.localized("Save", "保存")
        rejectLabel: AppText.localized("Cancel", "キャンセル")
        onAccepted: root.answer(selectedFile)
        onRejected: root.answer("")
    }

    SaveFileDialog {
        id: kit
        onChosen: (destination) => root.answer(destination)
        onCancelled: root.answer("")
    }
}
