/*
 * Stands in for the audio engine by writing each command down as text and answering from public
 * fields that the test sets. Commands usually record first, then wait on their gate if they have
 * one, then throw the failure armed for them; loading a track waits and checks the limit before it
 * records. QCoro tasks start running when called, so an entry appears at the call itself, even
 * before the caller awaits. Plain queries, such as the playback time, leave no entry.
 */
#pragma once

#include "AudioSequencer/AudioSequencing.h"
#include "AudioSequencer/SequencerError.h"
#include "Core/Entity/RawValue.h"
#include "tests/support/Gate.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

// A call-recording preview sequencer. Every call goes into `calls` ("add 1 a.wav 90 F#",
// "volume 3 1", "start"...); given a log, also into it after `name` ("#1 start"), so that
// the players of one test tell themselves apart in one list.
class FakeSequencer : public AudioSequencing {
public:
    // The log is borrowed, not owned, and must outlive the fake; null keeps the entries in `calls`
    // alone.
    explicit FakeSequencer(QStringList *log = nullptr, QString name = {})
        : m_log(log)
        , m_name(std::move(name))
    {
    }

    QStringList calls;
    // The slot the next load gets. It only counts up: removeTrack() does not give a slot back, and
    // addTrack() does not take one.
    int nextSlot = 0;
    double playbackTime = 0;
    // An armed failure is not used up by being thrown; the call keeps failing until the test
    // clears the field.
    std::optional<SequencerError> failPlay;
    bool failStart = false; // the start throws a plain error
    std::optional<SequencerError> failRemove;
    std::optional<SequencerError> failVolume;
    std::optional<SequencerError> failStop;
    int slotLimit = 8; // loads beyond it are refused as the real sequencer refuses a full set
    // Gates belong to the test; a null gate means the call does not wait.
    Gate *loadGate = nullptr;
    Gate *keyGate = nullptr;
    Gate *startGate = nullptr;
    // Runs inside stop(), after the entry is recorded and before failStop is thrown, so a test can
    // observe the state at that moment.
    std::function<void()> onStop;

    // Matches whole entries without the name prefix: "volume 3 1" is counted, "volume 3" finds
    // nothing.
    int count(const QString &call) const { return int(calls.count(call)); }

    QCoro::Task<bool> isSequencerRunning() override { co_return false; }
    QCoro::Task<> resetInterruptionState() override { co_return; }
    // A missing key is written as "-", as in "add 1 a.wav 90 -"; the stem is left out of the
    // entry.
    QCoro::Task<> addTrack(QUrl url, int index, std::optional<ScaleKey> key, std::optional<V3Stem>, double bpm) override
    {
        record(QStringLiteral("add %1 %2 %3 %4")
                   .arg(index)
                   .arg(url.fileName())
                   .arg(bpm)
                   .arg(key ? key->name() : QStringLiteral("-")));
        co_return;
    }
    QCoro::Task<> replaceTrack(QUrl url, int index, std::optional<ScaleKey>, std::optional<V3Stem>, double bpm) override
    {
        record(QStringLiteral("replaceTrack %1 %2 %3").arg(index).arg(url.fileName()).arg(bpm));
        co_return;
    }
    QCoro::Task<> removeTrack(int index) override
    {
        record(QStringLiteral("removeTrack %1").arg(index));
        if (failRemove)
            throw *failRemove;
        co_return;
    }
    QCoro::Task<> setTrackVolume(int index, double volume) override
    {
        record(QStringLiteral("volume %1 %2").arg(index).arg(volume));
        if (failVolume)
            throw *failVolume;
        co_return;
    }
    QCoro::Task<int> loadTrackIntoFreeSlot(V3Track track, QUrl url, std::optional<ScaleKey>, std::optional<V3Stem>,
                                           std::optional<int>, double bpm) override
    {
        // A load held here has no entry and no slot yet; slots go out in the order in which the
        // held loads resume.
        if (loadGate)
            co_await loadGate->wait();
        // With the limit of 8, slots 0 to 7 are given out and the ninth load throws, leaving
        // `calls` and nextSlot unchanged.
        if (nextSlot >= slotLimit)
            throw SequencerError::invalidTrackIndex(nextSlot);
        const int slot = nextSlot++;
        record(QStringLiteral("load %1 %2 %3 %4").arg(track.id).arg(slot).arg(url.fileName()).arg(bpm));
        co_return slot;
    }
    QCoro::Task<> setTrackEffects(int index, EffectSelectionType effect, double value) override
    {
        record(QStringLiteral("effect %1 %2 %3").arg(index).arg(rawValue(effect)).arg(value));
        co_return;
    }
    QCoro::Task<> setProjectBPM(double bpm) override
    {
        record(QStringLiteral("setProjectBPM %1").arg(bpm));
        co_return;
    }
    QCoro::Task<> setKeySemitoneOffset(double semitones) override
    {
        // Recorded before the wait, so a test can see that the change was asked for while it is
        // still held.
        record(QStringLiteral("setKeySemitoneOffset %1").arg(semitones));
        if (keyGate)
            co_await keyGate->wait();
    }
    QCoro::Task<> startPlayback() override
    {
        record(QStringLiteral("start"));
        if (startGate)
            co_await startGate->wait();
        // Checked after the gate, so a test can hold a start and arm its failure before releasing
        // it. If both failures are set, this one wins.
        if (failPlay)
            throw *failPlay;
        // Not a SequencerError, so it exercises the caller's handling of other exceptions.
        if (failStart)
            throw std::runtime_error("engine did not start");
    }
    QCoro::Task<> stop() override
    {
        record(QStringLiteral("stop"));
        if (onStop)
            onStop();
        if (failStop)
            throw *failStop;
        co_return;
    }
    QCoro::Task<> pause() override
    {
        record(QStringLiteral("pause"));
        co_return;
    }
    QCoro::Task<> prepareEngine() override
    {
        record(QStringLiteral("prepareEngine"));
        co_return;
    }
    QCoro::Task<std::optional<int>> firstFreeSlotIndex() override
    {
        co_return nextSlot < 8 ? std::optional(nextSlot) : std::nullopt;
    }
    QCoro::Task<double> currentPlaybackTime() override { co_return playbackTime; }
    QCoro::Task<> setOriginalProjectKey(ScaleKey key) override
    {
        record(QStringLiteral("setOriginalProjectKey ") + key.name());
        co_return;
    }
    QCoro::Task<> cleanup() override
    {
        record(QStringLiteral("cleanup"));
        co_return;
    }

private:
    // The shared log gets the same text behind the name and a space, so "start" from the fake
    // named "#1" becomes "#1 start" there, in order with the entries of the other fakes.
    void record(const QString &call)
    {
        calls << call;
        if (m_log)
            m_log->append(m_name + u' ' + call);
    }

    QStringList *m_log;
    QString m_name;
};
