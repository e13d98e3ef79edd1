#pragma once

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Entity/ScaleKey.h"

#include <QString>

#include <optional>
#include <variant>

// The tutorial steps of the sample selection screen, in tutorial order.
enum class SampleSelectionTutorialStep { replaceSwipe, deleteSwipe, add, effectsAndSamples, bpm, key, songEditor };

// The step after `step`; none after the last.
std::optional<SampleSelectionTutorialStep> nextTutorialStep(SampleSelectionTutorialStep step);

// The tempo or key sheet the header presents.
enum class SampleSelectionSheetType { bpm, key };

// The screen's alerts. Deliberately without equality: every assignment of one
// is a new alert for the screen.
struct SampleSelectionAlertState {
    enum class Kind {
        noSamplesFound,
        rename,
        saveConfirmation,
        downloadConfirmation,
        exitConfirmation,
        firstOpenTutorialPrompt,
        tutorialEndConfirmation,
        conflictResolution,
        lazyMigrationConfirmation,
        deletedOnServer,
        projectGoneConfirmation,
        refreshConfirmation,
    };
    Kind kind = Kind::rename;
    QString message; // noSamplesFound only

    // The identity: one per kind, whatever the message.
    QString id() const;
    // The alert's title and message in the app language.
    QString title() const;
    QString text() const;
};

// A track as it stood in the project, for undoing and redoing an add or a removal.
struct TrackSnapshot {
    V3Track track;
    int slotIndex = 0;
    std::optional<QString> previousTrackId; // the track before it; none when it was first
    double cachedVolume = 0;
    // The track's blocks of both arrangements, so that bringing the track back restores them.
    std::optional<QList<V3CompositionEntry>> composition;
    std::optional<QList<V3CompositionEntry>> compositionForExtension;
    bool operator==(const TrackSnapshot &) const = default;
};

// One entry of the undo and redo stacks.
struct TrackUndoAction {
    struct Add {
        TrackSnapshot snapshot;
        bool operator==(const Add &) const = default;
    };
    struct Remove {
        TrackSnapshot snapshot;
        bool operator==(const Remove &) const = default;
    };
    struct Replace {
        QString trackId;
        V3Track previousTrack;
        V3Track newTrack;
        int slotIndex = 0;
        std::optional<ScaleKey> previousKey;
        std::optional<ScaleKey> newKey;
        bool operator==(const Replace &) const = default;
    };
    std::variant<Add, Remove, Replace> value;
    bool operator==(const TrackUndoAction &) const = default;
};
