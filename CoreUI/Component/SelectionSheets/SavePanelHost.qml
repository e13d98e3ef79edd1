import QtQuick
import QtQuick.Dialogs
import Melvaron.CoreUI

// Shows the desktop's save dialog for SavePanel.save(). Place one in the main window.
// The dialog is not modal, so the rest of the window keeps working while it is open.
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
            dialog.currentFolder = SavePanel.proposedFolder()
            dialog.selectedFile = SavePanel.proposedLocation(proposedName)
            dialog.open()
        }
        function onAnswered(request) {
            if (request !== root.pending)
                return
            root.pending = 0
            dialog.close()
        }
    }

    FileDialog {
        id: dialog
        fileMode: FileDialog.SaveFile
        modality: Qt.NonModal
        acceptLabel: AppText.localized("Save", "保存")
        rejectLabel: AppText.localized("Cancel", "キャンセル")
        onAccepted: if (root.pending) SavePanel.answer(root.pending, selectedFile)
        onRejected: if (root.pending) SavePanel.answer(root.pending, "")
    }
}
