/*
 * Gives the order of the tutorial steps and turns an alert's kind into its identity, title and
 * message. The alert methods switch over the same kinds, so a new kind needs an entry in each of
 * them. Titles and messages are chosen from an English and Japanese pair through localized, while
 * the identity stays the same in both languages.
 */
#include "SampleSelectionFeature/SampleSelectionTypes.h"

#include "Core/Environment/Localized.h"

std::optional<SampleSelectionTutorialStep> nextTutorialStep(SampleSelectionTutorialStep step)
{
    // The last enumerator has to be caught here, because the cast below would otherwise produce a
    // value that names no step.
    if (step == SampleSelectionTutorialStep::songEditor)
        return std::nullopt;
    // Relies on the enumerators counting up from 0 without gaps: replaceSwipe is 0, so its
    // successor is 1, deleteSwipe. A step added at the end must also take over the check above.
    return SampleSelectionTutorialStep(int(step) + 1);
}

QString SampleSelectionAlertState::id() const
{
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a kind that was added but not named here.
    switch (kind) {
    case Kind::noSamplesFound: return QStringLiteral("noSamplesFound");
    case Kind::rename: return QStringLiteral("rename");
    case Kind::saveConfirmation: return QStringLiteral("saveConfirmation");
    case Kind::downloadConfirmation: return QStringLiteral("downloadConfirmation");
    case Kind::exitConfirmation: return QStringLiteral("exitConfirmation");
    case Kind::firstOpenTutorialPrompt: return QStringLiteral("firstOpenTutorialPrompt");
    case Kind::tutorialEndConfirmation: return QStringLiteral("tutorialEndConfirmation");
    case Kind::conflictResolution: return QStringLiteral("conflictResolution");
    case Kind::lazyMigrationConfirmation: return QStringLiteral("lazyMigrationConfirmation");
    case Kind::deletedOnServer: return QStringLiteral("deletedOnServer");
    case Kind::projectGoneConfirmation: return QStringLiteral("projectGoneConfirmation");
    case Kind::refreshConfirmation: return QStringLiteral("refreshConfirmation");
    }
    // Reached only when the kind holds a value outside the enumeration; the caller then gets an
    // empty string.
    return {};
}

QString SampleSelectionAlertState::title() const
{
    using Localization::localized;
    switch (kind) {
    case Kind::noSamplesFound:
        return localized(QStringLiteral("No Samples Found"), QStringLiteral("サンプルが見つかりません"));
    // It renames the project, not a track.
    case Kind::rename: return localized(QStringLiteral("Rename Project"), QStringLiteral("プロジェクト名を変更"));
    case Kind::saveConfirmation:
        return localized(QStringLiteral("Save project?"), QStringLiteral("プロジェクトを保存しますか？"));
    case Kind::downloadConfirmation:
        return localized(QStringLiteral("Download Stems?"), QStringLiteral("ステムをダウンロードしますか？"));
    case Kind::exitConfirmation:
        return localized(QStringLiteral("Leave project?"), QStringLiteral("プロジェクトを終了しますか？"));
    case Kind::firstOpenTutorialPrompt:
        return localized(QStringLiteral("Take a quick tutorial?"), QStringLiteral("短いチュートリアルを見ますか？"));
    case Kind::tutorialEndConfirmation:
        return localized(QStringLiteral("End Tutorial?"), QStringLiteral("チュートリアルを終了しますか？"));
    case Kind::conflictResolution:
        return localized(QStringLiteral("Project Changed on Server"),
                         QStringLiteral("サーバー上のプロジェクトが変更されました"));
    case Kind::lazyMigrationConfirmation:
        return localized(QStringLiteral("Cloud Sync Enabled"), QStringLiteral("クラウド同期が有効です"));
    case Kind::deletedOnServer:
        return localized(QStringLiteral("Project No Longer Exists"), QStringLiteral("プロジェクトが存在しません"));
    case Kind::projectGoneConfirmation:
        return localized(QStringLiteral("Project Deleted"), QStringLiteral("プロジェクトが削除されました"));
    case Kind::refreshConfirmation:
        return localized(QStringLiteral("Refresh project?"), QStringLiteral("プロジェクトを更新しますか？"));
    }
    return {};
}

QString SampleSelectionAlertState::text() const
{
    using Localization::localized;
    switch (kind) {
    // The one kind whose text comes from whoever raises the alert. It is empty if the state was
    // built without a message, and the other kinds ignore that field.
    case Kind::noSamplesFound: return message;
    case Kind::rename:
        // The character set and the length of 255 are spelled out for the user in both languages,
        // so both strings must change together with the rule they describe.
        return localized(
            QStringLiteral("Only letters, numbers, spaces, and - _ . are allowed. Max length is 255 characters."),
            QStringLiteral("使用できる文字は英数字、スペース、- _ . のみです。最大255文字です。"));
    case Kind::saveConfirmation:
        return localized(QStringLiteral("This will store the current sample selection so you can continue later."),
                         QStringLiteral("現在のサンプル選択を保存して、あとで続きから再開できます。"));
    case Kind::downloadConfirmation:
        return localized(QStringLiteral("Export all sample stems with current BPM, key, and effects."),
                         QStringLiteral("現在のBPM、キー、エフェクトで全サンプルのステムを書き出します。"));
    case Kind::exitConfirmation:
        // This kind has a side effect elsewhere: when it closes,
        // SampleSelectionViewModel::setAlertState clears the mark that playback should resume.
        return localized(QStringLiteral("Save your changes before leaving or discard them."),
                         QStringLiteral("終了する前に変更を保存するか、破棄してください。"));
    case Kind::firstOpenTutorialPrompt:
        return localized(
            QStringLiteral(
                "Learn replace, delete, effects, BPM, key, and Song Editor controls in a quick guided tour."),
            QStringLiteral("置き換え、削除、エフェクト、BPM、キー、ソングエディターの操作を短いガイドで学べます。"));
    case Kind::tutorialEndConfirmation:
        return localized(QStringLiteral("Would you like to end the tutorial or continue where you left off?"),
                         QStringLiteral("チュートリアルを終了しますか？それとも続きから再開しますか？"));
    case Kind::conflictResolution:
        return localized(QStringLiteral("This project was modified on another device."),
                         QStringLiteral("このプロジェクトは別のデバイスで変更されました。"));
    case Kind::lazyMigrationConfirmation:
        return localized(
            QStringLiteral("This project will be saved to the cloud for cross-device sync. Future saves will "
                           "also sync automatically."),
            QStringLiteral(
                "このプロジェクトはデバイス間同期のためにクラウドへ保存されます。今後の保存も自動で同期されます。"));
    case Kind::deletedOnServer:
        // This text only informs the user that the save did not go through, whereas
        // projectGoneConfirmation below ends in a question and so needs an answer.
        return localized(QStringLiteral("This project was deleted on another device and could not be saved."),
                         QStringLiteral("このプロジェクトは別のデバイスで削除されたため、保存できませんでした。"));
    case Kind::projectGoneConfirmation:
        return localized(
            QStringLiteral("This project was deleted on another device or through another process. Would "
                           "you like to save a new copy?"),
            QStringLiteral(
                "このプロジェクトは別のデバイスまたは別の操作によって削除されました。新規コピーを保存しますか？"));
    case Kind::refreshConfirmation:
        // The warning matters because the tracks' undo history does not cover a refresh, as the
        // text tells the user before they agree.
        return localized(QStringLiteral("This replaces all samples with new ones. It can't be undone."),
                         QStringLiteral("すべてのサンプルが新しいものに置き換わります。この操作は元に戻せません。"));
    }
    return {};
}
