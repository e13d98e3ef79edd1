#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"

#include "Core/API/Entity/V3StemKinds.h"
#include "CoreUI/Component/ToastManager.h"
#include "tests/support/FakeSequencer.h"
#include "tests/support/Gate.h"
#include "tests/support/ProjectFixtures.h"

#include <QSignalSpy>
#include <QTest>

using Step = SampleSelectionTutorialStep;
Q_DECLARE_METATYPE(V3Stem)

namespace {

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

const V3Track *findTrack(const V3Project &project, const QString &id)
{
    for (const V3Track &track : project.trackData.tracks)
        if (track.id == id)
            return &track;
    return nullptr;
}

// The screen the editing works for: its project, its playback, and what it was asked to do.
class Screen final : public SampleTrackEditing::Owner {
public:
    V3Project project;
    int changes = 0;
    bool audioFailed = false;
    bool loading = false;
    bool playing = false;
    QList<SampleSelectionAlertState::Kind> alerts;
    std::optional<Step> step;
    QList<ScaleKey> adoptedKeys;
    QStringList exports; // "prepare <id>" and "invalidate <id>", in order
    QList<V3Stem> searched;
    Gate *searchGate = nullptr; // holds every answer of the search until released
    std::function<QList<V3Sample>(V3Stem, qint64)> candidates = [](V3Stem, qint64) { return QList<V3Sample>{}; };
    PromptCacheManager prompts;

    const V3Project &selectedProject() const override { return project; }
    void setSelectedProject(const V3Project &changed) override { project = changed; }
    QList<V3Track> tracks() const override
    {
        QList<V3Track> shown;
        for (const V3Track &track : project.trackData.tracks)
            if (!isFill(track.stem))
                shown << track;
        return shown;
    }
    void markProjectChanged() override { ++changes; }
    bool refusesWithoutAudio() const override { return audioFailed; }
    bool isLoading() const override { return loading; }
    void setIsLoading(bool value) override { loading = value; }
    bool isPlaying() const override { return playing; }
    QCoro::Task<> playOrPauseSamples(std::shared_ptr<AudioSequencing> sequencer, CancellationToken) override
    {
        if (playing)
            co_await sequencer->stop();
        else
            co_await sequencer->startPlayback();
        playing = !playing;
    }
    QCoro::Task<bool> haltSequencer(std::shared_ptr<AudioSequencing> sequencer, bool) override
    {
        co_await sequencer->stop();
        co_return true;
    }
    void playbackStopped() override { playing = false; }
    QCoro::Task<> adoptProjectKey(ScaleKey key) override
    {
        adoptedKeys << key;
        project.key = key;
        co_return;
    }
    void setAlertState(std::optional<SampleSelectionAlertState> alert) override
    {
        if (alert)
            alerts << alert->kind;
    }
    const std::optional<Step> &currentTutorialStep() const override { return step; }
    void setCurrentTutorialStep(std::optional<Step> value) override { step = value; }
    std::optional<Step> tutorialStepAfter(Step) const override { return Step::bpm; }
    void advanceTutorial() override { step = Step::bpm; }
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList>, std::optional<QStringList>,
                                              std::optional<qint64> page, std::optional<qint64>,
                                              CancellationToken token) override
    {
        searched << stem;
        if (searchGate)
            co_await searchGate->wait(token);
        co_return candidates(stem, page.value_or(0));
    }
    void setTrackIdToExcludeFromConstraints(std::optional<QString>) override {}
    PromptCacheManager &promptCacheManager() override { return prompts; }
    void prepareExport(const QString &trackId) override { exports << QStringLiteral("prepare ") + trackId; }
    void invalidateExport(const QString &trackId) override { exports << QStringLiteral("invalidate ") + trackId; }
    bool hasDragOutFile(const QString &) const override { return false; }
};

} // namespace

// The track editing over a fake sequencer: what each edit does to the project, to the slots and
// to the history, and what it asks of the screen that owns it.
class TestSampleTrackEditing : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeSequencer> m_sequencer;
    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<SampleSelectionPreviewAudio> m_audio;
    std::unique_ptr<TaskScope> m_tasks;
    std::unique_ptr<SampleTrackEditing> m_editing;
    QStringList m_notices;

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

    // The screen's project, each track loaded into the slot of its place.
    void open(const QList<V3Track> &tracks)
    {
        m_screen->project.bpm = 120;
        m_screen->project.trackData.tracks = tracks;
        m_audio->makeSequencer(120, ScaleKey::fromName(QStringLiteral("C")), [] {});
        for (int slot = 0; slot < tracks.size(); ++slot)
            m_audio->setTrackSlot(tracks.at(slot).id, slot);
        m_sequencer->nextSlot = int(tracks.size());
        m_editing->syncCachedTrackVolumes();
        m_sequencer->calls.clear();
    }

    void settle() { QTest::qWait(20); }

private slots:
    void init()
    {
        ToastManager::shared().clear();
        m_notices.clear();
        m_sequencer = std::make_shared<FakeSequencer>();
        m_screen = std::make_unique<Screen>();
        m_audio = std::make_unique<SampleSelectionPreviewAudio>(audio(), AnalyticsClient{});
        m_tasks = std::make_unique<TaskScope>(lcSampleSelection);
        NotificationClient notifications;
        notifications.show = [this](const Notice &notice) { m_notices << notice.text; };
        m_editing =
            std::make_unique<SampleTrackEditing>(*m_screen, *m_audio, *m_tasks, AnalyticsClient{}, notifications);
    }

    void cleanup()
    {
        m_tasks->cancel();
        m_editing.reset();
        m_tasks.reset();
        m_audio.reset();
        m_screen.reset();
    }

    // A mute keeps the level to come back to and keeps the drag-out file; a moved volume drops it.
    void aMuteComesBackToTheLevelBefore()
    {
        open({trackOf(QStringLiteral("t-mel"), V3Stem::melody, 0.8, sampleOf(QStringLiteral("m1"), V3Stem::melody))});
        const V3Track track = m_screen->project.trackData.tracks.first();
        m_editing->toggleMute(track);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.0);
        QCOMPARE(m_editing->cachedTrackVolumes().value(track.id), 0.8);
        m_editing->toggleMute(track);
        QTRY_COMPARE(findTrack(m_screen->project, track.id)->volume, 0.8);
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
        const int invalidations = m_screen->prompts.invalidationCounter();

        m_editing->deleteTrack(m_screen->project.trackData.tracks.at(1), AnalyticsEvent::Gesture::button);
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
        QCOMPARE(m_sequencer->calls, (QStringList{"removeTrack 0", "stop"}));
    }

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
        m_screen->step = Step::replaceSwipe;
        Gate search;
        m_screen->searchGate = &search;

        m_editing->replaceTrack(m_screen->project.trackData.tracks.first());
        QVERIFY(!m_screen->step); // the tip goes at once, the tutorial moves on once swapped
        QVERIFY(m_editing->loadingTrackIds().contains("t-1"));
        search.release();
        QTRY_COMPARE(m_screen->step, std::optional(Step::bpm));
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
        QCOMPARE(m_screen->adoptedKeys.size(), adopts ? 2 : 0);
        if (adopts)
            QCOMPARE(m_screen->adoptedKeys.last(), ScaleKey::fromName(QStringLiteral("C")));
    }

    // Adding under the add tip: a sample found is a new track in a free slot and the tips go on;
    // none found is the alert, and the tip comes back.
    void addingAStem_data()
    {
        QTest::addColumn<bool>("found");
        QTest::newRow("a sample found") << true;
        QTest::newRow("none found") << false;
    }
    void addingAStem()
    {
        QFETCH(bool, found);
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums))});
        if (found)
            m_screen->candidates = [](V3Stem stem, qint64) { return QList<V3Sample>{sampleOf("b9", stem)}; };
        m_screen->step = Step::add;
        Gate search;
        m_screen->searchGate = &search;
        QSignalSpy pending(m_editing.get(), &SampleTrackEditing::pendingOperationsChanged);

        m_editing->addStem(V3Stem::bass);
        QVERIFY(m_editing->isAddingStem(V3Stem::bass));
        QVERIFY(!m_screen->step);         // the tip goes while the add runs
        m_editing->addStem(V3Stem::bass); // a second press while the first runs asks nothing more
        search.release();
        QTRY_VERIFY(!m_editing->isAddingStem(V3Stem::bass));
        QCOMPARE(m_screen->searched, QList<V3Stem>{V3Stem::bass});
        QCOMPARE(pending.count(), 2);
        QCOMPARE(m_screen->step, std::optional(found ? Step::bpm : Step::add));
        QCOMPARE(m_screen->alerts,
                 found ? QList<SampleSelectionAlertState::Kind>{}
                       : QList<SampleSelectionAlertState::Kind>{SampleSelectionAlertState::Kind::noSamplesFound});
        QCOMPARE(m_screen->project.trackData.tracks.size(), found ? 2 : 1);
        QCOMPARE(m_editing->history().undoStack().size(), found ? 1 : 0);
        if (found) {
            const V3Track &added = m_screen->project.trackData.tracks.last();
            QCOMPARE(added.volume, SampleTrackEditing::defaultNewTrackVolume);
            QCOMPARE(m_audio->trackIndexMapping().value(added.id), 1);
            QVERIFY(m_sequencer->calls.contains(QStringLiteral("load %1 1 b9.wav 120").arg(added.id)));
            QCOMPARE(m_screen->exports.last(), QStringLiteral("prepare ") + added.id);
        }
    }

    // A full set of slots: the new track goes again, with the limit's toast and no history entry.
    void aFullSetTakesTheNewTrackBack()
    {
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums))});
        m_sequencer->slotLimit = 1;
        m_screen->candidates = [](V3Stem stem, qint64) { return QList<V3Sample>{sampleOf("b9", stem)}; };
        m_editing->addStem(V3Stem::bass);
        QTRY_VERIFY(!m_editing->isAddingStem(V3Stem::bass));
        QCOMPARE(trackIds(m_screen->project), QStringList{"t-dr"});
        QCOMPARE(m_notices, QStringList{SampleTrackEditing::trackLimitText()});
        QVERIFY(m_editing->history().undoStack().isEmpty());
        QCOMPARE(m_editing->cachedTrackVolumes().keys(), QStringList{"t-dr"});
    }

    // Without the project's audio nothing is asked or changed; a step waits while the screen loads.
    void editsWaitForTheScreen()
    {
        open({trackOf(QStringLiteral("t-dr"), V3Stem::drums, 0.5, sampleOf(QStringLiteral("d1"), V3Stem::drums))});
        m_screen->audioFailed = true;
        const V3Project before = m_screen->project;
        m_editing->addStem(V3Stem::bass);
        m_editing->replaceTrack(m_screen->project.trackData.tracks.first());
        settle();
        QVERIFY(m_screen->searched.isEmpty());
        QCOMPARE(m_screen->project, before);

        m_screen->audioFailed = false;
        m_editing->deleteTrack(m_screen->project.trackData.tracks.first(), AnalyticsEvent::Gesture::button);
        QTRY_VERIFY(m_editing->history().canUndo());
        m_screen->loading = true;
        m_editing->undo();
        settle();
        QVERIFY(m_screen->project.trackData.tracks.isEmpty());
        QCOMPARE(m_editing->history().undoStack().size(), 1);
    }
};

QTEST_MAIN(TestSampleTrackEditing)
#include "tst_SampleTrackEditing.moc"
