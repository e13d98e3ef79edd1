/*
 * Lets a test drive the editor without real audio, analytics or stored settings, and then read
 * back what it did. RecordingPlayer logs calls and passes those that change playback on to the
 * mock it extends, so status and content still come from there. EditorRecorder fills a
 * Dependencies with closures that write to its own fields. The fixtures functions build upwards,
 * samples into tracks and tracks into a project whose composition is keyed by the same track ids.
 */
#pragma once

// Fakes and a small project for the song editor model's tests.

#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Error/ErrorHandler.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroSignal>
#include <QList>

#include <stdexcept>

// Records every call the editor makes; can fail its loads.
class RecordingPlayer : public AudioPlayerServiceMock {
public:
    using AudioPlayerServiceMock::AudioPlayerServiceMock;
    using AudioPlayerServiceMock::play;

    // Holds only the loads that got through; one made to fail is not logged.
    QList<V3Project> loads;
    QList<std::pair<ScaleKey, int>> keys;
    QList<qint64> bpms;
    QList<QHash<QString, double>> volumes;
    QList<QHash<QString, bool>> outros;
    QList<V3Composition> compositions;
    QList<double> plays;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;
    int unloads = 0;
    int failLoads = 0; // the next so many loads throw

    QCoro::Task<> load(V3Project project, bool autoPlay) override
    {
        // The throw comes before the log and the mock, so a failed load leaves both as they were.
        // With failLoads at 2, two loads throw and the third succeeds. As this is a coroutine, the
        // caller meets the error when it awaits the task.
        if (failLoads > 0) {
            --failLoads;
            throw std::runtime_error("load failed");
        }
        loads << project;
        co_await AudioPlayerServiceMock::load(std::move(project), autoPlay);
    }
    QCoro::Task<> unload() override
    {
        ++unloads;
        co_await AudioPlayerServiceMock::unload();
    }
    void play(double from, bool mastering) override
    {
        // A play without content, or while already playing, is dropped and not logged, so plays
        // lists actual starts. The counters for pause, resume and stop differ: they count every
        // request.
        if (!content() || status() == AudioPlayerStatus::playing)
            return;
        plays << from;
        // The position is set before the mock starts, so it is already in place when playback
        // begins.
        setPlayingTime(from);
        AudioPlayerServiceMock::play(from, mastering);
    }
    void pause() override
    {
        ++pauses;
        // The mock hears of a pause only while playing, and of a resume only while paused; other
        // requests are just counted.
        if (status() == AudioPlayerStatus::playing)
            AudioPlayerServiceMock::pause();
    }
    void resume() override
    {
        ++resumes;
        if (status() == AudioPlayerStatus::paused)
            AudioPlayerServiceMock::resume();
    }
    void stop() override
    {
        ++stops;
        // The position is cleared on every stop, whatever the status was.
        setPlayingTime(std::nullopt);
        AudioPlayerServiceMock::stop();
    }
    // Volumes and outro states are only logged, with no call to the mock, so a test must read them
    // from these lists.
    void setTrackVolumes(const QHash<QString, double> &v) override { volumes << v; }
    void setOutroEnabledStates(const QHash<QString, bool> &s) override { outros << s; }
    void updateComposition(const V3Composition &composition, const V3Project &project) override
    {
        compositions << composition;
        AudioPlayerServiceMock::updateComposition(composition, project);
    }
    void setKey(const ScaleKey &key, int offset) override
    {
        keys << std::pair{key, offset};
        AudioPlayerServiceMock::setKey(key, offset);
    }
    void setBPM(qint64 bpm) override
    {
        bpms << bpm;
        AudioPlayerServiceMock::setBPM(bpm);
    }
};

// The analytics events, error reports and first-save flag the editor leaves.
struct EditorRecorder {
    QList<AnalyticsEvent> events;
    QStringList errors;
    bool firstSaveDone = false;

    // Gives copies of the events that hold an E, in the order they were tracked. E must be one of
    // the types the event's value can hold, or this does not compile.
    template <typename E> QList<E> eventsOf() const
    {
        QList<E> found;
        for (const AnalyticsEvent &event : events)
            if (const auto *e = std::get_if<E>(&event.value))
                found << *e;
        return found;
    }

    // The closures capture this, so the recorder must stay at the same address and outlive every
    // use of the clients it installs.
    void install(Dependencies &d)
    {
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { events << event; };
        d.set<AnalyticsClient>(analytics);
        d.set<ErrorHandler>(ErrorHandler(
            [this](std::exception_ptr error, ErrorHandler::Retry) { errors << ErrorHandler::describe(error); }));
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        // Both closures share firstSaveDone, so a test can preset it to play a returning user and
        // read it afterwards to see whether the editor set it.
        defaults.hasCompletedFirstSave = [this] { return firstSaveDone; };
        defaults.setHasCompletedFirstSave = [this](bool done) { firstSaveDone = done; };
        d.set<UserDefaultsClient>(defaults);
    }
};

namespace fixtures {

inline V3Sample sample(const QString &id, V3Stem stem, int paths = 3)
{
    V3Sample s;
    s.id = id;
    s.stemId = stem;
    s.stemName = displayName(stem);
    s.packId = id + QStringLiteral("-pack");
    for (int i = 0; i < paths; ++i)
        s.paths << QStringLiteral("https://cdn.example/%1_120_%2_%3.m4a").arg(id, rawValue(stem)).arg(i);
    s.originalBpm = 120;
    return s;
}

// Sample ids come from the track id: "me" with 2 samples gives "me-s0" and "me-s1", each with the
// default three paths.
inline V3Track track(const QString &id, V3Stem stem, double volume, int samples = 1)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.stemName = displayName(stem);
    for (int i = 0; i < samples; ++i)
        t.samples << sample(QStringLiteral("%1-s%2").arg(id).arg(i), stem);
    t.volume = volume;
    return t;
}

inline QList<V3CompositionEntry> blocks(QList<V3CompositionEntry::Strength> strengths, qint64 sampleIndex = 0)
{
    QList<V3CompositionEntry> list;
    for (auto strength : strengths) {
        V3CompositionEntry entry;
        entry.strength = strength;
        entry.sampleIndex = sampleIndex;
        list << entry;
    }
    return list;
}

// Melody (2 samples, 0.8), bass (0.5), drums (0), fill start and end (0.6);
// four blocks each at 120 BPM in C.
inline V3Project project()
{
    using S = V3CompositionEntry::Strength;
    V3Project p;
    p.name = QStringLiteral("Song");
    p.bpm = 120;
    p.key = ScaleKey::cMajor;
    // The order matters to tests that pick tracks by index: bass is 1 and the fill start is 3.
    p.trackData.tracks = {track("me", V3Stem::melody, 0.8, 2), track("bs", V3Stem::bass, 0.5),
                          track("dr", V3Stem::drums, 0), track("ff", V3Stem::fillStart, 0.6),
                          track("fe", V3Stem::fillEnd, 0.6)};
    // The keys must match the track ids above. Every row has four entries, so column edits start
    // from a count of 4.
    V3Composition c;
    c.insert("me", blocks({S::low, S::high, S::special, S::mute}));
    c.insert("bs", blocks({S::low, S::low, S::high, S::high}));
    c.insert("dr", blocks({S::high, S::high, S::high, S::high}));
    c.insert("ff", blocks({S::mute, S::low, S::mute, S::low}));
    c.insert("fe", blocks({S::mute, S::mute, S::low, S::low}));
    p.composition = c;
    p.compositionForExtension = c;
    return p;
}

} // namespace fixtures
