/*
 * Checks how edits of tracks travel between the project, the sequencer, the slots and the undo
 * history. Screen stands in for the owner: it holds the project and lends SampleTrackEditing
 * callbacks that record what was asked, while FakeSequencer logs its calls as text and can be told
 * to refuse one. A test calls open() to fill the project and the slots, makes an edit, waits for
 * the coroutines to finish and compares both sides. Some effects are checked right after the call
 * and others only after a wait, and that difference is part of what is tested. Tracks are matched
 * to sequencer slots by id through SampleSelectionPreviewAudio, with fill tracks left out.
 */
#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"

#include "Core/API/Entity/V3StemKinds.h"
#include "AudioSequencer/SequencerError.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Dependencies/Dependencies.h"
#include "tests/support/FakeSequencer.h"
#include "tests/support/Gate.h"
#include "tests/support/ProjectFixtures.h"

#include <QSignalSpy>
#include <QTest>

// Lets V3Stem be a column of a test table, which stores its values as QVariant; addColumn and
// QFETCH need this.
Q_DECLARE_METATYPE(V3Stem)

namespace {

// Makes a sample at 120 bpm whose only path is its id with ".wav", so "m1" shows up in the
// sequencer's log as "m1.wav 120". A chord progression is set only when a key is given, since the
// key is stored inside it.
V3Sample sampleOf(const QString &id, V3Stem stem, std::optional<ScaleKey> key = std::nullopt)
{
    V3Sample sample;
    sample.id = id;
    sample.stemId = stem;
    sample.paths = {id + QStringLiteral(".wav")};
    sample.originalBpm = 120;
    if (key) {
        sample.chordProgression = V3ChordProgression{};
        sample.chordProgression->key = *key;
    }
    return sample;
}

V3Track trackOf(const QString &id, V3Stem stem, double volume, const V3Sample &sample)
{
    V3Track track;
    track.id = id;
    track.stem = stem;
    track.volume = volume;
    track.samples = {sample};
    return track;
}

// Returns a pointer into the project's own list, or null when no track has the id. It is good only
// until that list is changed or replaced, so the tests look the track up again after each edit
// instead of keeping the pointer.
const V3Track *findTrack(const V3Project &project, const QString &id)
{
    for (const V3Track &track : project.trackData.tracks)
        if (track.id == id)
            return &track;
    return nullptr;
}

// The screen the editing works for: its project, its playback, and what it was asked to do.
struct Screen {
    V3Project project;
    int changes = 0;
    // Answers refusesWithoutAudio: while true, the editing must neither search nor change the
    // project.
    bool audioFailed = false;
    bool loading = false;
    bool playing = false;
    int haltFailures = 0; // stops refused, shown by the screen
    QList<ScaleKey> adoptedKeys;
    QStringList exports; // "prepare <id>" and "invalidate <id>", in order
    QList<V3Stem> searched;
    QList<std::optional<qint64>> pagesAsked;
    // Not owned: it points to a Gate local to the running test. While null, searches answer
    // without waiting.
    Gate *searchGate = nullptr; // holds every answer of the search until released
    // Finds nothing on any page by default, so a test that needs candidates must set its own
    // function.
    std::function<QList<V3Sample>(V3Stem, qint64)> candidates = [](V3Stem, qint64) { return QList<V3Sample>{}; };
    PromptCacheManager prompts;

    // The callbacks capture this Screen, so it must outlive the editing built from them. The
    // return type of the project getter is spelled out because a lambda would otherwise return a
    // copy of the project. setProject assigns the whole project, which can end the life of
    // whatever was referenced inside the old one.
    SampleTrackEditing::Document document()
    {
        return {.project = [this]() -> const V3Project & { return project; },
                .setProject = [this](const V3Project &changed) { project = changed; },
                .markChanged = [this] { ++changes; },
                .adoptKey = [this](ScaleKey key) -> QCoro::Task<> {
                    adoptedKeys << key;
                    project.key = key;
                    co_return;
                }};
    }
    SampleTrackEditing::Playback playback()
    {
        return {.refusesWithoutAudio = [this] { return audioFailed; },
                .isLoading = [this] { return loading; },
                .setIsLoading = [this](bool value) { loading = value; },
                .isPlaying = [this] { return playing; },
                .playOrPause = [this](std::shared_ptr<AudioSequencing> sequencer, CancellationToken) -> QCoro::Task<> {
                    // The flag flips only after the sequencer has answered, so a refused start or
                    // stop leaves it as it was.
                    if (playing)
                        co_await sequencer->stop();
                    else
                        co_await sequencer->startPlayback();
                    playing = !playing;
                },
                .halt = [this](std::shared_ptr<AudioSequencing> sequencer, bool) -> QCoro::Task<bool> {
                    // A refused stop is counted and not passed on, and the answer is still true,
                    // so the editing carries on with its deletion. This leaves the playing flag
                    // alone; clearing it is the job of the stopped callback.
                    try {
                        co_await sequencer->stop();
                    } catch (const SequencerError &) {
                        ++haltFailures;
                    }
                    co_return true;
                },
                .stopped = [this] { playing = false; }};
    }
    SampleTrackEditing::SampleSearch search()
    {
        // The stem and page are noted before the gate is waited for, so a test can see what was
        // asked while the answer is held back. The candidates are worked out after the release,
        // with a missing page taken as page 0.
        return
            [this](V3Stem stem, std::optional<qint64> page, CancellationToken token) -> QCoro::Task<QList<V3Sample>> {
                searched << stem;
                pagesAsked << page;
                if (searchGate)
                    co_await searchGate->wait(token);
                co_return candidates(stem, page.value_or(0));
            };
    }
    // Keeps no files, only the order of the requests, and has() denies having any. An empty
    // exports list thus means the edit neither prepared nor dropped a drag-out file.
    SampleTrackEditing::DragOut dragOut()
    {
        return {.prepare = [this](const QString &trackId) { exports << QStringLiteral("prepare ") + trackId; },
                .invalidate = [this](const QString &trackId) { exports << QStringLiteral("invalidate ") + trackId; },
                .has = [](const QString &) { return false; }};
    }
};

// Three stems and a fill track between them.
QList<V3Track> threeTracks()
{
    // With audio, open() gives melody slot 0, bass slot 1 and chords slot 2; the fill track gets
    // none, so slots and list positions differ from there on. The bass starts silent, leaving no
    // earlier level to return to, and the chords start at 1.4, above the 1 that setVolume allows.
    return {trackOf(QStringLiteral("t-mel"), V3Stem::melody, 0.8, sampleOf(QStringLiteral("m1"), V3Stem::melody)),
            trackOf(QStringLiteral("t-bass"), V3Stem::bass, 0, sampleOf(QStringLiteral("b1"), V3Stem::bass)),
            trackOf(QStringLiteral("t-fill"), V3Stem::fillStart, 1, sampleOf(QStringLiteral("f1"), V3Stem::fillStart)),
            trackOf(QStringLiteral("t-ch"), V3Stem::chords, 1.4, sampleOf(QStringLiteral("c1"), V3Stem::chords))};
}

V3CompositionEntry block(V3CompositionEntry::Strength strength)
{
    V3CompositionEntry entry;
    entry.strength = strength;
    return entry;
}

} // namespace

// The track editing over a fake sequencer: what each edit does to the project, to the slots and
// to the history, what it asks of the screen that owns it and what it tells those who follow it.
class TestSampleTrackEditing : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeSequencer> m_sequencer;
    // Each test gets a new set of these from init(). The editing is built on the others, which
    // decides the order in which cleanup() takes them down.
    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<SampleSelectionPreviewAudio> m_audio;
    std::unique_ptr<TaskScope> m_tasks;
    std::unique_ptr<SampleTrackEditing> m_editing;
    QStringList m_notices;
    QStringList m_told; // the editing's signals to its followers, in order
    QList<AnalyticsEvent> m_events;
    // Keeps the notification override in force for as long as it exists, from init() to cleanup().
    std::optional<Dependencies::Scope> m_scope;

    // Touches no real files: the project's files come back as an empty map, and a path such as
    // "s2.wav" is answered with a URL under /fetched/. makeSequencer ignores tempo and key and
    // hands out the one fake, so the calls a test reads are those the editing made.
    SampleSelectionAudio audio()
    {
        SampleSelectionAudio audio;
        audio.fetchProjectFiles = [](V3Project, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            co_return {};
        };
        audio.fetchFiles = [](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            QMap<QString, QUrl> files;
            for (const QString &path : paths)
                files.insert(path, QUrl::fromLocalFile(QStringLiteral("/fetched/") + path));
            co_return files;
        };
        audio.makeSequencer = [this](double, ScaleKey) -> std::shared_ptr<AudioSequencing> { return m_sequencer; };
        audio.addSessionListener = [](AudioSessionListenerCallbacks) {
            return AudioSessionListenerToken{QUuid::createUuid()};
        };
        audio.removeSessionListener = [](AudioSessionListenerToken) {};
        return audio;
    }

    // The screen's project; with its audio, each track but the fill tracks loaded into the slot of its place.
    void open(const QList<V3Track> &tracks, bool withAudio = true)
    {
        m_screen->project.bpm = 120;
        m_screen->project.trackData.tracks = tracks;
        int slot = 0;
        // Without audio no sequencer is made and no track has a slot, which is the state of a
        // project whose audio never loaded. With it, the sequencer comes first and the slots are
        // then numbered from 0, skipping fill tracks.
        if (withAudio) {
            m_audio->makeSequencer(120, ScaleKey::fromName(QStringLiteral("C")), [] {});
            for (const V3Track &track : tracks)
                if (!isFill(track.stem))
                    m_audio->setTrackSlot(track.id, slot++);
        }
        // The fake's next slot follows the ones just handed out: after threeTracks() it is 3,
        // which is where an added track is expected to land.
        m_sequencer->nextSlot = slot;
        // The project was filled in directly and not through an edit, so the levels to come back
        // to have to be taken from it here. Without this the first mute would start from what an
        // empty cache knows.
        m_editing->syncCachedTrackVolumes();
        // Drops what the setup logged, so that a test can compare the whole list of calls with
        // those of its own edit.
        m_sequencer->calls.clear();
    }

    // For tests that expect nothing to happen and so have no condition to wait for: it runs the
    // event loop for 20 ms to give an unwanted effect the time to appear.
    void settle() { QTest::qWait(20); }

private slots:
    // The order matters: the notification override has to be in place before the objects that may
    // report failures, and the editing is built last because it takes the screen's callbacks, the
    // audio and the task scope.
    void init()
    {
        m_notices.clear();
        m_told.clear();
        m_events.clear();
        NotificationClient notifications;
        notifications.show = [this](const Notice &notice) { m_notices << notice.text; };
        AnalyticsClient analytics;
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        // The sequencer's failures are told through the program's notices.
        m_scope.emplace(Dependencies::override([&](Dependencies &d) { d.set<NotificationClient>(notifications); }));
        m_sequencer = std::make_shared<FakeSequencer>();
        m_screen = std::make_unique<Screen>();
        // Given an analytics client of its own, so m_events holds only what the editing itself
        // reports.
        m_audio = std::make_unique<SampleSelectionPreviewAudio>(audio(), AnalyticsClient{});
        m_tasks = std::make_unique<TaskScope>(lcSampleSelection);
        m_editing = std::make_unique<SampleTrackEditing>(m_screen->document(), m_screen->playback(), m_screen->search(),
                                                         m_screen->dragOut(), m_screen->prompts, *m_audio, *m_tasks,
                                                         analytics, notifications);
        // The handlers below turn each signal into a line of m_told, so one comparison checks the
        // order across different signals as well as their arguments. The trailing " added" or "
        // swapped" is there only on success.
        SampleTrackEditing *editing = m_editing.get();
        connect(editing, &SampleTrackEditing::stemAddStarted, this,
                [this](V3Stem stem) { m_told << QStringLiteral("add started ") + rawValue(stem); });
        connect(editing, &SampleTrackEditing::stemAddEnded, this, [this](V3Stem stem, bool added) {
            m_told << QStringLiteral("add ended ") + rawValue(stem) + (added ? QStringLiteral(" added") : QString());
        });
        connect(editing, &SampleTrackEditing::trackSwapStarted, this,
                [this](const QString &id) { m_told << QStringLiteral("swap started ") + id; });
        connect(editing, &SampleTrackEditing::trackSwapEnded, this, [this](const QString &id, bool swapped) {
            m_told << QStringLiteral("swap ended ") + id + (swapped ? QStringLiteral(" swapped") : QString());
        });
        connect(editing, &SampleTrackEditing::trackDeleted, this, [this](const QString &id) {
            // Told before the track goes.
            m_told << QStringLiteral("deleted ") + id
                          + (findTrack(m_screen->project, id) ? QString() : QStringLiteral(" gone"));
        });
        connect(editing, &SampleTrackEditing::noSamplesFound, this, [this] { m_told << QStringLiteral("no samples"); });
    }

    // Takes things down against the order of their use: running tasks are cancelled first, then
    // the editing goes, then what it was built on. The screen follows because the editing's
    // callbacks point into it, and the override ends last, so notices shown during the teardown
    // still reach the test's client.
    void cleanup()
    {
        m_tasks->cancel();
        m_editing.reset();
        m_tasks.reset();
        m_audio.reset();
        m_screen.reset();
        m_scope.reset();
    }

    // A mute keeps the level to come back to and keeps the drag-out file; a moved volume drops it.
    void aMuteComesBackToTheLevelBefore()
    {
        open({trackOf(QStringLiteral("t-mel"), V3Stem::melody, 0.8, sampleOf(QStringLiteral("m1"), V3Stem::melody))});
        // A copy, which still says 0.8 after the mute. Passing it to the second toggle shows that
        // the current volume is looked up by id and not taken from the argument; otherwise the
        // second press would mute again.
        const V3Track track = m_screen->project.trackData.tracks.first();
        m_editing->toggleMute(track);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.0);
        QCOMPARE(m_editing->cachedTrackVolumes().value(track.id), 0.8);
        m_editing->toggleMute(track);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.8);
        // Compared as a whole list, so one toggle may send just one volume to the sequencer.
        QCOMPARE(m_sequencer->calls, (QStringList{"volume 0 0", "volume 0 0.8"}));
        QVERIFY(m_screen->exports.isEmpty());
        QVERIFY(m_screen->changes >= 2);

        m_editing->setVolume(0.3, track.id);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.3);
        QCOMPARE(m_screen->exports, QStringList{"invalidate t-mel"});
        // Dragged to 0 and unmuted: back to the level before the drag.
        m_editing->setVolume(0, track.id);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.0);
        m_editing->toggleMute(*findTrack(m_screen->project, track.id));
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.3);
    }

    // A deletion takes the track, its blocks and its slot; the undo brings all three back in place.
    void aDeletionUndoneRestoresTheTrackInPlace()
    {
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums)),
              trackOf(QStringLiteral("t-mel"), V3Stem::melody, 0.8, sampleOf(QStringLiteral("m1"), V3Stem::melody)),
              trackOf(QStringLiteral("t-ba"), V3Stem::bass, 0.6, sampleOf(QStringLiteral("b1"), V3Stem::bass))});
        V3CompositionEntry block;
        block.strength = V3CompositionEntry::Strength::high;
        m_screen->project.composition = V3Composition{{QStringLiteral("t-mel"), {block, block}}};
        // Only the change in the counter is compared, as edits before this one may have moved it.
        const int invalidations = m_screen->prompts.invalidationCounter();

        m_editing->deleteTrack(m_screen->project.trackData.tracks.at(1), AnalyticsEvent::Gesture::button);
        // Checked without waiting: the track, its blocks, the drag-out file and the prompts are
        // dealt with inside the call. The sequencer's removal and the history entry come later,
        // hence the wait for canUndo() before they are checked.
        QCOMPARE(trackIds(m_screen->project), (QStringList{"t-dr", "t-ba"}));
        QVERIFY(!m_screen->project.composition); // left empty: no arrangement
        QCOMPARE(m_screen->exports, QStringList{"invalidate t-mel"});
        QCOMPARE(m_screen->prompts.invalidationCounter(), invalidations + 1);
        QTRY_VERIFY(m_editing->history().canUndo());
        QVERIFY(m_sequencer->calls.contains("removeTrack 1"));

        m_sequencer->calls.clear();
        m_editing->undo();
        QTRY_VERIFY(m_editing->history().canRedo());
        QCOMPARE(trackIds(m_screen->project), (QStringList{"t-dr", "t-mel", "t-ba"}));
        QCOMPARE(m_screen->project.composition->value(QStringLiteral("t-mel")).size(), 2);
        // The track had slot 1 and must get it back, between its old neighbours at 0 and 2. Its
        // sample is loaded anew into that slot, so the volume of 0.8 has to be sent again as well.
        QCOMPARE(m_audio->trackIndexMapping().value(QStringLiteral("t-mel")), 1);
        QVERIFY2(m_sequencer->calls.contains("add 1 m1.wav 120 -"), qPrintable(m_sequencer->calls.join(", ")));
        QVERIFY(m_sequencer->calls.contains("volume 1 0.8"));
        QVERIFY(!m_screen->loading);
    }

    // The last track gone while playing: playback stops, through the screen.
    void deletingTheLastTrackStopsPlayback()
    {
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums))});
        m_screen->playing = true;
        m_editing->deleteTrack(m_screen->project.trackData.tracks.first(), AnalyticsEvent::Gesture::swipe);
        QTRY_VERIFY(!m_screen->playing);
        // The slot is emptied before playback stops, and nothing else is sent. The test's single
        // track has slot 0.
        QCOMPARE(m_sequencer->calls, (QStringList{"removeTrack 0", "stop"}));
    }

    // A refused removal puts the track back between the same neighbours, with its slot and
    // blocks, and leaves no history; a refused stop after the last track went is shown, and the
    // deletion stands.
    void aRefusedDeletion_data()
    {
        QTest::addColumn<bool>("removalRefused");
        QTest::newRow("removal refused: back in place") << true;
        QTest::newRow("stop refused: the deletion stands") << false;
    }
    void aRefusedDeletion()
    {
        QFETCH(bool, removalRefused);
        QList<V3Track> tracks = threeTracks();
        // The bass alone gets slot 0, while among all the tracks it has slot 1. That is why the
        // slot is read from the mapping below and not written out.
        if (!removalRefused) // the last track, while playing
            tracks = {tracks.at(1)};
        open(tracks);
        m_screen->project.composition =
            V3Composition{{QStringLiteral("t-bass"), {block(V3CompositionEntry::Strength::high)}}};
        m_screen->playing = true;
        const QStringList before = trackIds(m_screen->project);
        const int slot = m_audio->trackIndexMapping().value(QStringLiteral("t-bass"));
        if (removalRefused)
            m_sequencer->failRemove = SequencerError::invalidTrackIndex(9);
        else
            m_sequencer->failStop = SequencerError::engineStartFailed(std::nullopt);
        m_editing->deleteTrack(*findTrack(m_screen->project, QStringLiteral("t-bass")),
                               AnalyticsEvent::Gesture::button);
        // Waits for the attempt itself, because the track leaves the project before the sequencer
        // is asked and the project alone would not show whether the removal was tried.
        QTRY_VERIFY(m_sequencer->calls.contains(QStringLiteral("removeTrack %1").arg(slot)));
        if (removalRefused) {
            // The notice is what shows that the refusal has been handled. By the time it is seen,
            // the track, slot and blocks have to be back, so they are compared without further
            // waiting.
            QTRY_COMPARE(m_notices.size(), 1);
            QCOMPARE(trackIds(m_screen->project), before);
            QCOMPARE(m_audio->trackIndexMapping().value(QStringLiteral("t-bass")), slot);
            QCOMPARE(m_screen->project.composition->value(QStringLiteral("t-bass")).size(), 1);
            QVERIFY(m_editing->history().undoStack().isEmpty());
            QVERIFY(m_screen->playing);
        } else {
            // The stop was refused, yet the screen no longer counts as playing: the failure is
            // kept in haltFailures and the deletion goes on to its history entry.
            QTRY_VERIFY(!m_screen->playing);
            QCOMPARE(m_screen->haltFailures, 1);
            QVERIFY(m_screen->project.trackData.tracks.isEmpty());
            QVERIFY(!m_screen->project.composition);
            QCOMPARE(m_editing->history().undoStack().size(), 1);
            QVERIFY(std::holds_alternative<TrackUndoAction::Remove>(m_editing->history().undoStack().first().value));
        }
        // The same for both rows: the deletion is announced once, while the track is still in the
        // project, and a refusal sends no second signal to take it back.
        QCOMPARE(m_told, QStringList{"deleted t-bass"});
    }

    // A track whose audio never loaded is deleted in the project alone, and undoably.
    void aTrackWithoutASlotCanBeDeleted()
    {
        open(threeTracks(), false);
        m_editing->deleteTrack(*findTrack(m_screen->project, QStringLiteral("t-mel")), AnalyticsEvent::Gesture::button);
        QVERIFY(!findTrack(m_screen->project, QStringLiteral("t-mel")));
        // No wait is needed: with no slot to empty, the project change and the history entry are
        // both complete when the call returns.
        QCOMPARE(m_editing->history().undoStack().size(), 1);
        QVERIFY(m_sequencer->calls.isEmpty());
    }

    // --- volume, mute and effects ---

    void volumes_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("action"); // mute (toggle), set
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("cached");
        QTest::addColumn<QString>("call");
        QTest::newRow("mute keeps the level") << "t-mel"
                                              << "mute" << 0.0 << 0.0 << 0.8 << "volume 0 0";
        // The bass is at 0 with no level remembered, so the toggle falls back to 0.75 and
        // remembers that. The second toggle in the test then mutes it again, back to its original
        // 0.
        QTest::newRow("unmute without a level") << "t-bass"
                                                << "mute" << 0.0 << 0.75 << 0.75 << "volume 1 0.75";
        // 1.3 is brought down to 1, and the project, the cached level and the sequencer all get
        // that same value.
        QTest::newRow("slider above 1") << "t-mel"
                                        << "set" << 1.3 << 1.0 << 1.0 << "volume 0 1";
        // -0.2 is raised to 0. A slider at 0 counts as a mute, so the cached level stays at 0.8
        // and a later unmute has something to return to.
        QTest::newRow("slider below 0 keeps the level") << "t-mel"
                                                        << "set" << -0.2 << 0.0 << 0.8 << "volume 0 0";
    }

    void volumes()
    {
        QFETCH(QString, trackId);
        QFETCH(QString, action);
        QFETCH(double, value);
        QFETCH(double, volume);
        QFETCH(double, cached);
        QFETCH(QString, call);
        open(threeTracks());
        // Read before the edit, because the second toggle is expected to bring back exactly this
        // value.
        const double original = findTrack(m_screen->project, trackId)->volume;
        if (action == QLatin1String("mute"))
            m_editing->toggleMute(*findTrack(m_screen->project, trackId));
        else
            m_editing->setVolume(value, trackId);
        QTRY_COMPARE(findTrack(m_screen->project, trackId)->volume, volume);
        QCOMPARE(m_sequencer->calls, QStringList{call});
        QCOMPARE(m_editing->cachedTrackVolumes().value(trackId), cached);
        QVERIFY(m_screen->changes > 0);
        if (action == QLatin1String("mute")) {
            // And back.
            m_editing->toggleMute(*findTrack(m_screen->project, trackId));
            QTRY_COMPARE(findTrack(m_screen->project, trackId)->volume, original);
        }
    }

    void volumesReachTheSequencerInOrderAndRefusalsChangeNothing()
    {
        open(threeTracks());
        // Four changes with no wait between them, as a moving slider makes them. The sequencer has
        // to get 0.1 first and 0.4 last, or the track would end at a level the user had already
        // left.
        for (double v : {0.1, 0.2, 0.3, 0.4})
            m_editing->setVolume(v, QStringLiteral("t-mel"));
        QTRY_COMPARE(findTrack(m_screen->project, QStringLiteral("t-mel"))->volume, 0.4);
        QCOMPARE(m_sequencer->calls.last(), QStringLiteral("volume 0 0.4"));
        QCOMPARE(m_sequencer->calls.first(), QStringLiteral("volume 0 0.1"));
        // From here the sequencer refuses volumes. The project keeps 0.4 when 0.9 is turned down,
        // which shows that a volume is stored only once the sequencer has taken it.
        m_sequencer->failVolume = SequencerError::invalidTrackIndex(9);
        m_editing->setVolume(0.9, QStringLiteral("t-mel"));
        QTRY_COMPARE(m_notices.size(), 1);
        QCOMPARE(findTrack(m_screen->project, QStringLiteral("t-mel"))->volume, 0.4);
    }

    void aTrackWithoutASlotStillMutes()
    {
        open(threeTracks(), false);
        m_editing->toggleMute(*findTrack(m_screen->project, QStringLiteral("t-mel")));
        // Read straight after the call: with no sequencer to ask, the mute is stored at once.
        QCOMPARE(findTrack(m_screen->project, QStringLiteral("t-mel"))->volume, 0.0);
        QVERIFY(m_screen->changes > 0);
        QVERIFY(m_sequencer->calls.isEmpty());
    }

    void effectsAreClampedOnceForBoth()
    {
        open(threeTracks());
        m_editing->updateEffect(EffectSelectionType::reverb, 0.3, QStringLiteral("t-mel"));
        // 1.7 is limited to 1 before it is passed on, so the sequencer and the stored effect value
        // agree. If each side applied its own limit, they could drift apart.
        m_editing->updateEffect(EffectSelectionType::reverb, 1.7, QStringLiteral("t-mel"));
        QTRY_COMPARE(m_sequencer->calls.size(), 2);
        QCOMPARE(m_sequencer->calls.last(), QStringLiteral("effect 0 reverb 1"));
        QCOMPARE(m_editing->currentEffectValues(QStringLiteral("t-mel")).value(EffectSelectionType::reverb), 1.0);
        QCOMPARE(m_screen->changes, 2);
        // One event for the run, from the value before it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_events.isEmpty(), 3000);
        QCOMPARE(m_events.size(), 1);
        const auto *event = std::get_if<AnalyticsEvent::EffectChanged>(&m_events.last().value);
        QVERIFY(event);
        QCOMPARE(event->oldValue, QStringLiteral("0.00"));
        QCOMPARE(event->newValue, QStringLiteral("1.00"));
        // An id that no track has is ignored: no effect values are stored for it.
        m_editing->updateEffect(EffectSelectionType::reverb, 0.5, QStringLiteral("nobody"));
        QVERIFY(m_editing->currentEffectValues(QStringLiteral("nobody")).isEmpty());
        // Given the project's own id, which the edit's new project frees (the sanitized build
        // reads it after that otherwise).
        m_editing->updateEffect(EffectSelectionType::reverb, 0.2,
                                findTrack(m_screen->project, QStringLiteral("t-mel"))->id);
        QTRY_COMPARE(m_sequencer->calls.last(), QStringLiteral("effect 0 reverb 0.2"));
    }

    // --- swapping ---

    // A swap's tonal sample gives the project its key only where no other tonal track plays.
    void aSwapAdoptsTheKeyOfTheOnlyTonalTrack_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<bool>("withChords");
        QTest::addColumn<bool>("adopts");
        QTest::newRow("melody alone") << V3Stem::melody << false << true;
        QTest::newRow("melody beside chords") << V3Stem::melody << true << false;
        QTest::newRow("drums") << V3Stem::drums << false << false;
    }
    void aSwapAdoptsTheKeyOfTheOnlyTonalTrack()
    {
        // The test's key is F# and the project's is C, so adopting it is visible, and so is
        // returning to C on the undo.
        QFETCH(V3Stem, stem);
        QFETCH(bool, withChords);
        QFETCH(bool, adopts);
        const ScaleKey newKey = ScaleKey::fromName(QStringLiteral("F#"));
        QList<V3Track> tracks{trackOf(QStringLiteral("t-1"), stem, 0.7, sampleOf(QStringLiteral("s1"), stem))};
        if (withChords)
            tracks << trackOf(QStringLiteral("t-ch"), V3Stem::chords, 0.7,
                              sampleOf(QStringLiteral("c1"), V3Stem::chords));
        open(tracks);
        m_screen->project.key = ScaleKey::fromName(QStringLiteral("C"));
        m_screen->candidates = [&](V3Stem asked, qint64 page) {
            return QList<V3Sample>{sampleOf(QStringLiteral("new%1").arg(page), asked, newKey)};
        };
        // Holds the search open so that the state in between can be seen: the swap is announced
        // and the track is marked as loading before there is any candidate.
        Gate search;
        m_screen->searchGate = &search;

        m_editing->replaceTrack(m_screen->project.trackData.tracks.first());
        QCOMPARE(m_told, QStringList{"swap started t-1"}); // at once, before the search answers
        QVERIFY(m_editing->loadingTrackIds().contains("t-1"));
        search.release();
        QTRY_COMPARE(m_told, (QStringList{"swap started t-1", "swap ended t-1 swapped"}));
        // The first search asks for page 0, hence "new0". The replacement index of 1 is the page
        // the next swap will start from.
        QCOMPARE(findTrack(m_screen->project, "t-1")->samples.first().id, QStringLiteral("new0"));
        QVERIFY(m_sequencer->calls.contains("replaceTrack 0 new0.wav 120"));
        QCOMPARE(m_editing->trackReplacementIndexes().value("t-1"), qint64(1));
        QCOMPARE(m_screen->adoptedKeys, adopts ? QList<ScaleKey>{newKey} : QList<ScaleKey>{});
        QCOMPARE(m_screen->exports.last(), QStringLiteral("prepare t-1"));
        QVERIFY(m_editing->loadingTrackIds().isEmpty());

        // The undo puts back the sample and, where the swap changed it, the key.
        m_editing->undo();
        QTRY_VERIFY(m_editing->history().canRedo());
        QCOMPARE(findTrack(m_screen->project, "t-1")->samples.first().id, QStringLiteral("s1"));
        // Where the key was adopted, the undo adopts the old one through the same callback, giving
        // F# and then C. Where it was not, the list stays empty, so an undo does not set a key
        // that the swap never changed.
        QCOMPARE(m_screen->adoptedKeys.size(), adopts ? 2 : 0);
        if (adopts)
            QCOMPARE(m_screen->adoptedKeys.last(), ScaleKey::fromName(QStringLiteral("C")));
    }

    // Each press takes the next candidate, a page further; run out, back to the first; none at
    // all is the alert, no toast, and the sample stays.
    void swapPages()
    {
        // Captured by reference below, so setting it to 0 later empties the service without
        // replacing the function.
        int available = 3; // the service has three candidates
        m_screen->candidates = [&](V3Stem stem, qint64 page) {
            return page < available ? QList<V3Sample>{sampleOf(QStringLiteral("s%1").arg(page), stem)}
                                    : QList<V3Sample>{};
        };
        open(threeTracks());
        const QString id = QStringLiteral("t-bass");
        // Press 0 asks page 0 and brings s0, press 1 brings s1 and press 2 brings s2, after which
        // the index stands at 3. Each round also waits for the loading mark to go, so that a press
        // never meets the swap before it.
        for (int press = 0; press < 3; ++press) {
            m_editing->replaceTrack(*findTrack(m_screen->project, id));
            QTRY_COMPARE(findTrack(m_screen->project, id)->samples.first().id, QStringLiteral("s%1").arg(press));
            QTRY_VERIFY(!m_editing->loadingTrackIds().contains(id));
        }
        QCOMPARE(m_screen->pagesAsked, (QList<std::optional<qint64>>{0, 1, 2}));
        QCOMPARE(m_editing->trackReplacementIndexes().value(id), 3);
        QCOMPARE(m_editing->history().undoStack().size(), 3);
        QVERIFY(m_sequencer->calls.contains(QStringLiteral("replaceTrack 1 s2.wav 120")));
        // Run out: back to the first candidate, no alert.
        m_editing->replaceTrack(*findTrack(m_screen->project, id));
        // The index stood at 3, where the service has nothing, so the search starts again at page
        // 0 and finds s0. The index then becomes 1, as after the very first press.
        QTRY_COMPARE(findTrack(m_screen->project, id)->samples.first().id, QStringLiteral("s0"));
        QCOMPARE(m_editing->trackReplacementIndexes().value(id), 1);
        QVERIFY(!m_told.contains(QStringLiteral("no samples")));
        // None at all: one alert and nothing else; the swap ends unswapped.
        available = 0;
        // Lets the swap before this one end first; its closing signal would otherwise land in
        // m_told after the clear and spoil the comparison.
        QTRY_VERIFY(!m_editing->loadingTrackIds().contains(id));
        m_told.clear();
        m_editing->replaceTrack(*findTrack(m_screen->project, id));
        QTRY_VERIFY(!m_editing->loadingTrackIds().contains(id));
        QCOMPARE(m_told, (QStringList{"swap started t-bass", "no samples", "swap ended t-bass"}));
        QVERIFY(m_notices.isEmpty());
        QCOMPARE(findTrack(m_screen->project, id)->samples.first().id, QStringLiteral("s0"));
    }

    // A candidate that is the sample already playing is passed over for the next one.
    void aSwapNeverBringsBackTheCurrentSample()
    {
        open(threeTracks());
        const QString id = QStringLiteral("t-bass");
        // Copied as text, since the candidate function below still uses it after the swap has
        // replaced the sample.
        const QString current = findTrack(m_screen->project, id)->samples.first().id;
        // Page 0 offers b1, which is already playing, so the search goes on to page 1 and takes
        // s1. The index ends at 2, past both pages, and the history holds one swap, not one for
        // each page tried.
        m_screen->candidates = [&](V3Stem stem, qint64 page) {
            if (page == 0)
                return QList<V3Sample>{sampleOf(current, stem)};
            return page < 3 ? QList<V3Sample>{sampleOf(QStringLiteral("s%1").arg(page), stem)} : QList<V3Sample>{};
        };
        m_editing->replaceTrack(*findTrack(m_screen->project, id));
        QTRY_COMPARE(findTrack(m_screen->project, id)->samples.first().id, QStringLiteral("s1"));
        QTRY_VERIFY(!m_editing->loadingTrackIds().contains(id));
        QCOMPARE(m_screen->pagesAsked, (QList<std::optional<qint64>>{0, 1}));
        QCOMPARE(m_editing->trackReplacementIndexes().value(id), 2);
        QCOMPARE(m_editing->history().undoStack().size(), 1);
    }

    // --- adding ---

    // A sample found is a new track in a free slot, after the last track; none found is the
    // alert; a full set of slots takes the new track back with the limit's toast; a track
    // refused after its placement gives its slot back. Only an added track is in the history.
    void addingAStem_data()
    {
        QTest::addColumn<int>("outcome"); // 0 added, 1 no samples, 2 slot limit, 3 refused after placement
        QTest::newRow("added") << 0;
        QTest::newRow("no samples") << 1;
        QTest::newRow("slot limit") << 2;
        QTest::newRow("refused after placement") << 3;
    }
    void addingAStem()
    {
        QFETCH(int, outcome);
        open(threeTracks());
        const V3Project before = m_screen->project;
        // For the "no samples" row the screen's default function stays in place, which finds
        // nothing for any stem.
        if (outcome != 1)
            m_screen->candidates = [](V3Stem stem, qint64) { return QList<V3Sample>{sampleOf("d9", stem)}; };
        // open() has already filled slots 0 to 2, so a limit of 3 leaves no room for the new
        // track.
        if (outcome == 2)
            m_sequencer->slotLimit = 3;
        // The volume is set after the sample has been loaded into its slot, so refusing it makes
        // the add fail with slot 3 already taken. This is the row that must end with "removeTrack
        // 3".
        if (outcome == 3)
            m_sequencer->failVolume = SequencerError::bufferAllocationFailed();
        Gate search;
        m_screen->searchGate = &search;
        // Counts the changes of the pending state: one when the add starts and one when it ends,
        // whatever the outcome. The second press must not raise a third.
        QSignalSpy pending(m_editing.get(), &SampleTrackEditing::pendingOperationsChanged);

        m_editing->addStem(V3Stem::drums);
        QVERIFY(m_editing->isAddingStem(V3Stem::drums));
        QCOMPARE(m_told, QStringList{"add started dr"});
        m_editing->addStem(V3Stem::drums); // a second press while the first runs asks nothing more
        search.release();
        QTRY_VERIFY(!m_editing->isAddingStem(V3Stem::drums));
        QCOMPARE(m_screen->searched, QList<V3Stem>{V3Stem::drums});
        QCOMPARE(pending.count(), 2);
        const bool added = outcome == 0;
        QStringList told{"add started dr"};
        if (outcome == 1)
            told << QStringLiteral("no samples");
        told << (added ? QStringLiteral("add ended dr added") : QStringLiteral("add ended dr"));
        QCOMPARE(m_told, told);
        QCOMPARE(m_editing->history().undoStack().size(), added ? 1 : 0);
        QCOMPARE(m_events.size(), added ? 1 : 0);
        if (added) {
            QCOMPARE(m_screen->project.trackData.tracks.size(), 5);
            const V3Track &track = m_screen->project.trackData.tracks.last();
            QCOMPARE(track.volume, SampleTrackEditing::defaultNewTrackVolume);
            QCOMPARE(m_audio->trackIndexMapping().value(track.id), 3);
            QVERIFY(m_sequencer->calls.contains(QStringLiteral("load %1 3 d9.wav 120").arg(track.id)));
            QCOMPARE(m_screen->exports.last(), QStringLiteral("prepare ") + track.id);
            // std::get throws if the entry is not an Add. The snapshot holds what a redo needs to
            // put the track back where it was: slot 3, after t-ch, which was the last track.
            const auto &snapshot =
                std::get<TrackUndoAction::Add>(m_editing->history().undoStack().first().value).snapshot;
            QCOMPARE(snapshot.slotIndex, 3);
            QCOMPARE(snapshot.previousTrackId, std::optional<QString>(QStringLiteral("t-ch")));
            QVERIFY(m_screen->playing); // the new track is heard
        } else {
            // A failed add leaves no trace: the track list is as before, the three old slots
            // remain and no volume is cached for the track that was taken back.
            QCOMPARE(m_screen->project.trackData.tracks, before.trackData.tracks);
            QCOMPARE(m_audio->trackIndexMapping().size(), 3);
            // The keys of a map come out sorted. The bass is missing because it was opened at
            // volume 0, which is not kept as a level to come back to.
            QCOMPARE(m_editing->cachedTrackVolumes().keys(), (QStringList{"t-ch", "t-fill", "t-mel"}));
        }
        QCOMPARE(m_notices.size(), outcome >= 2 ? 1 : 0);
        if (outcome == 2)
            QCOMPARE(m_notices.first(), SampleTrackEditing::trackLimitText());
        // The refused track's slot is released, not left playing.
        QCOMPARE(m_sequencer->calls.contains(QStringLiteral("removeTrack 3")), outcome == 3);
    }

    // --- undo and redo ---

    void undoRedo_data()
    {
        QTest::addColumn<int>("change"); // 0 add, 1 delete, 2 swap, 3 swap and a later volume change
        QTest::newRow("add") << 0;
        QTest::newRow("delete") << 1;
        QTest::newRow("swap") << 2;
        QTest::newRow("swap, then a volume change that stays") << 3;
    }

    void undoRedo()
    {
        QFETCH(int, change);
        m_screen->candidates = [](V3Stem stem, qint64 page) {
            return QList<V3Sample>{sampleOf(QStringLiteral("new%1").arg(page), stem)};
        };
        open(threeTracks());
        m_screen->project.composition =
            V3Composition{{QStringLiteral("t-bass"), {block(V3CompositionEntry::Strength::high)}},
                          {QStringLiteral("t-mel"), {block(V3CompositionEntry::Strength::low)}}};
        // A full copy, taken after the blocks were set, to be compared with the project after the
        // undo.
        const V3Project original = m_screen->project;
        if (change == 0)
            m_editing->addStem(V3Stem::drums);
        else if (change == 1)
            m_editing->deleteTrack(*findTrack(original, QStringLiteral("t-bass")), AnalyticsEvent::Gesture::button);
        else
            m_editing->replaceTrack(*findTrack(original, QStringLiteral("t-bass")));
        QTRY_VERIFY(m_editing->history().canUndo());
        // The history entry alone does not mean the edit is over, so the loading marks are waited
        // for too. Otherwise the volume change or the undo below could run into the end of the
        // edit.
        QTRY_VERIFY(m_editing->loadingTrackIds().isEmpty() && !m_editing->isAddingStem(V3Stem::drums));
        // What the project should hold after the undo. In the last row the bass has its old sample
        // but the new volume of 0.3: undoing a swap puts back what the swap changed, not the whole
        // track as it once was.
        V3Project undone = original;
        if (change == 3) {
            m_editing->setVolume(0.3, QStringLiteral("t-bass"));
            QTRY_COMPARE(findTrack(m_screen->project, QStringLiteral("t-bass"))->volume, 0.3);
            for (V3Track &track : undone.trackData.tracks)
                if (track.id == QStringLiteral("t-bass"))
                    track.volume = 0.3;
        }
        const V3Project changed = m_screen->project;
        // Without this check, an edit that did nothing would pass the comparisons after the undo
        // and the redo.
        QVERIFY(changed != original);
        const int changes = m_screen->changes;
        m_editing->undo();
        QTRY_VERIFY(m_editing->history().canRedo());
        QVERIFY(!m_screen->loading);
        // Back as it was, blocks of a deleted track included; a later edit of another field stays.
        QCOMPARE(m_screen->project.trackData.tracks, undone.trackData.tracks);
        QCOMPARE(m_screen->project.composition, original.composition);
        QVERIFY(m_screen->changes > changes);
        m_editing->redo();
        QTRY_VERIFY(m_editing->history().canUndo());
        // Whole tracks are compared with those of the first edit, so a redone add or swap has to
        // bring back the same track and sample, not search for another. The entry moves back to
        // the undo stack and is not added twice.
        QCOMPARE(m_screen->project.trackData.tracks, changed.trackData.tracks);
        QCOMPARE(m_editing->history().undoStack().size(), 1);
        QVERIFY(m_editing->history().redoStack().isEmpty());
        QVERIFY(m_notices.isEmpty());
    }

    // A refused step stays to be tried again, with "Redo failed"; the step under it stays undoable.
    void aFailedRedoKeepsTheHistory()
    {
        m_screen->candidates = [](V3Stem stem, qint64 page) {
            return QList<V3Sample>{sampleOf(QStringLiteral("new%1").arg(page), stem)};
        };
        open(threeTracks());
        m_editing->replaceTrack(*findTrack(m_screen->project, QStringLiteral("t-bass")));
        // Each edit is given time to reach the history before the next, so the swap lies beneath
        // the deletion. The undo then moves the deletion to the redo stack, leaving one entry on
        // each.
        QTRY_COMPARE(m_editing->history().undoStack().size(), 1);
        m_editing->deleteTrack(*findTrack(m_screen->project, QStringLiteral("t-ch")), AnalyticsEvent::Gesture::button);
        QTRY_COMPARE(m_editing->history().undoStack().size(), 2);
        m_editing->undo();
        QTRY_COMPARE(m_editing->history().redoStack().size(), 1);
        m_sequencer->failRemove = SequencerError::invalidTrackIndex(9);
        m_editing->redo(); // deleting again is refused
        // The stacks hold one entry each both before and after a refused redo, so their sizes
        // cannot show that the step is over. The end is read from the loading flag and
        // isStepRunning() instead.
        QTRY_VERIFY(!m_screen->loading && !m_editing->history().isStepRunning());
        QCOMPARE(m_editing->history().undoStack().size(), 1);
        QCOMPARE(m_editing->history().redoStack().size(), 1);
        // The redo's deletion was refused, so the chords that the undo brought back are still
        // there.
        QVERIFY(findTrack(m_screen->project, QStringLiteral("t-ch")));
        QCOMPARE(m_notices.last(), SampleTrackEditing::redoFailedText());
    }

    // Without the project's audio nothing is asked or changed; a step waits while the screen loads.
    void editsWaitForTheScreen()
    {
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums))});
        m_screen->audioFailed = true;
        const V3Project before = m_screen->project;
        m_editing->addStem(V3Stem::bass);
        m_editing->replaceTrack(m_screen->project.trackData.tracks.first());
        // Neither call has anything to wait for, so time is given for a search or a change that
        // should not come. No signal may be sent either: a swap announced as started would need an
        // end.
        settle();
        QVERIFY(m_screen->searched.isEmpty());
        QCOMPARE(m_screen->project, before);
        QVERIFY(m_told.isEmpty());

        m_screen->audioFailed = false;
        m_editing->deleteTrack(m_screen->project.trackData.tracks.first(), AnalyticsEvent::Gesture::button);
        QTRY_VERIFY(m_editing->history().canUndo());
        // Set by hand, as if the screen were busy with something else. The undo then does nothing
        // for now: the deleted track stays away and its entry stays on the stack, so the step is
        // not lost.
        m_screen->loading = true;
        m_editing->undo();
        settle();
        QVERIFY(m_screen->project.trackData.tracks.isEmpty());
        QCOMPARE(m_editing->history().undoStack().size(), 1);
    }
};

// Runs the tests inside a full application object with an event loop, which the waits and the
// coroutines depend on.
QTEST_MAIN(TestSampleTrackEditing)
#include "tst_SampleTrackEditing.moc"
