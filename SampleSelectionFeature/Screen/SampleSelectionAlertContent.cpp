/*
 * Turns one alert state into the texts and buttons of a dialog. of() picks a case by the state's
 * kind and fills a fresh value, with small helpers supplying the recurring Cancel, OK, Save and
 * Save New Copy buttons. Labels are looked up while the value is built, so a language change shows
 * only once of() is called again. The action ids are the contract with
 * SampleSelectionScreenModel::alertAction, which finds them by string: an id changed here must
 * change there too.
 */
#include "SampleSelectionFeature/Screen/SampleSelectionAlertContent.h"

#include "Core/Environment/Localized.h"

using Localization::localized;
using Kind = SampleSelectionAlertState::Kind;
using Role = SampleSelectionAlertContent::Role;
using Button = SampleSelectionAlertContent::Button;

namespace {
// Label and role are fixed, the id is not: by default the button just dismisses, while the exit
// and conflict alerts pass cancelExit and cancelConflict so the screen can tell their cancel
// apart.
Button cancel(const QString &actionId = QStringLiteral("dismiss"))
{
    return {actionId, localized(QStringLiteral("Cancel"), QStringLiteral("キャンセル")), Role::cancel};
}
// Carries the same id and role as a default cancel(), so both take the same path on the screen.
// The label is the same in both languages and needs no lookup.
Button ok()
{
    return {QStringLiteral("dismiss"), QStringLiteral("OK"), Role::cancel};
}
// The id has no default because one label serves two actions: "rename" in the rename alert and
// "confirmSave" in the two alerts that ask before saving.
Button save(const QString &actionId)
{
    return {actionId, localized(QStringLiteral("Save"), QStringLiteral("保存")), Role::none};
}
Button saveNewCopy()
{
    return {QStringLiteral("saveNewCopy"),
            localized(QStringLiteral("Save New Copy"), QStringLiteral("新規コピーを保存")), Role::none};
}
} // namespace

// Role::none gives an empty string, and so does a value outside the enum, which falls past the
// switch. Leaving out a default case lets the compiler warn when a new role is added without a
// name.
QString SampleSelectionAlertContent::roleName(Role role)
{
    switch (role) {
    case Role::none: return QString();
    case Role::cancel: return QStringLiteral("cancel");
    case Role::destructive: return QStringLiteral("destructive");
    }
    return QString();
}

SampleSelectionAlertContent SampleSelectionAlertContent::of(const SampleSelectionAlertState &alert)
{
    SampleSelectionAlertContent c;
    // There is no default case here either. A kind without its own case would leave the value as
    // constructed: empty title and message, no buttons and therefore nothing to close the alert
    // with.
    switch (alert.kind) {
    case Kind::noSamplesFound:
        c.title = localized(QStringLiteral("No Samples Found"), QStringLiteral("サンプルが見つかりません"));
        // The one kind whose message comes from the state itself. It is shown as it arrives, so
        // whoever raises this alert has to supply it in the app language.
        c.message = alert.message;
        c.buttons = {ok()};
        break;
    case Kind::rename:
        // It renames the project, not a track.
        c.title = localized(QStringLiteral("Rename Project"), QStringLiteral("プロジェクト名を変更"));
        c.message = localized(
            QStringLiteral("Only letters, numbers, spaces, and - _ . are allowed. Max length is 255 characters."),
            QStringLiteral("使用できる文字は英数字、スペース、- _ . のみです。最大255文字です。"));
        // Set for this kind alone; the others keep the default false and an empty placeholder.
        // What the user types comes back as the text argument of alertAction and is used there by
        // the "rename" action.
        c.hasNameField = true;
        c.namePlaceholder = localized(QStringLiteral("New name"), QStringLiteral("新しい名前"));
        c.buttons = {cancel(), save(QStringLiteral("rename"))};
        break;
    case Kind::saveConfirmation:
        c.title = localized(QStringLiteral("Save project?"), QStringLiteral("プロジェクトを保存しますか？"));
        c.message = localized(QStringLiteral("This will store the current sample selection so you can continue later."),
                              QStringLiteral("現在のサンプル選択を保存して、あとで続きから再開できます。"));
        c.buttons = {cancel(), save(QStringLiteral("confirmSave"))};
        break;
    case Kind::downloadConfirmation:
        c.title = localized(QStringLiteral("Download Stems?"), QStringLiteral("ステムをダウンロードしますか？"));
        c.message = localized(QStringLiteral("Export all sample stems with current BPM, key, and effects."),
                              QStringLiteral("現在のBPM、キー、エフェクトで全サンプルのステムを書き出します。"));
        // The chosen format travels in the action id, so one alert both confirms the download and
        // picks between M4A and WAV.
        c.buttons = {cancel(),
                     {QStringLiteral("downloadM4A"),
                      localized(QStringLiteral("Download M4A"), QStringLiteral("M4Aをダウンロード")), Role::none},
                     {QStringLiteral("downloadWAV"),
                      localized(QStringLiteral("Download WAV"), QStringLiteral("WAVをダウンロード")), Role::none}};
        break;
    case Kind::exitConfirmation:
        c.title = localized(QStringLiteral("Leave project?"), QStringLiteral("プロジェクトを終了しますか？"));
        c.message = localized(QStringLiteral("Save your changes before leaving or discard them."),
                              QStringLiteral("終了する前に変更を保存するか、破棄してください。"));
        c.buttons = {cancel(QStringLiteral("cancelExit")),
                     {QStringLiteral("discardAndLeave"),
                      localized(QStringLiteral("Discard changes"), QStringLiteral("変更を破棄")), Role::destructive},
                     {QStringLiteral("saveAndLeave"),
                      localized(QStringLiteral("Save and leave"), QStringLiteral("保存して終了")), Role::none}};
        break;
    case Kind::firstOpenTutorialPrompt:
        c.title = localized(QStringLiteral("Take a quick tutorial?"), QStringLiteral("短いチュートリアルを見ますか？"));
        c.message = localized(
            QStringLiteral(
                "Learn replace, delete, effects, BPM, key, and Song Editor controls in a quick guided tour."),
            QStringLiteral("置き換え、削除、エフェクト、BPM、キー、ソングエディターの操作を短いガイドで学べます。"));
        c.buttons = {{QStringLiteral("declineTutorial"), localized(QStringLiteral("Not now"), QStringLiteral("あとで")),
                      Role::cancel},
                     {QStringLiteral("startTutorial"),
                      localized(QStringLiteral("Start tutorial"), QStringLiteral("チュートリアルを開始")), Role::none}};
        break;
    case Kind::tutorialEndConfirmation:
        c.title = localized(QStringLiteral("End Tutorial?"), QStringLiteral("チュートリアルを終了しますか？"));
        c.message = localized(QStringLiteral("Would you like to end the tutorial or continue where you left off?"),
                              QStringLiteral("チュートリアルを終了しますか？それとも続きから再開しますか？"));
        // The cancel role sits on Continue, not on End Tutorial. Code that treats the cancel
        // button as the harmless way out therefore keeps the tutorial running, and ending it takes
        // the button marked destructive.
        c.buttons = {{QStringLiteral("endTutorial"),
                      localized(QStringLiteral("End Tutorial"), QStringLiteral("チュートリアルを終了")),
                      Role::destructive},
                     {QStringLiteral("continueTutorial"),
                      localized(QStringLiteral("Continue"), QStringLiteral("続ける")), Role::cancel}};
        break;
    case Kind::conflictResolution:
        c.title = localized(QStringLiteral("Project Changed on Server"),
                            QStringLiteral("サーバー上のプロジェクトが変更されました"));
        c.message = localized(QStringLiteral("This project was modified on another device."),
                              QStringLiteral("このプロジェクトは別のデバイスで変更されました。"));
        // Here cancel comes last, unlike in the alerts that open with it. Loading the server
        // version is the destructive choice because it gives up the local one.
        c.buttons = {{QStringLiteral("keepMyVersion"),
                      localized(QStringLiteral("Keep my version"), QStringLiteral("自分の内容を保持")), Role::none},
                     {QStringLiteral("loadServerVersion"),
                      localized(QStringLiteral("Load server version"), QStringLiteral("サーバー版を読み込む")),
                      Role::destructive},
                     cancel(QStringLiteral("cancelConflict"))};
        break;
    case Kind::lazyMigrationConfirmation:
        c.title = localized(QStringLiteral("Cloud Sync Enabled"), QStringLiteral("クラウド同期が有効です"));
        c.message = localized(
            QStringLiteral("This project will be saved to the cloud for cross-device sync. Future saves will also sync "
                           "automatically."),
            QStringLiteral(
                "このプロジェクトはデバイス間同期のためにクラウドへ保存されます。今後の保存も自動で同期されます。"));
        // Same id as in saveConfirmation, so agreeing to the cloud save runs the very same action
        // as an ordinary save. The screen can't tell the two apart by the id.
        c.buttons = {cancel(), save(QStringLiteral("confirmSave"))};
        break;
    case Kind::deletedOnServer:
        c.title = localized(QStringLiteral("Project No Longer Exists"), QStringLiteral("プロジェクトが存在しません"));
        c.message = localized(QStringLiteral("This project was deleted on another device and could not be saved."),
                              QStringLiteral("このプロジェクトは別のデバイスで削除されたため、保存できませんでした。"));
        // Without a way to save it anew the edits could never be kept.
        c.buttons = {ok(), saveNewCopy()};
        break;
    case Kind::projectGoneConfirmation:
        c.title = localized(QStringLiteral("Project Deleted"), QStringLiteral("プロジェクトが削除されました"));
        c.message = localized(
            QStringLiteral("This project was deleted on another device or through another process. Would you like to "
                           "save a new copy?"),
            QStringLiteral(
                "このプロジェクトは別のデバイスまたは別の操作によって削除されました。新規コピーを保存しますか？"));
        // Offers the same copy as deletedOnServer, but as an answer to a question, so the way out
        // reads Cancel instead of OK. Both of those dismiss the alert.
        c.buttons = {cancel(), saveNewCopy()};
        break;
    case Kind::refreshConfirmation:
        c.title = localized(QStringLiteral("Refresh project?"), QStringLiteral("プロジェクトを更新しますか？"));
        c.message =
            localized(QStringLiteral("This replaces all samples with new ones. It can't be undone."),
                      QStringLiteral("すべてのサンプルが新しいものに置き換わります。この操作は元に戻せません。"));
        c.buttons = {cancel(),
                     {QStringLiteral("confirmRefresh"), localized(QStringLiteral("Refresh"), QStringLiteral("更新")),
                      Role::destructive}};
        break;
    }
    return c;
}
