/*
 * Gives the editor's sheets and alerts stable text identifiers, and the alerts their English or
 * Japanese titles. The functions keep no state and depend only on their input, apart from the
 * titles, which also follow the app language.
 */
#include "ProjectEditFeature/ProjectEditPresentationState.h"

#include "Core/Environment/Localized.h"

QString ProjectEditPresentationState::id() const
{
    using K = Kind;
    // Indexed by the numeric value of Kind, so the order must match the enum exactly: bpmPicker is
    // 3 and names[3] is "bpmPicker". A new kind needs its name at the same position, or later ids
    // shift or read past the end.
    static const char *const names[] = {"subTrackMenuSheet", "selectedStemForDetail", "effectSelection", "bpmPicker",
                                        "keyPicker",         "blockStepper",          "micDetailSheet",  "trackMenu",
                                        "volumePanel",       "masteringPreview",      "newStemMenu"};
    const QString name = QString::fromLatin1(names[int(kind)]);
    const QString code = stem ? rawValue(*stem) : QString();
    switch (kind) {
    case K::selectedStemForDetail: return name + QLatin1Char('_') + code;
    // The two-string arg() fills %1 and %2 together, then the second call fills %3, giving
    // "subTrackMenuSheet(bs, 2)" for code "bs" and index 2. A missing index prints as 0 and a
    // missing stem as empty text.
    case K::subTrackMenuSheet: return QStringLiteral("%1(%2, %3)").arg(name, code).arg(index.value_or(0));
    case K::effectSelection: return QStringLiteral("%1(%2)").arg(name, code);
    default: return name;
    }
}

QString alertId(ProjectEditAlertState alert)
{
    // There is no default case, so a compiler with switch warnings on can point out an alert added
    // to the enum but not here. The empty string after the switch is reached only by a value
    // outside the enum.
    switch (alert) {
    case ProjectEditAlertState::renameDialog: return QStringLiteral("renameDialog");
    case ProjectEditAlertState::saveConfirmation: return QStringLiteral("saveConfirmation");
    case ProjectEditAlertState::conflictResolution: return QStringLiteral("conflictResolution");
    case ProjectEditAlertState::lazyMigrationConfirmation: return QStringLiteral("lazyMigrationConfirmation");
    case ProjectEditAlertState::deletedOnServer: return QStringLiteral("deletedOnServer");
    case ProjectEditAlertState::projectGoneConfirmation: return QStringLiteral("projectGoneConfirmation");
    }
    return {};
}

QString alertTitle(ProjectEditAlertState alert)
{
    using Localization::localized;
    switch (alert) {
    case ProjectEditAlertState::renameDialog:
        // The dialog renames the project, not a track.
        return localized(QStringLiteral("Rename Project"), QStringLiteral("プロジェクト名を変更"));
    case ProjectEditAlertState::saveConfirmation:
        return localized(QStringLiteral("Save project?"), QStringLiteral("プロジェクトを保存しますか？"));
    case ProjectEditAlertState::conflictResolution:
        return localized(QStringLiteral("Project Changed on Server"),
                         QStringLiteral("サーバー上のプロジェクトが変更されました"));
    case ProjectEditAlertState::lazyMigrationConfirmation:
        return localized(QStringLiteral("Cloud Sync Enabled"), QStringLiteral("クラウド同期が有効です"));
    case ProjectEditAlertState::deletedOnServer:
        return localized(QStringLiteral("Project No Longer Exists"), QStringLiteral("プロジェクトが存在しません"));
    case ProjectEditAlertState::projectGoneConfirmation:
        return localized(QStringLiteral("Project Deleted"), QStringLiteral("プロジェクトが削除されました"));
    }
    return {};
}
