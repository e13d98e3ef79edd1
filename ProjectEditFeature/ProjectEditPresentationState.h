#pragma once

#include "Core/API/Entity/V3Stem.h"

#include <QString>

#include <optional>

// Which sheet or popover the editor shows above its timeline.
struct ProjectEditPresentationState {
    enum class Kind {
        subTrackMenuSheet,     // payload: stem, index
        selectedStemForDetail, // payload: stem
        effectSelection,       // payload: stem
        bpmPicker,
        keyPicker,
        blockStepper,
        micDetailSheet,
        trackMenu,
        volumePanel,
        masteringPreview,
        newStemMenu,
    };

    Kind kind = Kind::bpmPicker;
    std::optional<V3Stem> stem;
    std::optional<int> index;

    static ProjectEditPresentationState of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }
    static ProjectEditPresentationState subTrackMenuSheet(V3Stem stem, int index)
    {
        return {Kind::subTrackMenuSheet, stem, index};
    }
    static ProjectEditPresentationState selectedStemForDetail(V3Stem stem)
    {
        return {Kind::selectedStemForDetail, stem, std::nullopt};
    }
    static ProjectEditPresentationState effectSelection(V3Stem stem)
    {
        return {Kind::effectSelection, stem, std::nullopt};
    }

    // "bpmPicker", "selectedStemForDetail_bs", "subTrackMenuSheet(bs, 2)".
    QString id() const;
    bool operator==(const ProjectEditPresentationState &) const = default;
};

// The one alert the editor shows.
enum class ProjectEditAlertState {
    renameDialog,
    saveConfirmation,
    conflictResolution,
    lazyMigrationConfirmation,
    deletedOnServer,
    projectGoneConfirmation,
};

// The case name, e.g. "saveConfirmation".
QString alertId(ProjectEditAlertState alert);
// The title in the app language at the time of the call.
QString alertTitle(ProjectEditAlertState alert);

// The editing modal that is open: a track's effects (opened from a block) or
// the sample picker for a block.
struct ProjectEditModalType {
    enum class Kind { effect, sampleSelection, none };

    Kind kind = Kind::none;
    QString trackId;
    V3Stem stem = V3Stem::melody;
    int index = 0; // the block index (effect) or the sample index (sampleSelection)

    static ProjectEditModalType none() { return {}; }
    static ProjectEditModalType effect(QString trackId, V3Stem stem, int blockIndex)
    {
        return {Kind::effect, std::move(trackId), stem, blockIndex};
    }
    static ProjectEditModalType sampleSelection(QString trackId, V3Stem stem, int sampleIndex)
    {
        return {Kind::sampleSelection, std::move(trackId), stem, sampleIndex};
    }

    bool operator==(const ProjectEditModalType &other) const
    {
        if (kind != other.kind)
            return false;
        return kind == Kind::none || (trackId == other.trackId && stem == other.stem && index == other.index);
    }
};
