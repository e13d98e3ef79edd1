#include "SampleSelectionFeature/SampleSelectionTypes.h"

std::optional<SampleSelectionTutorialStep> nextTutorialStep(SampleSelectionTutorialStep step)
{
    if (step == SampleSelectionTutorialStep::songEditor)
        return std::nullopt;
    return SampleSelectionTutorialStep(int(step) + 1);
}

QString sheetTypeId(SampleSelectionSheetType type)
{
    return type == SampleSelectionSheetType::bpm ? QStringLiteral("bpm") : QStringLiteral("key");
}

QString SampleSelectionAlertState::id() const
{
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
    return {};
}
