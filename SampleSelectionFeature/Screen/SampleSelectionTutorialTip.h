#pragma once

// The tip of one tutorial step: its identity within a tutorial run, its title in the
// app language, its picture and its two actions. The screen draws it next to what
// the step explains.

#include "FeatureSupport/Assets/AppImageResource.h"
#include "SampleSelectionFeature/SampleSelectionTypes.h"

#include <QString>
#include <QUuid>

struct SampleSelectionTutorialTip {
    SampleSelectionTutorialStep step = SampleSelectionTutorialStep::replaceSwipe;
    QUuid sessionID;

    static inline const QString dismissActionId = QStringLiteral("sample-selection-tutorial-dismiss");
    static inline const QString advanceActionId = QStringLiteral("sample-selection-tutorial-advance");

    // A fresh run gives every step a fresh identity.
    QString id() const;
    QString title() const;
    AppImageResource image() const;
    QString dismissTitle() const;
    // "Finish" on the last step, otherwise "Skip →".
    QString advanceTitle() const;
};
