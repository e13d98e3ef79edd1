/*
 * Abstract interface that lets callers drive a looping stem player without depending on its audio
 * graph; AudioSequencer implements it. Each operation is a coroutine returning a QCoro task, so
 * results and exceptions reach the caller when it awaits the task. Slots are addressed by a
 * zero-based index, 0 to 7 for the eight slots.
 */
#pragma once

#include "Core/API/Entity/V3Stem.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Entity/ScaleKey.h"

#include <QCoroTask>
#include <QUrl>

#include <optional>

// The preview sequencer as its owners see it: eight slots looping 16 beats in step. Every
// requirement may suspend; the failing ones throw SequencerError or the load's own error.
class AudioSequencing {
public:
    virtual ~AudioSequencing() = default;

    virtual QCoro::Task<bool> isSequencerRunning() = 0;
    virtual QCoro::Task<> resetInterruptionState() = 0;
    // Arguments are taken by value so that the coroutine frame owns them and they stay valid if
    // the call suspends.
    virtual QCoro::Task<> addTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey, std::optional<V3Stem> stemId,
                                   double originalBPM) = 0;
    virtual QCoro::Task<> replaceTrack(QUrl url, int index, std::optional<ScaleKey> sampleKey,
                                       std::optional<V3Stem> stemId, double originalBPM) = 0;
    virtual QCoro::Task<> removeTrack(int index) = 0;
    virtual QCoro::Task<> setTrackVolume(int index, double volume) = 0;
    virtual QCoro::Task<int> loadTrackIntoFreeSlot(V3Track track, QUrl url, std::optional<ScaleKey> sampleKey,
                                                   std::optional<V3Stem> stemId, std::optional<int> excluding,
                                                   double originalBPM) = 0;
    virtual QCoro::Task<> setTrackEffects(int index, EffectSelectionType effect, double value) = 0;
    virtual QCoro::Task<> setProjectBPM(double bpm) = 0;
    // AudioSequencer stores the project's offset as an int, although the parameter is a double.
    virtual QCoro::Task<> setKeySemitoneOffset(double semitones) = 0;
    virtual QCoro::Task<> startPlayback() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> prepareEngine() = 0;
    // An empty optional means no slot is free. The answer is a snapshot: another load can take the
    // slot before the caller uses the index.
    virtual QCoro::Task<std::optional<int>> firstFreeSlotIndex() = 0;
    virtual QCoro::Task<double> currentPlaybackTime() = 0;
    virtual QCoro::Task<> setOriginalProjectKey(ScaleKey key) = 0;
    virtual QCoro::Task<> cleanup() = 0;
};
