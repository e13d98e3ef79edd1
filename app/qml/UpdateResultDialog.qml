import QtQuick
import Melvaron.CoreUI
import Melvaron.App

// The answer of "Check for Updates…": up to date, a newer version with its
// download page (opened in the browser), or a failure.
Rectangle {
    id: root
    objectName: "updateResult"
    required property Updater updater
    property int outcome: -1
    property string version
    property string failure
    visible: outcome >= 0
    color: "#99000000"

    Connections {
        target: root.updater
        function onCheckFinished(outcome, version, message) {
            root.version = version
            root.failure = message
            root.outcome = outcome
        }
    }

    MouseArea { anchors.fill: parent }

    AppDialog {
        anchors.centerIn: parent
        title: root.outcome === 1 ? AppText.localized("A new version is available", "新しいバージョンがあります")
             : root.outcome === 0 ? AppText.localized("You're up to date", "最新の状態です")
             : AppText.localized("Update check failed", "アップデートを確認できませんでした")
        message: root.outcome === 1 ? AppText.localized("Version " + root.version + " can be downloaded from the website.",
                                                        "バージョン " + root.version + " をウェブサイトからダウンロードできます。")
               : root.outcome === 0 ? AppText.localized("Version " + root.version + " is the newest version.",
                                                        "バージョン " + root.version + " が最新です。")
               : root.failure
        buttons: root.outcome === 1
            ? [{ title: AppText.localized("Open download page", "ダウンロードページを開く"), icon: undefined,
                 style: AppButtonStyle.primary, action: function() { root.updater.openDownloadPage(); root.outcome = -1 } },
               cancelButton(function() { root.outcome = -1 })]
            : [{ title: "OK", icon: undefined, style: AppButtonStyle.primary, action: function() { root.outcome = -1 } }]
    }
}
