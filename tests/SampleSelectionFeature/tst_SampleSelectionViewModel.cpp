/*
 * Tests the model behind the sample selection screen with everything around it faked. Rig supplies
 * the audio side, with a fake sequencer that writes down its calls as text, and SampleService
 * answers searches; gates hold a fetch, a load or a request until the test lets it go. A typical
 * test builds a project state, makes a model on it, waits for the first load, acts, and compares
 * the model, the state, the sequencer's calls, the notices and the analytics events. init() must
 * supply the default clients before a model is made, and a test adds its own on top.
 */
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include "AudioSequencer/SequencerError.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/KeyStepperHelper.h"
#include "tests/support/Notices.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "V3APIClient/V3APIError.h"

#include <QScopeGuard>
#include "tests/support/FakeSequencer.h"
#include "tests/support/ProjectFixtures.h"
#include "tests/support/Gate.h"

#include <QTemporaryDir>

#include "tests/support/RunTask.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

// Lets the errors be a column of the errorTexts table.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// The original tempo of 120 is what appears at the end of the sequencer's "load" and
// "replaceTrack" calls, whatever the tempo of the project.
V3Sample sampleOf(const QString &id, V3Stem stem, QStringList paths)
{
    V3Sample sample;
    sample.id = id;
    sample.stemId = stem;
    sample.paths = std::move(paths);
    sample.originalBpm = 120;
    return sample;
}

V3Track trackOf(const QString &id, V3Stem stem, double volume, QList<V3Sample> samples)
{
    V3Track track;
    track.id = id;
    track.stem = stem;
    track.volume = volume;
    track.samples = std::move(samples);
    return track;
}

// Three stems, one fill track.
V3Project threeTrackProject(qint64 bpm = 120)
{
    // The default tempo equals the samples' own, so a test that sets another one can tell the two
    // apart.
    V3Project project;
    project.name = QStringLiteral("Loop");
    project.bpm = bpm;
    // The values are chosen for their edges: bass is silent, chords lie above the full volume of
    // 1, and melody has two files to choose from. The fill stands before the chords, so the chords
    // are at index 3 in this list but in slot 2 of the sequencer, which gets no fill.
    project.trackData.tracks = {
        trackOf(
            QStringLiteral("t-mel"), V3Stem::melody, 0.8,
            {sampleOf(QStringLiteral("m1"), V3Stem::melody, {QStringLiteral("m_lo.wav"), QStringLiteral("m_hi.wav")})}),
        trackOf(QStringLiteral("t-bass"), V3Stem::bass, 0,
                {sampleOf(QStringLiteral("b1"), V3Stem::bass, {QStringLiteral("b.wav")})}),
        trackOf(QStringLiteral("t-fill"), V3Stem::fillStart, 1,
                {sampleOf(QStringLiteral("f1"), V3Stem::fillStart, {QStringLiteral("f.wav")})}),
        trackOf(QStringLiteral("t-ch"), V3Stem::chords, 1.4,
                {sampleOf(QStringLiteral("c1"), V3Stem::chords, {QStringLiteral("c.wav")})}),
    };
    return project;
}

// Every path of the project is on disk as /cache/<path>.
QMap<QString, QUrl> filesOf(const V3Project &project)
{
    // Keyed by the path as the sample names it, which is how the model looks a file up.
    QMap<QString, QUrl> files;
    for (const V3Track &track : project.trackData.tracks)
        for (const V3Sample &sample : track.samples)
            for (const QString &path : sample.paths)
                files.insert(path, QUrl::fromLocalFile(QStringLiteral("/cache/") + path));
    return files;
}

// The audio side of a test: the fake sequencer it makes, a gate on the project fetch.
struct Rig {
    // The same fake is handed out by every makeSequencer call, so its call list runs on when the
    // model builds its audio again. The test shares ownership and can read the calls after the
    // model is gone.
    std::shared_ptr<FakeSequencer> sequencer = std::make_shared<FakeSequencer>();
    int sequencersMade = 0;
    double sequencerBpm = 0; // the tempo of the last one made
    // Null means that the fetch does not wait. The rig does not own its gates, so a gate must live
    // until nothing waits at it.
    Gate *fetchGate = nullptr;
    Gate *pathGate = nullptr; // holds the download of gatedPath
    QString gatedPath;
    std::optional<TrackAudioFileFetcher::FetcherError> fetchFailure;
    QSet<QString> missing; // paths the service does not have
    // Kept so that a test can play the system and report an interruption or a lost output itself.
    QList<AudioSessionListenerCallbacks> listeners;
    int listenersRemoved = 0;

    // The functions handed out hold a pointer to this rig and read its fields at each call. The
    // rig must therefore outlive the model, and a test can change a failure or the missing files
    // between two loads.
    SampleSelectionAudio audio()
    {
        SampleSelectionAudio audio;
        audio.fetchProjectFiles = [this](V3Project project,
                                         CancellationToken token) -> QCoro::Task<QMap<QString, QUrl>> {
            // The gate comes before the failure and the missing files, so these are read when the
            // wait ends and not when the fetch begins.
            if (fetchGate)
                co_await fetchGate->wait(token);
            if (fetchFailure)
                throw *fetchFailure;
            // A missing file raises no error here: it is just absent from the map, and the model
            // has to notice that itself.
            QMap<QString, QUrl> files = filesOf(project);
            for (const QString &path : missing)
                files.remove(path);
            co_return files;
        };
        // Used for single files after the first load. The other folder tells these apart from the
        // project's files, and fetchFailure does not reach this function.
        audio.fetchFiles = [this](QStringList paths, CancellationToken token) -> QCoro::Task<QMap<QString, QUrl>> {
            // Holds just the requests that contain gatedPath, so one download can hang while
            // another overtakes it.
            if (pathGate && paths.contains(gatedPath))
                co_await pathGate->wait(token);
            QMap<QString, QUrl> files;
            for (const QString &path : paths)
                if (!missing.contains(path))
                    files.insert(path, QUrl::fromLocalFile(QStringLiteral("/fetched/") + path));
            co_return files;
        };
        audio.makeSequencer = [this](double bpm, ScaleKey) -> std::shared_ptr<AudioSequencing> {
            // Counting and keeping the tempo are what the tests need: whether audio was built at
            // all, how often, and at what speed.
            ++sequencersMade;
            sequencerBpm = bpm;
            return sequencer;
        };
        audio.addSessionListener = [this](AudioSessionListenerCallbacks callbacks) {
            listeners << callbacks;
            return AudioSessionListenerToken{QUuid::createUuid()};
        };
        audio.removeSessionListener = [this](AudioSessionListenerToken) { ++listenersRemoved; };
        return audio;
    }
};

// Returns while the first load is still to come or waiting at a gate, so a test can look at the
// model before any audio exists. No genres are given, which matters for a refresh.
std::unique_ptr<SampleSelectionViewModel> makeModel(std::shared_ptr<V3ProjectState> state, Rig &rig)
{
    return std::make_unique<SampleSelectionViewModel>(std::move(state), QMap<QString, QString>{}, V3InstrumentTags{},
                                                      std::nullopt, SampleSelectionViewModel::OnProjectSaved{},
                                                      rig.audio());
}

// A model whose first load has ended with playback running.
std::unique_ptr<SampleSelectionViewModel> openLoaded(std::shared_ptr<V3ProjectState> state, Rig &rig)
{
    auto model = makeModel(std::move(state), rig);
    // The wait runs the event loop, without which the load would not move on. As this function
    // returns a value, a failure ends the run and not just the test.
    if (!QTest::qWaitFor([&] { return model->isPlaying() && !model->isLoading(); }, 5000))
        qFatal("the model did not load");
    return model;
}

// The service's sample search: `pages` answers per page (page 0 when none asked), recording what was asked.
struct SampleService {
    QList<std::optional<qint64>> pagesAsked;
    Gate *gate = nullptr; // holds every answer until opened
    // Ids and files carry the page: page 2 gives sample new2 with new2.wav, and no page counts as
    // 0.
    std::function<QList<V3Sample>(V3Stem, qint64)> answer = [](V3Stem stem, qint64 page) {
        return QList<V3Sample>{
            sampleOf(QStringLiteral("new%1").arg(page), stem, {QStringLiteral("new%1.wav").arg(page)})};
    };
    // The client holds a pointer to this object, which must live as long as the client is in use.
    V3APIClient client()
    {
        V3APIClient api = V3APIClient::unimplemented();
        api.getSamples = [this](V3SamplesRequest request, std::optional<qint64> page,
                                std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> {
            pagesAsked << page;
            if (gate)
                co_await gate->wait();
            V3SamplesResponse response;
            // Asked after the gate, so a test can change what is found while the search is still
            // waiting.
            response.samples = answer(request.stem, page.value_or(0));
            co_return response;
        };
        return api;
    }
};

// The reference points into the given project and is valid only as long as that project is. An
// unknown id ends the run, so callers need no check.
const V3Track &trackById(const V3Project &project, const QString &id)
{
    for (const V3Track &track : project.trackData.tracks)
        if (track.id == id)
            return track;
    qFatal("no track %s", qPrintable(id));
}

} // namespace

// init() and cleanup() surround each test with a fresh set of clients. The slots are independent
// of one another; what they share is m_events, m_hasOpened and the scope, all set anew each time.
class SampleSelectionViewModelTest : public QObject {
    Q_OBJECT

    bool m_hasOpened = false;
    // Holds everything tracked since the last clear. Tests that count events clear it after their
    // preparations.
    QList<AnalyticsEvent> m_events;
    // Its end restores the clients that were in force before the test.
    std::optional<Dependencies::Scope> m_scope;

private slots:
    // Closing the mixer renders afresh the tracks whose volume it changed, and any whose
    // file a move dropped; the others keep theirs.
    void mixerClose_data()
    {
        // Each list holds the volumes set one after the other while the mixer is open. Two moves
        // of one track still give one render, and a track moved from 0.8 to 0.4 and back is
        // rendered too, because the first move already dropped its file.
        QTest::addColumn<QList<double>>("melodyMoves");
        QTest::addColumn<QList<double>>("chordsMoves");
        QTest::addColumn<QStringList>("rendered");
        QTest::newRow("nothing moved") << QList<double>{} << QList<double>{} << QStringList{};
        QTest::newRow("one moved") << QList<double>{0.4} << QList<double>{} << QStringList{"t-mel"};
        QTest::newRow("two moved") << QList<double>{0.4} << QList<double>{0.2, 0.3} << QStringList{"t-ch", "t-mel"};
        QTest::newRow("moved and back") << QList<double>{0.4, 0.8} << QList<double>{} << QStringList{"t-mel"};
    }

    void mixerClose()
    {
        QFETCH(QList<double>, melodyMoves);
        QFETCH(QList<double>, chordsMoves);
        QFETCH(QStringList, rendered);
        // Declared before the model, so the folder is still there while the model deletes its
        // files.
        QTemporaryDir dir;
        QStringList renders;
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        exporter.exportSingleTrackWAV = [&](V3Project, QString trackId) -> QCoro::Task<QUrl> {
            // The running number makes each file name new, so a second render of a track cannot be
            // mistaken for the first: the fourth render, if of t-mel, is t-mel-4.wav.
            renders << trackId;
            const QString path = dir.filePath(QStringLiteral("%1-%2.wav").arg(trackId).arg(renders.size()));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            co_return QUrl::fromLocalFile(path);
        };
        // Laid over the clients from init() and gone at the end of the test. It is in place before
        // the model is made, as rendering starts by itself after the load.
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3AudioExporter>(exporter); });
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        // Three of the four tracks get a file, as the fill has none. These first renders are then
        // forgotten, so that the list shows just what closing the mixer caused.
        QTRY_COMPARE(model->exportReadyURLs().size(), 3);
        renders.clear();
        model->toggleVolumeOverlay();
        QVERIFY(model->showVolumeOverlay());
        // Each move is awaited before the next one is made, so that several moves of a track
        // really take place one by one.
        for (const auto &[id, moves] :
             {std::pair{QStringLiteral("t-mel"), melodyMoves}, std::pair{QStringLiteral("t-ch"), chordsMoves}})
            for (const double volume : moves) {
                model->setVolume(volume, id);
                QTRY_COMPARE(trackById(model->selectedProject(), id).volume, volume);
            }
        QVERIFY(renders.isEmpty()); // nothing while the mixer is open
        model->toggleVolumeOverlay();
        QVERIFY(!model->showVolumeOverlay());
        QTRY_COMPARE(model->exportReadyURLs().size(), 3);
        // The order in which the renders ran is not part of the rule, so both lists are compared
        // in alphabetical order; t-ch therefore comes before t-mel in the table.
        renders.sort();
        QCOMPARE(renders, rendered);
    }

    // Closing a track's stem sheet: one change event only when its sample changed, and the
    // tutorial moves on when it waited at the sheet's step.
    void stemSheetClose_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<bool>("atItsStep");
        QTest::newRow("unchanged") << false << false;
        QTest::newRow("changed") << true << false;
        QTest::newRow("unchanged, at its step") << false << true;
        QTest::newRow("changed, at its step") << true << true;
    }

    // The two conditions are independent of each other: the event depends on the sample, the
    // tutorial on its current step, and all four combinations are run.
    void stemSheetClose()
    {
        QFETCH(bool, swapped);
        QFETCH(bool, atItsStep);
        using S = SampleSelectionTutorialStep;
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), false), rig);
        const QString id = QStringLiteral("t-bass");
        model->openModifySheet(trackById(model->selectedProject(), id));
        if (swapped) {
            // With a track's own sheet open, a picked sample goes into that track, whereas in the
            // add sheet it plays in a spare slot. Both the new sample and the end of the loading
            // are awaited, so that the sheet closes on a finished swap.
            model->startSamplePreview(sampleOf(QStringLiteral("other"), V3Stem::bass, {QStringLiteral("other.wav")}));
            QTRY_COMPARE(trackById(model->selectedProject(), id).samples.first().id, QStringLiteral("other"));
            QTRY_VERIFY(!model->loadingTrackIds().contains(id));
        }
        if (atItsStep)
            model->setCurrentTutorialStep(S::effectsAndSamples);
        // Opening and swapping may have recorded events of their own; just those of the closing
        // are to count.
        m_events.clear();
        model->dismissModifySheet();
        QList<AnalyticsEvent::SampleAction> changes;
        // Other kinds of event may be among them, so the sample actions are picked out before
        // counting.
        for (const AnalyticsEvent &event : std::as_const(m_events))
            if (const auto *action = std::get_if<AnalyticsEvent::SampleAction>(&event.value))
                changes << *action;
        QCOMPARE(changes.size(), swapped ? 1 : 0);
        if (swapped)
            QCOMPARE(changes.first().action, AnalyticsEvent::SampleActionKind::change);
        // The effects step is followed by the tempo step whether or not the sample changed.
        // Without a running tutorial, closing must not start one.
        QCOMPARE(model->currentTutorialStep(), atItsStep ? std::optional(S::bpm) : std::nullopt);
        // Closing again tells nothing more.
        m_events.clear();
        model->dismissModifySheet();
        QVERIFY(m_events.isEmpty());
    }

    void initTestCase()
    {
        // Done before any model exists, so that a dependency no test replaces comes from the test
        // values.
        Dependencies::useTestValues();
        Localization::setResolver([] { return false; });
        // The editor hand-over prints the whole project at debug level.
        QLoggingCategory::setFilterRules(QStringLiteral("com.melvaron.sampleselection.viewmodel.debug=false"));
    }

    void init()
    {
        m_events.clear();
        // Each test starts as a first open unless it sets this itself before making its model.
        m_hasOpened = false;
        // Notices are kept outside the model, so those of the test before would otherwise be
        // counted.
        notices::clear();
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        defaults.hasOpenedSampleSelection = [this] { return m_hasOpened; };
        defaults.setHasOpenedSampleSelection = [this](bool opened) { m_hasOpened = opened; };
        defaults.excludedPackHistory = [] { return QStringList(); };
        defaults.setExcludedPackHistory = [](const QStringList &) {};
        // The first save counts as done, so that whatever belongs to a very first one stays out of
        // these tests.
        defaults.hasCompletedFirstSave = [] { return true; };
        defaults.setHasCompletedFirstSave = [](bool) {};
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
        }));
    }

    void cleanup()
    {
        m_scope.reset();
        // A wait the test's end cancelled ends here, not in the next test (or never, after the last).
        QCoreApplication::sendPostedEvents();
    }

    void construction_data()
    {
        QTest::addColumn<int>("kind"); // 0 created, 1 saved unchanged, 2 saved with local edits
        QTest::addColumn<bool>("persisted");
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("created") << 0 << false << true << false;
        QTest::newRow("saved unchanged") << 1 << true << false << true;
        // The project state, not the unsaved flag, says whether it is on the service.
        QTest::newRow("saved with local edits") << 2 << true << true << false;
    }

    // Looks at the model before its first load has brought anything, to see what it takes from the
    // project state alone.
    void construction()
    {
        QFETCH(int, kind);
        QFETCH(bool, persisted);
        QFETCH(bool, unsaved);
        QFETCH(bool, snapshot);
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), kind == 0);
        // Replacing the project of a state that was not newly created marks it as edited. Such a
        // project is persisted and unsaved at once, and has no snapshot, since the content last
        // saved is not known here.
        if (kind == 2) {
            V3Project edited = state->project();
            edited.name = QStringLiteral("Edited");
            state->setProject(edited);
        }
        Rig rig;
        rig.fetchGate = new Gate; // keeps the initial load waiting
        auto model = makeModel(state, rig);
        QCOMPARE(model->isPersistedProject(), persisted);
        QCOMPARE(model->hasUnsavedChanges(), unsaved);
        QCOMPARE(model->lastSavedProjectSnapshot().has_value(), snapshot);
        if (snapshot)
            QCOMPARE(*model->lastSavedProjectSnapshot(), state->project());
        QCOMPARE(model->selectedProject(), state->project());
        // The screen claims the audio engine as soon as it is made, before there is anything to
        // play.
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelection);
        QVERIFY(model->isLoading());
        QVERIFY(model->isPreparingAudio());
        // No map at all, as opposed to an empty one: nothing has been fetched yet.
        QVERIFY(!model->files());
        QVERIFY(model->trackIndexMapping().isEmpty());
        QVERIFY(!model->canUndo() && !model->canRedo());
        QVERIFY(!model->audioSequencer());
        // The order matters: the waiting load belongs to the model and refers to the gate, so the
        // model goes first.
        model.reset();
        delete rig.fetchGate;
    }

    // The values come from the constructor, as the gate keeps the load from running.
    void constructionSeedsVolumesTracksAndFirstOpen()
    {
        m_hasOpened = true;
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(state, rig);
        QVERIFY(!model->isFirstOpen());
        // Bass has no entry because its volume is 0, and the 1.4 of the chords is cut to 1. The
        // fill is included here, although it is left out of tracks() below.
        const QMap<QString, double> expected{
            {QStringLiteral("t-mel"), 0.8}, {QStringLiteral("t-fill"), 1.0}, {QStringLiteral("t-ch"), 1.0}};
        QCOMPARE(model->cachedTrackVolumes(), expected);
        QStringList ids;
        for (const V3Track &track : model->tracks())
            ids << track.id;
        QCOMPARE(ids, (QStringList{QStringLiteral("t-mel"), QStringLiteral("t-bass"), QStringLiteral("t-ch")}));
        // The flag is read when a model is made, so a second model is needed to see the other
        // answer.
        m_hasOpened = false;
        Rig other;
        Gate otherGate;
        other.fetchGate = &otherGate;
        QVERIFY(makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), other)->isFirstOpen());
    }

    void notifiesOnlyOnChange()
    {
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(state, rig);
        QSignalSpy project(model.get(), &SampleSelectionViewModel::selectedProjectChanged);
        QSignalSpy alert(model.get(), &SampleSelectionViewModel::alertStateChanged);
        QSignalSpy navigate(model.get(), &SampleSelectionViewModel::shouldNavigateToProjectEditChanged);
        // Setting an equal value is no change and announces nothing.
        model->setSelectedProject(model->selectedProject());
        QCOMPARE(project.count(), 0);
        V3Project renamed = model->selectedProject();
        renamed.name = QStringLiteral("Renamed");
        model->setSelectedProject(renamed);
        QCOMPARE(project.count(), 1);
        // Every replacement reaches the project state.
        QCOMPARE(state->project(), renamed);
        model->setShouldNavigateToProjectEdit(true);
        model->setShouldNavigateToProjectEdit(true);
        QCOMPARE(navigate.count(), 1);
        const SampleSelectionAlertState exit{SampleSelectionAlertState::Kind::exitConfirmation, {}};
        model->setAlertState(exit);
        model->setAlertState(exit);
        // Alerts are the exception: an equal one is announced again, so two settings give two
        // signals.
        QCOMPARE(alert.count(), 2);
        const SampleSelectionAlertState a{SampleSelectionAlertState::Kind::noSamplesFound, QStringLiteral("a")};
        const SampleSelectionAlertState b{SampleSelectionAlertState::Kind::noSamplesFound, QStringLiteral("b")};
        // The id depends on the kind and not on the message, so two messages of the same kind
        // count as the same alert.
        QCOMPARE(a.id(), b.id());
    }

    // Covers the helpers that need no model, each with the case where a value is given and the
    // case where it is absent.
    void sharedRoutines()
    {
        // Bass has three effects, and with no stored values each is filled in as 0.
        const auto bass = SampleSelectionViewModel::effectValuesWithDefaults({}, V3Stem::bass);
        QCOMPARE(bass.keys(), (QList<EffectSelectionType>{EffectSelectionType::highCut, EffectSelectionType::lowCut,
                                                          EffectSelectionType::distortion}));
        for (double value : bass)
            QCOMPARE(value, 0.0);
        // A given value survives while the rest of the stem's effects are filled in, so the map
        // has as many entries as the stem has effects.
        const auto melody =
            SampleSelectionViewModel::effectValuesWithDefaults({{EffectSelectionType::reverb, 0.5}}, V3Stem::melody);
        QCOMPARE(melody.value(EffectSelectionType::reverb), 0.5);
        QCOMPARE(melody.size(), effectsFor(V3Stem::melody).size());

        V3Project project = threeTrackProject();
        // The only short track besides the fill has one sample: it needs candidates.
        QVERIFY(SampleSelectionViewModel::hasTrackNeedingMoreCandidates(project));
        // Two samples make a track rich enough. The fill keeps its single one and is not looked
        // at, and a project without tracks needs nothing either.
        for (V3Track &track : project.trackData.tracks)
            if (!isFill(track.stem))
                track.samples << track.samples.first();
        QVERIFY(!SampleSelectionViewModel::hasTrackNeedingMoreCandidates(project));
        QVERIFY(!SampleSelectionViewModel::hasTrackNeedingMoreCandidates(V3Project{}));

        V3Sample withFills = sampleOf(QStringLiteral("d1"), V3Stem::drums, {});
        withFills.fills = QList<V3Sample>{sampleOf(QStringLiteral("fs"), V3Stem::fillStart, {})};
        V3Sample second = withFills;
        // Has the same id as the sample before it but other fills, to show which of the two is
        // used.
        second.fills = QList<V3Sample>{sampleOf(QStringLiteral("other"), V3Stem::fillEnd, {})};
        const V3Sample bare = sampleOf(QStringLiteral("d1"), V3Stem::drums, {});
        // An empty list of fills is not the same as none: it says that the sample has no fills,
        // and must not be filled from the earlier samples.
        V3Sample ownFills = sampleOf(QStringLiteral("d1"), V3Stem::drums, {});
        ownFills.fills = QList<V3Sample>{};
        // The first list is the source and the second the target, matched by id. The bare d1 has
        // no fills of its own and takes those of the first d1; the other keeps its empty list.
        const QList<V3Sample> carried =
            SampleSelectionViewModel::carryingOverFills({withFills, second}, {bare, ownFills});
        QCOMPARE(carried.at(0).fills, withFills.fills); // the first occurrence wins
        QCOMPARE(carried.at(1).fills, ownFills.fills);
        // A source without fills has nothing to give, so both targets come back as they were.
        QCOMPARE(SampleSelectionViewModel::carryingOverFills({bare}, {bare, withFills}),
                 (QList<V3Sample>{bare, withFills}));
    }

    void mergeFetchedFiles()
    {
        Rig rig;
        Gate gate;
        // Held back so that the load does not add files of its own to the map being checked.
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QSignalSpy files(model.get(), &SampleSelectionViewModel::filesChanged);
        // The first merge also creates the map, which did not exist before.
        model->mergeFetchedFiles({{QStringLiteral("a"), QUrl(QStringLiteral("file:///1"))}});
        QCOMPARE(*model->files(), (QMap<QString, QUrl>{{QStringLiteral("a"), QUrl(QStringLiteral("file:///1"))}}));
        model->mergeFetchedFiles({{QStringLiteral("a"), QUrl(QStringLiteral("file:///2"))}});
        QCOMPARE(model->files()->value(QStringLiteral("a")), QUrl(QStringLiteral("file:///2")));
        // Replacing the address of a known path is announced like a new one.
        QCOMPARE(files.count(), 2);
    }

    void openingLoadsSlotsAndPlays()
    {
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), false);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        QVERIFY(!model->isLoading());
        QCOMPARE(rig.sequencersMade, 1);
        // The text names the track, the slot, the file and the sample's tempo. Slots are numbered
        // without the fill, so the chords get slot 2, and of the two melody files m_hi.wav is the
        // one loaded.
        const QStringList loads = rig.sequencer->calls.filter(QStringLiteral("load "));
        QCOMPARE(loads,
                 (QStringList{QStringLiteral("load t-mel 0 m_hi.wav 120"), QStringLiteral("load t-bass 1 b.wav 120"),
                              QStringLiteral("load t-ch 2 c.wav 120")}));
        const QMap<QString, int> mapping{
            {QStringLiteral("t-mel"), 0}, {QStringLiteral("t-bass"), 1}, {QStringLiteral("t-ch"), 2}};
        QCOMPARE(model->trackIndexMapping(), mapping);
        // The stored 1.4 reaches the sequencer as 1.
        QVERIFY(rig.sequencer->calls.contains(QStringLiteral("volume 2 1")));
        // Effects the project does not mention are sent as 0, so a slot starts from known values.
        QVERIFY(rig.sequencer->calls.contains(QStringLiteral("effect 1 high_cut 0")));
        QCOMPARE(rig.sequencer->count(QStringLiteral("start")), 1);
        QVERIFY(model->hasAudioSessionListener());
        // A saved project stays saved after its load.
        QVERIFY(!model->hasUnsavedChanges());
        // Loading puts files, slots and volumes in place, and none of that may count as an edit in
        // the model or in the state.
        QVERIFY(!state->hasUnsavedChanges());
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelection);
    }

    // ...and the screen shown again tries once more, with the project as it was.
    void aFailedDownloadShowsOneToastAndMakesNoSequencer()
    {
        Rig rig;
        // Set before the model is made, as the first load starts by itself.
        rig.fetchFailure =
            TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload,
                                                QUrl(QStringLiteral("https://x/a.wav")), QStringLiteral("503"));
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        auto model = makeModel(state, rig);
        QTRY_VERIFY(!model->isLoading());
        // The files come first: without them no sequencer is built, so there is nothing to take
        // down afterwards.
        QCOMPARE(rig.sequencersMade, 0);
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().text,
                 QStringLiteral("Failed to download audio file. Check your internet connection."));
        QCOMPARE(notices::all().first().style, Notice::Style::error);
        QCOMPARE(model->audioState(), SampleSelectionViewModel::AudioState::failed);
        // With failed audio the play button does nothing; the short wait gives a wrongly started
        // playback the time to show.
        model->togglePlayback(true);
        QTest::qWait(20);
        QVERIFY(!model->isPlaying());
        // Its first showing is the load that failed, not another try.
        testing::runTask(model->onAppear());
        QTest::qWait(20);
        QCOMPARE(model->audioState(), SampleSelectionViewModel::AudioState::failed);

        // The connection is back. From here on, the next showing of the screen is the one that
        // tries again.
        rig.fetchFailure.reset();
        const V3Project project = model->selectedProject();
        testing::runTask(model->onAppear());
        QTRY_VERIFY(model->isPlaying());
        QCOMPARE(model->audioState(), SampleSelectionViewModel::AudioState::ready);
        QCOMPARE(rig.sequencersMade, 1);
        QCOMPARE(model->trackIndexMapping().size(), 3);
        QCOMPARE(model->selectedProject(), project);
        // The project was newly created and is still unsaved; a successful retry must not make it
        // look saved.
        QVERIFY(model->hasUnsavedChanges());
        // Ready audio is not prepared again.
        testing::runTask(model->onAppear());
        QTest::qWait(20);
        QCOMPARE(rig.sequencersMade, 1);
    }

    // Closing during the first load: the load must not build a sequencer and play later.
    void closingMidLoad_data()
    {
        QTest::addColumn<bool>("duringFetch");
        QTest::newRow("during the download") << true;
        QTest::newRow("while the slots load") << false;
    }

    // The gate holds either the fetch or the first load into a slot. The model is closed while
    // waiting there, and just then the gate opens, which is when a load that had not been stopped
    // would go on.
    void closingMidLoad()
    {
        QFETCH(bool, duringFetch);
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        Rig rig;
        Gate gate;
        if (duringFetch)
            rig.fetchGate = &gate;
        else
            rig.sequencer->loadGate = &gate;
        auto model = makeModel(state, rig);
        // Gives the load time to reach its gate, so that the closing really falls in the middle of
        // it.
        QTest::qWait(20);
        // Must come to an end while the gate is still shut: closing does not wait for the load it
        // cancels.
        testing::runTask(model->cleanup());
        QVERIFY(!model->isPreparingAudio());
        QVERIFY(!model->isLoading());
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::none);
        gate.release();
        // Time for the released load to do harm, if it could, before the checks.
        QTest::qWait(50);
        QCOMPARE(rig.sequencer->count(QStringLiteral("start")), 0);
        QVERIFY(!model->isPlaying());
        QVERIFY(!model->audioSequencer());
        // During the fetch no sequencer exists yet. During the slots there is one, and as nobody
        // will use it, it has to be cleaned up exactly once.
        QCOMPARE(rig.sequencersMade, duringFetch ? 0 : 1);
        QCOMPARE(rig.sequencer->count(QStringLiteral("cleanup")), duringFetch ? 0 : 1);
        // The gate held the first of three loads, so no more than one track can have been given a
        // slot.
        QVERIFY(model->trackIndexMapping().size() <= 1);
    }

    void cleanupStopsPlaybackAndResets()
    {
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        testing::runTask(model->cleanup());
        // Everything after "start" has to be these two calls in this order: playback ends before
        // the sequencer is taken down.
        QCOMPARE(rig.sequencer->calls.mid(rig.sequencer->calls.indexOf(QStringLiteral("start")) + 1),
                 (QStringList{QStringLiteral("stop"), QStringLiteral("cleanup")}));
        QVERIFY(!model->isPlaying());
        QVERIFY(!model->files());
        QVERIFY(model->trackIndexMapping().isEmpty());
        QVERIFY(!model->hasAudioSessionListener());
        QCOMPARE(rig.listenersRemoved, 1);
        // The engine is given up, so that another screen can claim it.
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::none);
    }

    // The model is dropped without cleanup(), as when a screen simply disappears.
    void destroyingStopsALiveSequencer()
    {
        Rig rig;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QTRY_VERIFY(model->isPlaying());
        model.reset();
        // Awaited, since the stopping can end after the destructor has returned. The rig keeps the
        // fake sequencer alive, so its calls can still be read.
        QTRY_COMPARE(rig.sequencer->count(QStringLiteral("cleanup")), 1);
        QCOMPARE(rig.sequencer->count(QStringLiteral("stop")), 1);
    }

    // The interruption handler stops the sequencer, and only then counts playback as off.
    void interruptionStopsTheSequencerFirst()
    {
        Rig rig;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QTRY_VERIFY(model->isPlaying());
        // Stays empty if stop is never called, so the comparison with true proves both that the
        // stop came and that playback still counted as on at that moment.
        std::optional<bool> playingAtStop;
        rig.sequencer->onStop = [&] { playingAtStop = model->isPlaying(); };
        QCOMPARE(rig.listeners.size(), 1);
        // Calls the callback the model registered, in place of the audio system.
        rig.listeners.first().onInterruptionBegan();
        QTRY_VERIFY(!model->isPlaying());
        QCOMPARE(playingAtStop, std::optional<bool>(true));
        QCOMPARE(model->playbackProgress(), 0.0);
        // While stopped, an output loss changes nothing.
        rig.listeners.first().onRouteChangedDeviceDisconnected();
        QTest::qWait(20);
        // Still the one stop of the interruption.
        QCOMPARE(rig.sequencer->count(QStringLiteral("stop")), 1);
    }

    // A block lasts 960 divided by the tempo, in seconds, and the progress is the playback time
    // within it. At 120 that is 8 s, so 9.5 gives 1.5; at 90 it is 10.67 s, so 12 gives about
    // 1.33. A tempo of 0 counts as 40, which gives 24 s, so 30 gives 6.
    void progress_data()
    {
        QTest::addColumn<qint64>("bpm");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("expected");
        QTest::newRow("120 bpm, block 8 s") << qint64(120) << 9.5 << 1.5;
        QTest::newRow("90 bpm, block 10.67 s") << qint64(90) << 12.0 << 12.0 - 960.0 / 90.0;
        // A tempo out of range never divides by zero: the block is that of the slowest tempo.
        QTest::newRow("tempo 0") << qint64(0) << 30.0 << 6.0;
    }

    void progress()
    {
        QFETCH(qint64, bpm);
        QFETCH(double, time);
        QFETCH(double, expected);
        Rig rig;
        // The time stands still, so the progress settles on one value that can be compared.
        rig.sequencer->playbackTime = time;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(bpm), true), rig);
        QTRY_VERIFY(model->isPlaying());
        // Compared with a small tolerance, because 960 / 90 has no exact representation.
        QTRY_VERIFY(qAbs(model->playbackProgress() - expected) < 1e-9);
        // Pause: the progress goes back to 0 and stays there.
        model->togglePlayback(true);
        QTRY_VERIFY(!model->isPlaying());
        QCOMPARE(model->playbackProgress(), 0.0);
        // Long enough to see an update that arrives late and would move the progress away from 0.
        QTest::qWait(60);
        QCOMPARE(model->playbackProgress(), 0.0);
        // The pause is the only event: playback that starts by itself on opening is not recorded
        // as a user's action.
        QCOMPARE(m_events.size(), 1);
        const auto *control = std::get_if<AnalyticsEvent::PlaybackControl>(&m_events.first().value);
        QVERIFY(control);
        QCOMPARE(control->action, AnalyticsEvent::PlaybackAction::pause);
    }

    void aFailedPlayKeepsTheStateAndShowsAToast()
    {
        Rig rig;
        // The load succeeds and just the start fails, which is another path than a failed
        // download.
        rig.sequencer->failPlay = SequencerError::engineStartFailed(QStringLiteral("no device"));
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QTRY_COMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().text, QStringLiteral("Audio engine failed to start. Check audio permissions."));
        // Playback counts as on only after the sequencer has really started.
        QVERIFY(!model->isPlaying());
        QTest::qWait(40);
        QCOMPARE(model->playbackProgress(), 0.0);
    }

    void pausePlaybackForNavigation()
    {
        Rig rig;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QTRY_VERIFY(model->isPlaying());
        model->pausePlaybackForNavigation();
        QTRY_VERIFY(!model->isPlaying());
        // Leaving this way stops the sequencer, whereas the hand-over to the editor merely pauses
        // it.
        QCOMPARE(rig.sequencer->count(QStringLiteral("stop")), 1);
        model->pausePlaybackForNavigation(); // nothing plays: no task, no call
        QTest::qWait(20);
        QCOMPARE(rig.sequencer->count(QStringLiteral("stop")), 1);
    }

    void tempoBurst()
    {
        // A saved project, so that the first tempo change can be seen turning the unsaved mark on.
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(120), false);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        m_events.clear();
        QSignalSpy unsaved(model.get(), &SampleSelectionViewModel::hasUnsavedChangesChanged);
        // The project follows each step at once, while the sequencer waits for a pause in the
        // changes. At 50 ms apart, every step begins that wait again.
        for (qint64 bpm : {130, 140, 150}) {
            model->setBPM(bpm);
            QCOMPARE(model->selectedProject().bpm, bpm);
            QCOMPARE(state->project().bpm, bpm);
            QTest::qWait(50);
        }
        QVERIFY(model->hasUnsavedChanges());
        // Three changes, but the mark turns on once and is announced once.
        QCOMPARE(unsaved.count(), 1);
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")).size(), 0);
        // Just the last tempo arrives; 130 and 140 are never sent.
        QTRY_COMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")),
                     QStringList{QStringLiteral("setProjectBPM 150")});
        // The analytics wait longer than the sequencer does, so nothing is recorded yet at this
        // point.
        QVERIFY(m_events.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 1, 2000);
        const auto *changed = std::get_if<AnalyticsEvent::ProjectSettingChanged>(&m_events.first().value);
        QVERIFY(changed);
        QCOMPARE(changed->setting, AnalyticsEvent::ProjectSetting::bpm);
        // The old value is the tempo before the burst and not the step before the last one, so the
        // whole drag reads as one change from 120 to 150.
        QCOMPARE(changed->oldValue, QStringLiteral("120"));
        QCOMPARE(changed->newValue, QStringLiteral("150"));
        QTest::qWait(300);
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")).size(), 1);

        // Clamped; the same tempo again changes nothing and starts nothing.
        model->setBPM(300);
        // 300 is cut to the highest tempo of 210 in the project itself and not just on display.
        QCOMPARE(model->selectedProject().bpm, qint64(210));
        QCOMPARE(model->bpm(), qint64(210));
        model->setBPM(210);
        // One call for 150 and one for 210. The second setting of 210 adds none, which the wait
        // below confirms.
        QTRY_COMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")).size(), 2);
        QTest::qWait(250);
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")).last(),
                 QStringLiteral("setProjectBPM 210"));
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setProjectBPM")).size(), 2);
    }

    // The range runs from 40 to 210, and a stored value outside it is shown as the nearer end.
    void bpmReadsClamped_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("shown");
        QTest::newRow("35") << qint64(35) << qint64(40);
        QTest::newRow("250") << qint64(250) << qint64(210);
        QTest::newRow("128") << qint64(128) << qint64(128);
    }

    void bpmReadsClamped()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, shown);
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(stored), true), rig);
        // Known before the load, so the screen can show a tempo while the audio is still on its
        // way.
        QCOMPARE(model->bpm(), shown);
        // The sequencer plays the tempo the screen shows and counts with.
        gate.release();
        QTRY_COMPARE(rig.sequencersMade, 1);
        QCOMPARE(rig.sequencerBpm, double(shown));
    }

    // The header's picture without selected genres: the chords track's first sample names the
    // genre (else the first track's); its genre name, else its pack name, picks the card.
    void genreImageFollowsTheTracks_data()
    {
        QTest::addColumn<QString>("melodyGenre");
        QTest::addColumn<QString>("chordsGenre"); // "-" for no chords track, "" for a sample without genres
        QTest::addColumn<QString>("chordsPack");
        QTest::addColumn<QString>("card"); // "" for no picture
        // The melody has a genre with a card of its own in each row, so it shows when that track
        // is wrongly asked.
        QTest::newRow("chords decide") << "Lo-fi"
                                       << "Hip-Hop"
                                       << ""
                                       << "hip-hop";
        QTest::newRow("no chords: the first track") << "Lo-fi"
                                                    << "-"
                                                    << ""
                                                    << "lo-fi";
        QTest::newRow("no genres: the pack") << "Lo-fi"
                                             << ""
                                             << "Funk"
                                             << "funk";
        // A genre without a card gives no picture. The melody's Lo-fi is not used in its place,
        // since the choice of the track comes first.
        QTest::newRow("unknown genre") << "Lo-fi"
                                       << "Polka"
                                       << ""
                                       << "";
    }

    void genreImageFollowsTheTracks()
    {
        QFETCH(QString, melodyGenre);
        QFETCH(QString, chordsGenre);
        QFETCH(QString, chordsPack);
        QFETCH(QString, card);
        V3Project project = threeTrackProject();
        QList<V3Track> &tracks = project.trackData.tracks;
        for (V3Track &track : tracks) {
            V3Sample &sample = track.samples.first();
            if (track.stem == V3Stem::melody)
                sample.genres = {{QStringLiteral("g"), melodyGenre}};
            if (track.stem == V3Stem::chords) {
                // An empty text leaves the genres empty, which is what sends the search on to the
                // pack name.
                if (!chordsGenre.isEmpty())
                    sample.genres = {{QStringLiteral("g"), chordsGenre}};
                sample.packName = chordsPack;
            }
        }
        // Removed after the loop, as taking a track out while walking through the list would upset
        // the walk.
        if (chordsGenre == QStringLiteral("-"))
            tracks.removeIf([](const V3Track &track) { return track.stem == V3Stem::chords; });
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(project, true), rig);
        // Asked while the fetch is held: the picture depends on the project and needs no audio.
        const std::optional<AppImageResource> image = model->genreImage();
        if (card.isEmpty()) {
            QVERIFY(!image);
        } else {
            QVERIFY(image);
            // The cards are keyed in lower case, so "Hip-Hop" is found as "hip-hop".
            QCOMPARE(*image, GenreAssets::cardImages().value(card));
        }
    }

    // Offsets count from a baseline key and do not add up: after 2, setting -5 gives the baseline
    // moved by -5 and not by -3.
    void keyOffsets()
    {
        V3Project project = threeTrackProject();
        project.key = ScaleKey(ScaleKey::cMajor);
        auto state = std::make_shared<V3ProjectState>(project, false);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        const ScaleKey base = model->key();
        model->setSemitoneOffset(2);
        QCOMPARE(model->selectedProject().key, KeyStepperHelper::transpose(base, 2));
        // The transposed key is written to the project and the state, while key() goes on giving
        // the baseline.
        QCOMPARE(state->project().key, model->selectedProject().key);
        QCOMPARE(model->semitoneOffset(), 2);
        QCOMPARE(model->key(), base); // the baseline, not the transposed key
        model->setSemitoneOffset(-5);
        QCOMPARE(model->selectedProject().key, KeyStepperHelper::transpose(base, -5));
        model->setSemitoneOffset(0);
        QCOMPARE(model->selectedProject().key, base);
        // Nothing holds the hand-overs here, so all three offsets get through, in the order in
        // which they were set.
        QTRY_COMPARE(rig.sequencer->calls.filter(QStringLiteral("setKeySemitoneOffset")),
                     (QStringList{QStringLiteral("setKeySemitoneOffset 2"), QStringLiteral("setKeySemitoneOffset -5"),
                                  QStringLiteral("setKeySemitoneOffset 0")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 1, 2000);
        const auto *changed = std::get_if<AnalyticsEvent::ProjectSettingChanged>(&m_events.first().value);
        QVERIFY(changed);
        // Old and new are the same name because the run of changes ended at 0; it is still
        // reported as one event.
        QCOMPARE(changed->oldValue, base.name());
        QCOMPARE(changed->newValue, base.name());
    }

    // Offsets set while a hand-over runs reach the sequencer after it, the latest last.
    void keyHandOversStayInOrder()
    {
        Rig rig;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), false), rig);
        QTRY_VERIFY(model->isPlaying());
        // Put in place after playback has started, so that it catches the first offset and nothing
        // before it.
        Gate gate;
        rig.sequencer->keyGate = &gate;
        model->setSemitoneOffset(1);
        model->setSemitoneOffset(2);
        model->setSemitoneOffset(3);
        QTest::qWait(20);
        // The first hand-over is under way and holds the others back; they must not overtake it.
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setKeySemitoneOffset")),
                 QStringList{QStringLiteral("setKeySemitoneOffset 1")});
        gate.release();
        // When the first one ends, only the latest offset is sent. The 2 was replaced while
        // waiting and is left out.
        QTRY_COMPARE(rig.sequencer->calls.filter(QStringLiteral("setKeySemitoneOffset")),
                     (QStringList{QStringLiteral("setKeySemitoneOffset 1"), QStringLiteral("setKeySemitoneOffset 3")}));
        QTest::qWait(20);
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("setKeySemitoneOffset")).size(), 2);
    }

    void sampleQuery()
    {
        QList<std::tuple<V3Stem, std::optional<QStringList>, std::optional<qint64>>> requests;
        V3APIClient api = V3APIClient::unimplemented();
        api.getSamples = [&](V3SamplesRequest request, std::optional<qint64> page,
                             std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> {
            // Each request is kept with its stem, genres and page, so that the later ones can be
            // compared too.
            requests << std::tuple{request.stem, request.genres, page};
            V3SamplesResponse response;
            // The facet carries the page it came with, page0 for page 0 and page-1 when none was
            // given, which shows which answer was stored.
            response.facets.genres = {QStringLiteral("page%1").arg(page.value_or(-1))};
            response.samples = {sampleOf(QStringLiteral("x"), request.stem, {QStringLiteral("x.wav")})};
            co_return response;
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(api); });
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        const auto first = testing::runTask(model->fetchSamples(V3Stem::bass, std::nullopt, std::nullopt, 0, 20, {}));
        QCOMPARE(first.size(), 1);
        QCOMPARE(model->facetsByStem().value(V3Stem::bass).genres, QStringList{QStringLiteral("page0")});
        // Neither a later page nor a search narrowed by genre may replace the facets of the first
        // full search, or the filter choices would shrink to what the filter has left.
        testing::runTask(model->fetchSamples(V3Stem::bass, std::nullopt, std::nullopt, 1, 20, {}));
        testing::runTask(
            model->fetchSamples(V3Stem::bass, QStringList{QStringLiteral("rock")}, std::nullopt, std::nullopt, 20, {}));
        QCOMPARE(model->facetsByStem().value(V3Stem::bass).genres, QStringList{QStringLiteral("page0")});
        QCOMPARE(requests.size(), 3);
        QCOMPARE(std::get<0>(requests.first()), V3Stem::bass);
        QCOMPARE(std::get<1>(requests.last()), std::optional<QStringList>(QStringList{QStringLiteral("rock")}));
        // The manager's fetch hook is the same query.
        testing::runTask(
            model->promptCacheManager().fetchSamples(V3Stem::drums, std::nullopt, std::nullopt, std::nullopt, 20, {}));
        QCOMPARE(std::get<0>(requests.last()), V3Stem::drums);
        // This search named no page and no filter, so it counts as a first page and its facets are
        // stored.
        QVERIFY(model->facetsByStem().contains(V3Stem::drums));
    }

    void tags()
    {
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        V3InstrumentTags instruments;
        // Given in the wrong order on purpose, to show that the tags come back sorted by name.
        instruments.bs = {{QStringLiteral("b2"), QStringLiteral("Synth Bass")},
                          {QStringLiteral("b1"), QStringLiteral("Electric Bass")}};
        const QMap<QString, QString> genres{{QStringLiteral("g1"), QStringLiteral("Rock")}};
        SampleSelectionViewModel model(std::make_shared<V3ProjectState>(threeTrackProject(), true), genres, instruments,
                                       std::nullopt, {}, rig.audio());
        QCOMPARE(model.searchTags(V3Stem::bass),
                 (QStringList{QStringLiteral("Electric Bass"), QStringLiteral("Synth Bass")}));
        // Fills and drums are searched by genre and have no instrument tags, so their list comes
        // from the genres.
        QCOMPARE(model.searchTags(V3Stem::fillEnd), QStringList{QStringLiteral("Rock")});
        // No instruments were given for melody, and the genres do not step in for it.
        QVERIFY(model.searchTags(V3Stem::melody).isEmpty());
        // Turns names back into ids for the request; a name that is not known is dropped and does
        // not become an empty id.
        QCOMPARE(model.tagsForStem({QStringLiteral("Synth Bass"), QStringLiteral("Nope")}, V3Stem::bass),
                 QStringList{QStringLiteral("b2")});
        QCOMPARE(model.promptCacheManager().getTagsForStem(V3Stem::drums), QStringList{QStringLiteral("Rock")});
        QCOMPARE(model.promptCacheManager().getProjectContext()->tracks.size(), 4); // fills included
    }

    // "Add Other Stem" reserves the sequencer's first free slot for the sheet's auditions,
    // also when the sequencer names it at once as the real one does; a pick plays there.
    void addSheetReservesAFreeSlot()
    {
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        // Read before the sheet opens, because reserving a slot can move the sequencer on to the
        // next one.
        const int free = rig.sequencer->nextSlot;
        model->addOtherStem();
        QVERIFY(model->showAddModal());
        // The reservation ends a little later than the sheet opens, so it is awaited before a
        // sample is picked; without a slot the pick would be refused.
        QTRY_COMPARE(model->previewSlotIndex(), std::optional<int>(free));
        const V3Sample pick = sampleOf(QStringLiteral("pick"), V3Stem::drums, {QStringLiteral("pick.wav")});
        model->startSamplePreview(pick);
        QTRY_VERIFY(!model->isLoadingSample(pick));
        QVERIFY(model->isPreviewing(pick));
        // The pick goes into the free slot by replacement, and the tracks of the project keep
        // theirs.
        QVERIFY(rig.sequencer->calls.contains(QStringLiteral("replaceTrack %1 pick.wav 120").arg(free)));
        model->dismissAddSheet();
        // Closing the sheet gives the reservation up, so that no later audition plays in a slot
        // that is no longer its own.
        QCOMPARE(model->previewSlotIndex(), std::nullopt);
    }

    // A later audition supersedes one still downloading: the older one never reaches the slot.
    void auditionsSupersede()
    {
        Rig rig;
        Gate slow;
        // Holds just slow.wav, so the second audition can finish while the first is still
        // downloading.
        rig.pathGate = &slow;
        rig.gatedPath = QStringLiteral("slow.wav");
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        QTRY_VERIFY(model->isPlaying());
        m_events.clear();
        // Names the slot directly and does without the add sheet, which is not needed here.
        model->setPreviewSlotIndex(3);
        const V3Sample first = sampleOf(QStringLiteral("first"), V3Stem::bass, {QStringLiteral("slow.wav")});
        const V3Sample second = sampleOf(QStringLiteral("second"), V3Stem::melody, {QStringLiteral("fast.wav")});
        model->startSamplePreview(first);
        // Both marks are set before the download, so the screen can show at once which sample was
        // tapped.
        QVERIFY(model->isLoadingSample(first));
        QVERIFY(model->isPreviewing(first));
        model->startSamplePreview(second);
        // The second audition is complete here. The first download is then let through, which is
        // the moment when it could overwrite the newer sample.
        QTRY_VERIFY(!model->loadingSampleId());
        slow.release();
        QTest::qWait(30);
        QCOMPARE(rig.sequencer->calls.filter(QStringLiteral("replaceTrack")),
                 QStringList{QStringLiteral("replaceTrack 3 fast.wav 120")});
        QVERIFY(model->isPreviewing(second));
        // The audition that was overtaken was never heard and so is not recorded.
        QCOMPARE(m_events.size(), 1);
        const auto *previewed = std::get_if<AnalyticsEvent::SamplePreviewed>(&m_events.first().value);
        QVERIFY(previewed);
        QCOMPARE(previewed->stem, V3Stem::melody);

        model->stopSamplePreview();
        QVERIFY(!model->previewSample());
        // Stopping removes the sample but keeps the slot reserved, so that the next audition in
        // the same sheet can use it.
        QTRY_COMPARE(model->previewSlotIndex(), std::optional<int>(3));
        QVERIFY(rig.sequencer->calls.contains(QStringLiteral("removeTrack 3")));
    }

    void anAuditionWithoutASlotSaysSo()
    {
        Rig rig;
        Gate gate;
        // The load is held, so there is no sequencer and hence no slot.
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        model->startSamplePreview(sampleOf(QStringLiteral("a"), V3Stem::bass, {QStringLiteral("a.wav")}));
        // The loading mark must not stay on, or the sample would look as if it were loading for
        // ever.
        QVERIFY(!model->loadingSampleId());
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().text, SampleSelectionViewModel::noFreeSlotText());
    }

    void searchErrorToast()
    {
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        // Calls the hook the model sets on its prompt cache, as a failed search would.
        model->promptCacheManager().onSearchError();
        QCOMPARE(notices::all().first().text, QStringLiteral("Search failed. Please try again."));
    }

    // Plays a full visit to the editor: hand the project over, change it through the shared state,
    // come back, and compare what the sequencer is told. Only the differences and the settings
    // that go with them should be sent.
    void editorHandOverAndReturn()
    {
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), false);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        // Pauses and does not stop, so the sequencer with its loaded slots is still there on the
        // return. That playback was on is remembered for later.
        testing::runTask(model->prepareProjectForEditing());
        QVERIFY(!model->isPlaying());
        QVERIFY(model->shouldResumeAfterNavigation());
        QCOMPARE(rig.sequencer->count(QStringLiteral("pause")), 1);
        // Suspended is a state of its own: the engine is free for the editor, but this screen
        // means to come back to it.
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
        // A second hand-over while suspended changes nothing.
        testing::runTask(model->prepareProjectForEditing());
        QCOMPARE(rig.sequencer->count(QStringLiteral("pause")), 1);

        // The editor's changes.
        V3Project edited = state->project();
        // The indexes below are those of the project's list, which contains the fill: index 3 is
        // the chords, heard in slot 2.
        edited.bpm = 130;
        edited.key = ScaleKey(ScaleKey::dMajor);
        edited.trackData.tracks[0].samples = {
            sampleOf(QStringLiteral("m2"), V3Stem::melody, {QStringLiteral("m2.wav")})};
        edited.trackData.tracks[1].effects = QList<V3TrackEffect>{V3TrackEffect::make(QStringLiteral("high_cut"), 0.4)};
        edited.trackData.tracks[3].volume = 0.5;
        // Changed through the state and not through the model, as the editor would do it; the
        // model learns of it in onAppear().
        state->setProject(edited);
        state->resetKeySelection(ScaleKey(ScaleKey::dMajor));
        // From here on, the list holds just what the return causes.
        rig.sequencer->calls.clear();

        testing::runTask(model->onAppear());
        QCOMPARE(model->selectedProject(), state->project());
        const QStringList calls = rig.sequencer->calls;
        QVERIFY2(calls.contains(QStringLiteral("replaceTrack 0 m2.wav 120")), qPrintable(calls.join(", ")));
        QVERIFY(calls.contains(QStringLiteral("effect 1 high_cut 0.4")));
        // When the effects of a track changed, its whole set is sent, so one that is not mentioned
        // goes back to 0.
        QVERIFY(calls.contains(QStringLiteral("effect 1 low_cut 0")));
        QVERIFY(calls.contains(QStringLiteral("setProjectBPM 130")));
        QVERIFY(calls.contains(QStringLiteral("setOriginalProjectKey ") + ScaleKey(ScaleKey::dMajor).name()));
        QVERIFY(calls.contains(QStringLiteral("volume 2 0.5")));
        QVERIFY(!calls.contains(QStringLiteral("volume 0 0.8"))); // unchanged volumes are not sent
        QVERIFY(calls.contains(QStringLiteral("prepareEngine")));
        // The cached volume follows as well, since later changes are measured against it.
        QCOMPARE(model->cachedTrackVolumes().value(QStringLiteral("t-ch")), 0.5);
        // Playback resumes because it was on at the hand-over, and the memory of that is then used
        // up.
        QTRY_VERIFY(model->isPlaying());
        QVERIFY(!model->shouldResumeAfterNavigation());
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelection);
    }

    // A sample the editor chose whose audio does not come back here: the slot must not go on
    // with the old sample as if loaded. Play stays off, the toast says so, and once the file
    // is there the screen shown again loads it.
    void anEditorSampleWithoutAudioIsNotPlayedAsLoaded()
    {
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), false);
        Rig rig;
        auto model = makeModel(state, rig);
        QTRY_VERIFY(model->isPlaying());
        // The first showing belongs to the load that has just ended; it is used up here, so that
        // the next one is treated as a return.
        testing::runTask(model->onAppear()); // its first showing
        testing::runTask(model->prepareProjectForEditing());
        V3Project edited = state->project();
        edited.trackData.tracks[0].samples = {
            sampleOf(QStringLiteral("m3"), V3Stem::melody, {QStringLiteral("m3.wav")})};
        state->setProject(edited);
        // The project's files are all there except the new one, which makes the return fail at
        // this one track.
        rig.missing = {QStringLiteral("m3.wav")};
        rig.sequencer->calls.clear();
        notices::clear();

        testing::runTask(model->onAppear());
        // Failed is checked again after the preparing has ended, so that a state which is just
        // passed through on the way does not count.
        QTRY_COMPARE(model->audioState(), SampleSelectionViewModel::AudioState::failed);
        QTRY_VERIFY(!model->isPreparingAudio());
        QCOMPARE(model->audioState(), SampleSelectionViewModel::AudioState::failed);
        QVERIFY(!model->isPlaying());
        QVERIFY(notices::count() >= 1);
        QCOMPARE(notices::all().first().text,
                 QStringLiteral("Failed to download audio file. Check your internet connection."));
        // The editor's choice stays in the project although it cannot be heard; missing audio is
        // no reason to undo an edit.
        QCOMPARE(model->selectedProject(), state->project());
        // Starting now would let the old sample play under the name of the new one, so the button
        // has no effect.
        model->togglePlayback(true);
        QTest::qWait(20);
        QVERIFY(!model->isPlaying());

        rig.missing.clear();
        testing::runTask(model->onAppear());
        QTRY_COMPARE(model->audioState(), SampleSelectionViewModel::AudioState::ready);
        QTRY_VERIFY(model->isPlaying());
        // Accepts any call that names the file, because either a load or a replacement would bring
        // it into the slot.
        QVERIFY2(rig.sequencer->calls.filter(QStringLiteral("m3.wav")).size() >= 1,
                 qPrintable(rig.sequencer->calls.join(", ")));
    }

    // A render that finishes after its track was invalidated is deleted, never stored;
    // the track then renders afresh.
    void dragOutFiles()
    {
        QTemporaryDir dir;
        int renders = 0;
        // Null lets each render run through; set later to hold one of them.
        Gate *hold = nullptr;
        QString heldTrack;
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        exporter.exportSingleTrackWAV = [&](V3Project project, QString trackId) -> QCoro::Task<QUrl> {
            // The number is taken before the wait, so a held render keeps its own file name even
            // when a later one finishes first.
            const QString path = dir.filePath(QStringLiteral("%1-%2.wav").arg(trackId).arg(++renders));
            if (hold && trackId == heldTrack)
                co_await hold->wait();
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QJsonDocument(project.toJson()).toJson());
            co_return QUrl::fromLocalFile(path);
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3AudioExporter>(exporter); });
        Rig rig;
        auto model = makeModel(std::make_shared<V3ProjectState>(threeTrackProject(), true), rig);
        // One file for each track except the fill.
        QTRY_COMPARE(model->exportReadyURLs().size(), 3);
        QVERIFY(model->exportingTrackIds().isEmpty());
        for (const QUrl &url : model->exportReadyURLs())
            QVERIFY(QFile::exists(url.toLocalFile()));
        const QString firstFile = model->exportReadyURLs().value(QStringLiteral("t-bass")).toLocalFile();

        Gate gate;
        hold = &gate;
        // Just this track is held, so the others cannot disturb the order of events.
        heldTrack = QStringLiteral("t-bass");
        model->invalidateExport(QStringLiteral("t-bass"));
        QVERIFY(!QFile::exists(firstFile)); // the earlier file is dropped
        model->prepareExport(QStringLiteral("t-bass"));
        QVERIFY(model->exportingTrackIds().contains(QStringLiteral("t-bass")));
        // The number of the held render. If the first three took 1 to 3, it is 4, and the fresh
        // one below becomes 5.
        const int stale = renders;
        model->invalidateExport(QStringLiteral("t-bass"));
        // Affects renders that start from now on; the held one is already waiting at the gate and
        // stays there until it is released.
        hold = nullptr;
        model->prepareExport(QStringLiteral("t-bass")); // afresh, though the old render still runs
        QTRY_VERIFY(model->exportReadyURLs().contains(QStringLiteral("t-bass")));
        // The old render finishes last. Its result belongs to a state of the track that no longer
        // counts, and it would win if the latest to finish were simply stored.
        gate.release();
        QTest::qWait(30);
        const QString staleFile = dir.filePath(QStringLiteral("t-bass-%1.wav").arg(stale));
        QVERIFY(!QFile::exists(staleFile));
        // The stored file is still that of the newest render.
        QCOMPARE(model->exportReadyURLs().value(QStringLiteral("t-bass")).toLocalFile(),
                 dir.filePath(QStringLiteral("t-bass-%1.wav").arg(renders)));
        QVERIFY(model->exportingTrackIds().isEmpty());

        // Copied first, because the map is emptied by the cleanup and the addresses would be gone.
        const QList<QUrl> files = model->exportReadyURLs().values();
        testing::runTask(model->cleanup());
        QVERIFY(model->exportReadyURLs().isEmpty());
        for (const QUrl &url : files)
            QVERIFY(!QFile::exists(url.toLocalFile()));
    }

    void errorTexts_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text"); // empty: nothing shown
        // A cancelled task was ended on purpose, so it is passed over in silence.
        QTest::newRow("cancellation") << std::make_exception_ptr(CancelledError()) << QString();
        // What counts is the type of the error: another exception that merely says "cancelled" is
        // shown with the general text.
        QTest::newRow("wrapped cancellation") << std::make_exception_ptr(std::runtime_error("cancelled"))
                                              << QStringLiteral("Audio system error. Please try again.");
        QTest::newRow("fetcher") << std::make_exception_ptr(TrackAudioFileFetcher::FetcherError(
            TrackAudioFileFetcher::FetcherError::Kind::failedToGetCachePath, QUrl(QStringLiteral("https://a")), {}))
                                 << QStringLiteral("Audio cache error. Please clear app data and try again.");
        QTest::newRow("sequencer") << std::make_exception_ptr(SequencerError::unsupportedAudioFormat(
            QStringLiteral("ogg"))) << QStringLiteral("Unsupported audio format. Please use WAV, M4A, or MP3.");
    }

    // The same error is reported twice to see that repeated toasts are each shown, and that a
    // cancellation stays silent both times.
    void errorTexts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        SampleSelectionErrorHandler::toast(error);
        SampleSelectionErrorHandler::toast(error);
        if (text.isEmpty()) {
            QCOMPARE(notices::count(), 0);
            return;
        }
        QCOMPARE(notices::count(), 2); // nothing merged
        QCOMPARE(notices::all().at(1).text, text);
    }

    // A failed request names what the client knows of its cause, not the audio system.
    void errorTextsNameTheirCause_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no connection, en")
            << false << true << QStringLiteral("Could not connect to the service. Check your internet connection.");
        QTest::newRow("no connection, ja")
            << true << true << QStringLiteral("サービスに接続できませんでした。インターネット接続を確認してください。");
        QTest::newRow("refused, en") << false << false << QStringLiteral("The service could not do this: no such stem");
        QTest::newRow("refused, ja") << true << false << QStringLiteral("サービスが処理できませんでした：no such stem");
    }
    void errorTextsNameTheirCause()
    {
        QFETCH(bool, japanese);
        QFETCH(bool, connection);
        QFETCH(QString, shown);
        Localization::setResolver([japanese] { return japanese; });
        // Restores English even when a comparison fails and leaves the test early; otherwise the
        // following tests would compare Japanese texts.
        const auto restore = qScopeGuard([] { Localization::setResolver([] { return false; }); });
        // A refusal carries the service's own words, which are put after a translated beginning
        // and not translated themselves.
        const V3APIError error = connection
                                     ? V3APIError(V3APIError::Case::networkError)
                                     : V3APIError::refused(V3APIError::Case::unknown, QStringLiteral("no such stem"));
        QCOMPARE(SampleSelectionErrorHandler::text(std::make_exception_ptr(error)), std::optional<QString>(shown));
        // Without words from the service, the general text stays.
        QCOMPARE(SampleSelectionErrorHandler::text(std::make_exception_ptr(V3APIError(V3APIError::Case::serverError))),
                 std::optional<QString>(SampleSelectionErrorHandler::genericErrorText()));
    }

    void errorTextsInJapanese()
    {
        Localization::setResolver([] { return true; });
        const auto text =
            SampleSelectionErrorHandler::text(std::make_exception_ptr(SequencerError::bufferAllocationFailed()));
        // Switched back before the comparison, so that a failure there cannot leave the language
        // changed. The text was already built above.
        Localization::setResolver([] { return false; });
        QCOMPARE(*text, QStringLiteral("メモリが不足しています。他のアプリを閉じてからもう一度お試しください。"));
    }

    // --- the editing as the screen wires it (the edits themselves: tst_SampleTrackEditing) ---

    void addingTheFirstTonalTrackAdoptsItsKey()
    {
        SampleService service;
        // The sample carries a key in its chord progression, which is where the project's new key
        // is to come from.
        service.answer = [](V3Stem stem, qint64) {
            V3Sample sample = sampleOf(QStringLiteral("mel"), stem, {QStringLiteral("mel.wav")});
            sample.chordProgression = V3ChordProgression{};
            sample.chordProgression->key = ScaleKey::fromName(QStringLiteral("A minor"));
            return QList<V3Sample>{sample};
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(service.client()); });
        // Drums have no key, so the added melody is the first track that can set one.
        V3Project drumsOnly;
        drumsOnly.trackData.tracks = {
            trackOf(QStringLiteral("t-dr"), V3Stem::drums, 1,
                    {sampleOf(QStringLiteral("d"), V3Stem::drums, {QStringLiteral("d.wav")})})};
        Rig rig;
        auto state = std::make_shared<V3ProjectState>(drumsOnly, false);
        auto model = openLoaded(state, rig);
        model->addStem(V3Stem::melody);
        QTRY_COMPARE(model->tracks().size(), 2);
        QTRY_COMPARE(model->selectedProject().key, ScaleKey::fromName(QStringLiteral("A minor")));
        // The baseline moves along with the project's key, so the offset is 0: the key was adopted
        // and not transposed.
        QCOMPARE(state->keySelectionBaselineKey(), ScaleKey::fromName(QStringLiteral("A minor")));
        QCOMPARE(model->keySelectionOffset(), 0);
    }

    // Replace pressed under the replace tip: the tip goes at once, the next step comes with the
    // swap. While the swap runs, its search leaves the swapped track's constraints out; a swap
    // without a candidate is the alert; the project state and the unsaved mark follow the edits.
    void aSwapAsTheScreenShowsIt()
    {
        SampleService service;
        Gate answers;
        service.gate = &answers;
        // Read when the search is answered, so the same service can find something first and
        // nothing later.
        bool found = true;
        service.answer = [&](V3Stem stem, qint64 page) {
            return found ? QList<V3Sample>{sampleOf(QStringLiteral("s%1").arg(page), stem,
                                                    {QStringLiteral("s%1.wav").arg(page)})}
                         : QList<V3Sample>{};
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(service.client()); });
        Rig rig;
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), false);
        auto model = openLoaded(state, rig);
        const QString id = QStringLiteral("t-bass");
        model->startTutorial();
        // The project has tracks, so the tutorial begins at the replace tip.
        QCOMPARE(model->currentTutorialStep(), std::optional(SampleSelectionTutorialStep::replaceSwipe));
        model->replaceTrack(trackById(model->selectedProject(), id));
        // Checked without a wait: the tip goes with the press and not with the result.
        QVERIFY(!model->currentTutorialStep());
        // The track about to be replaced must not narrow the search for its own successor.
        QCOMPARE(model->trackIdToExcludeFromConstraints(), std::optional(id));
        // Releasing leaves the gate open, so the second search further down is not held.
        answers.release();
        QTRY_COMPARE(model->currentTutorialStep(), std::optional(SampleSelectionTutorialStep::deleteSwipe));
        // Taken back after the swap, or later searches would go on ignoring this track.
        QTRY_VERIFY(!model->trackIdToExcludeFromConstraints());
        QCOMPARE(trackById(model->selectedProject(), id).samples.first().id, QStringLiteral("s0"));
        QCOMPARE(state->project(), model->selectedProject());
        QVERIFY(model->hasUnsavedChanges());
        QVERIFY(model->canUndo());

        // The second swap finds no candidate, which is a normal answer of the service and not an
        // error.
        found = false;
        model->replaceTrack(trackById(model->selectedProject(), id));
        QTRY_VERIFY(model->alertState().has_value());
        QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::noSamplesFound);
        QCOMPARE(model->alertState()->message, SampleSelectionViewModel::noSamplesFoundText());
        // The track leaves its loading state without a new sample, so it can be used again.
        QTRY_VERIFY(!model->loadingTrackIds().contains(id));
        QVERIFY(!model->trackIdToExcludeFromConstraints());
    }

    // After a first load that failed (the whole fetch, or one track's file), a track is deleted,
    // then the one whose audio is not there, and that deletion undone: it comes back in its
    // place, playing when its audio is there by then and without a slot when not (the audio
    // then counts as failed); the entry under it stays, and nothing says "Undo failed".
    void undoOfADeletionAfterAFailedLoad_data()
    {
        QTest::addColumn<bool>("wholeFetchFailed");
        QTest::addColumn<bool>("audioBack");
        QTest::newRow("fetch failed, audio back before Undo") << true << true;
        QTest::newRow("fetch failed, still missing") << true << false;
        QTest::newRow("one file missing, audio back before Undo") << false << true;
        QTest::newRow("one file missing, still missing") << false << false;
    }
    void undoOfADeletionAfterAFailedLoad()
    {
        QFETCH(bool, wholeFetchFailed);
        QFETCH(bool, audioBack);
        Rig rig;
        if (wholeFetchFailed)
            rig.fetchFailure =
                TrackAudioFileFetcher::FetcherError(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload,
                                                    QUrl(QStringLiteral("http://x/c.wav")), {});
        else
            rig.missing = {QStringLiteral("c.wav")};
        const V3Project project = threeTrackProject();
        auto model = makeModel(std::make_shared<V3ProjectState>(project, false), rig);
        // Both conditions are needed, as the state must be final. One missing file is enough for
        // the audio to count as failed, even with a sequencer made for the others.
        QTRY_VERIFY(!model->isLoading() && model->audioState() == SampleSelectionViewModel::AudioState::failed);
        QCOMPARE(model->trackIndexMapping().contains(QStringLiteral("t-ch")), false);
        // Kept to compare the order at the end, since an undone deletion must return to its old
        // place and not to the end of the list.
        const QList<V3Track> tracks = model->tracks();
        notices::clear();

        // This deletion is the entry that lies under the one being tested and has to outlast its
        // undoing.
        model->deleteTrack(trackById(model->selectedProject(), QStringLiteral("t-bass")));
        QTRY_VERIFY(model->canUndo());
        model->deleteTrack(trackById(model->selectedProject(), QStringLiteral("t-ch")));
        QTRY_VERIFY(!trackWithId(model->selectedProject().trackData, QStringLiteral("t-ch")) && model->canUndo());
        // The files come back between the deletion and the undo, so the undo is what has to fetch
        // them.
        if (audioBack) {
            rig.fetchFailure.reset();
            rig.missing.clear();
        }
        model->undo();
        QTRY_VERIFY(model->canRedo());
        // Undoing works on one track and does not load the whole screen again.
        QVERIFY(!model->isLoading());
        QVERIFY(trackWithId(model->selectedProject().trackData, QStringLiteral("t-ch")));
        QVERIFY(model->canUndo()); // the entry under it
        // Only a sequencer that is there can play it, and only with its file.
        const bool plays = !wholeFetchFailed && audioBack;
        QCOMPARE(model->trackIndexMapping().contains(QStringLiteral("t-ch")), plays);
        // Failed in all four rows, even when the track plays again: the audio as a whole is put
        // right by a retry alone.
        QCOMPARE(model->audioState(), SampleSelectionViewModel::AudioState::failed);
        for (const Notice &toast : notices::all())
            QVERIFY2(toast.text != SampleSelectionViewModel::undoFailedText(), qPrintable(toast.text));

        // Brings the bass back as well, which empties the undo list.
        model->undo();
        QTRY_VERIFY(!model->canUndo() && model->canRedo());
        QCOMPARE(model->tracks(), tracks); // both back, in their places
        QVERIFY(model->hasUnsavedChanges());

        // "Load audio again" plays every track once the files are there.
        model->retryAudio();
        QTRY_VERIFY(!model->isLoading() && model->audioState() != SampleSelectionViewModel::AudioState::preparing);
        QCOMPARE(model->audioState(), audioBack ? SampleSelectionViewModel::AudioState::ready
                                                : SampleSelectionViewModel::AudioState::failed);
        // With the file still missing, the retry ends as the first load did, and the tracks stay
        // in the project unharmed.
        QCOMPARE(model->trackIndexMapping().contains(QStringLiteral("t-ch")), audioBack);
        QCOMPARE(model->tracks(), tracks);
    }

    // --- alerts, rename, exit ---

    void alerts_data()
    {
        using K = SampleSelectionAlertState::Kind;
        // Names the action that opens the alert, and the answer column how it is closed.
        QTest::addColumn<QString>("raise");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("dismissed"); // the screen closes
        QTest::addColumn<bool>("playing");   // playback afterwards
        QTest::newRow("exit, cancel resumes") << "exit" << int(K::exitConfirmation) << "dismiss" << false << true;
        QTest::newRow("exit, discard") << "exit" << int(K::exitConfirmation) << "discard" << true << false;
        // Both saves go through the same request. Which question is asked depends on whether the
        // project already counts as persisted.
        QTest::newRow("save of a new project") << "save" << int(K::saveConfirmation) << "dismiss" << false << true;
        QTest::newRow("save of a local-only project")
            << "local save" << int(K::lazyMigrationConfirmation) << "dismiss" << false << true;
        QTest::newRow("rename") << "rename" << int(K::rename) << "dismiss" << false << true;
        QTest::newRow("refresh") << "refresh" << int(K::refreshConfirmation) << "dismiss" << false << true;
    }

    void alerts()
    {
        QFETCH(QString, raise);
        QFETCH(int, kind);
        QFETCH(QString, answer);
        QFETCH(bool, dismissed);
        QFETCH(bool, playing);
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        // Persisted but without a remote id: the project exists on this device alone.
        if (raise == QLatin1String("local save"))
            state->setIsPersistedProject(true);
        Rig rig;
        // Built with a genre, because a refresh without one shows a notice and no alert.
        auto model = std::make_unique<SampleSelectionViewModel>(
            state, QMap<QString, QString>{}, V3InstrumentTags{}, QStringList{QStringLiteral("rock")},
            SampleSelectionViewModel::OnProjectSaved{}, rig.audio());
        QTRY_VERIFY(model->isPlaying());
        if (raise == QLatin1String("exit"))
            model->requestClose();
        else if (raise.endsWith(QLatin1String("save")))
            model->requestSave();
        else if (raise == QLatin1String("rename"))
            model->showRenameAlert();
        else
            model->requestRefresh();
        QVERIFY(model->alertState());
        QCOMPARE(int(model->alertState()->kind), kind);
        if (raise == QLatin1String("exit")) {
            QTRY_VERIFY(!model->isPlaying()); // paused under the alert
            QVERIFY(model->wasPlayingBeforeModal());
            // By now playback is paused, so a second request that looked again would note that
            // nothing was playing, and cancelling would not resume.
            model->requestExit(); // asked again: nothing changes
            QVERIFY(model->wasPlayingBeforeModal());
        }
        // The field starts with the present name, so the user edits it and does not type it anew.
        if (raise == QLatin1String("rename"))
            QCOMPARE(model->renameProjectName(), QStringLiteral("Loop"));
        if (answer == QLatin1String("discard"))
            model->discardChangesAndLeave();
        else
            model->dismissAlert();
        QVERIFY(!model->alertState());
        QCOMPARE(model->shouldDismissSampleSelectionView(), dismissed);
        // Playback runs again after a cancelled alert and stays off when the screen is left.
        QTRY_COMPARE(model->isPlaying(), playing);
        // Discarding clears the unsaved mark, so that leaving does not ask a second time.
        if (dismissed)
            QVERIFY(!model->hasUnsavedChanges());
    }

    void alertTexts()
    {
        using K = SampleSelectionAlertState::Kind;
        const SampleSelectionAlertState gone{K::projectGoneConfirmation, {}};
        const SampleSelectionAlertState deleted{K::deletedOnServer, {}};
        const SampleSelectionAlertState none{K::noSamplesFound, QStringLiteral("the message")};
        QCOMPARE(gone.title(), QStringLiteral("Project Deleted"));
        QCOMPARE(deleted.title(), QStringLiteral("Project No Longer Exists"));
        // This kind shows the message it was given; the others have fixed texts.
        QCOMPARE(none.text(), QStringLiteral("the message"));
        // Goes through the kinds by number up to refreshConfirmation, so a kind declared after
        // that one would not be covered until the bound is moved.
        for (int k = 0; k <= int(K::refreshConfirmation); ++k)
            QVERIFY(!(SampleSelectionAlertState{K(k), {}}.title().isEmpty()));
        Localization::setResolver([] { return true; });
        // The same object gives another text after the switch: titles are looked up when asked for
        // and not stored.
        QCOMPARE(gone.title(), QStringLiteral("プロジェクトが削除されました"));
        const SampleSelectionAlertState refresh{K::refreshConfirmation, {}};
        QCOMPARE(refresh.text(),
                 QStringLiteral("すべてのサンプルが新しいものに置き換わります。この操作は元に戻せません。"));
        Localization::setResolver([] { return false; });
    }

    // The state has a remote id and an etag and no edits, so there is nothing to lose and nothing
    // to ask.
    void aSavedUnchangedProjectClosesWithoutAsking()
    {
        Rig rig;
        auto state =
            std::make_shared<V3ProjectState>(threeTrackProject(), false, QStringLiteral("r1"), QStringLiteral("e1"));
        state->setIsPersistedProject(true);
        auto model = openLoaded(state, rig);
        model->requestClose();
        QVERIFY(!model->alertState());
        QVERIFY(model->shouldDismissSampleSelectionView());
    }

    void rename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("changed");
        QTest::newRow("new name") << "Night Drive" << true << true;
        // Accepted, as the dialog may close, but it is no edit: neither an unsaved mark nor an
        // event follows.
        QTest::newRow("same name") << "Loop" << true << false;
        // A refused name leaves everything as it was. Characters that would divide or leave a path
        // are refused, as are control characters.
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("path separator") << "a/b" << false << false;
        QTest::newRow("backslash") << "a\\b" << false << false;
        QTest::newRow("control character") << "a\nb" << false << false;
        QTest::newRow("parent directory") << ".." << false << false;
    }

    // Works on a held load, which shows that renaming does not depend on the audio.
    void rename()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(bool, changed);
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), false);
        auto model = makeModel(state, rig);
        QCOMPARE(model->renameProject(name), accepted);
        QCOMPARE(model->selectedProject().name, changed ? name : QStringLiteral("Loop"));
        QCOMPARE(state->project().name, model->selectedProject().name);
        QCOMPARE(model->hasUnsavedChanges(), changed);
        QCOMPARE(m_events.size(), changed ? 1 : 0);
    }

    // --- refresh and the song editor ---

    void refreshAsksOnce()
    {
        int created = 0;
        V3APIClient api = V3APIClient::unimplemented();
        api.createProject = [&](V3ProjectCreateRequest request) -> QCoro::Task<V3ProjectResponse> {
            ++created;
            // A request without the genres the model was made with throws, so the new name never
            // arrives and the test fails at its wait.
            if (request.genres != QStringList{QStringLiteral("rock")})
                throw std::runtime_error("wrong genres");
            V3ProjectResponse response;
            response.project = threeTrackProject(100);
            // The number in the name tells the answer to the second refresh from that to the
            // first.
            response.project.name = QStringLiteral("Fresh %1").arg(created);
            co_return response;
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(api); });
        Rig rig;
        // Starts as a project saved on the service, so that the loss of its remote id and etag can
        // be seen.
        auto state =
            std::make_shared<V3ProjectState>(threeTrackProject(), false, QStringLiteral("r1"), QStringLiteral("e1"));
        state->setIsPersistedProject(true);
        auto model = std::make_unique<SampleSelectionViewModel>(
            state, QMap<QString, QString>{}, V3InstrumentTags{}, QStringList{QStringLiteral("rock")},
            SampleSelectionViewModel::OnProjectSaved{}, rig.audio());
        QTRY_VERIFY(model->isPlaying());
        model->requestRefresh();
        QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::refreshConfirmation);
        // Asking comes first: no request leaves before the user has confirmed.
        QCOMPARE(created, 0);
        model->confirmRefresh();
        QTRY_COMPARE(model->selectedProject().name, QStringLiteral("Fresh 1"));
        QTRY_VERIFY(!model->isLoading());
        // A new, unsaved project: its save must not replace the old one on the service.
        QVERIFY(!model->isPersistedProject());
        QVERIFY(model->hasUnsavedChanges());
        QVERIFY(!state->remoteId() && !state->etag());
        QCOMPARE(state->project(), model->selectedProject());
        // The original tempo is that of the new project, 100, and not the 120 it replaced.
        QCOMPARE(model->originalProjectBpm(), 100);
        QTRY_VERIFY(model->isPlaying());
        model->requestRefresh(); // confirmed once: no more asking
        QTRY_COMPARE(model->selectedProject().name, QStringLiteral("Fresh 2"));
        QVERIFY(!model->alertState());
    }

    // The model knows no genres to ask for, so it explains itself in a notice. No client is set up
    // for the request, as none is expected.
    void refreshWithoutGenres()
    {
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), false), rig);
        model->requestRefresh();
        QVERIFY(!model->alertState());
        QCOMPARE(notices::all().first().text, SampleSelectionViewModel::reselectGenresText());
    }

    void songGeneration_data()
    {
        QTest::addColumn<int>("bassSamples"); // samples of the bass track before
        QTest::addColumn<int>("generatedSamples");
        QTest::addColumn<bool>("sent");
        // The tracks other than bass get two samples, so the bass decides whether the project is
        // sent. One returned sample is no gain over the local one, while five are.
        QTest::newRow("a thin track: sent, many samples replace") << 1 << 5 << true;
        QTest::newRow("a thin track: sent, one sample keeps the local one") << 1 << 1 << true;
        QTest::newRow("every track has candidates: nothing sent") << 2 << 0 << false;
    }

    void songGeneration()
    {
        QFETCH(int, bassSamples);
        QFETCH(int, generatedSamples);
        QFETCH(bool, sent);
        V3Project project = threeTrackProject();
        for (V3Track &track : project.trackData.tracks)
            if (!isFill(track.stem))
                while (track.samples.size() < (track.stem == V3Stem::bass ? bassSamples : 2))
                    track.samples << sampleOf(track.id + QStringLiteral("-more"), track.stem,
                                              {QStringLiteral("x.wav")});
        int requests = 0;
        V3APIClient api = V3APIClient::unimplemented();
        api.updateProject = [&](V3ProjectUpdateRequest request) -> QCoro::Task<V3ProjectResponse> {
            ++requests;
            V3ProjectResponse response;
            // Starts from what was sent and changes the parts the test looks at: the tempo, the
            // volumes and the bass samples.
            response.project = request.project;
            response.project.bpm = 97;
            for (V3Track &track : response.project.trackData.tracks) {
                track.volume = 0.1; // the service's volumes never win
                if (track.stem != V3Stem::bass)
                    continue;
                // Has the id and file of the local bass sample but brings fills, as a service that
                // merely enriched it would answer.
                V3Sample generated = sampleOf(QStringLiteral("b1"), V3Stem::bass, {QStringLiteral("b.wav")});
                generated.fills = QList<V3Sample>{sampleOf(QStringLiteral("bf"), V3Stem::fillEnd, {})};
                track.samples = {generated};
                // Adds samples until the row's number is reached; with 5 these are g1 to g4 after
                // b1.
                while (track.samples.size() < generatedSamples)
                    track.samples << sampleOf(QStringLiteral("g%1").arg(track.samples.size()), V3Stem::bass, {});
            }
            co_return response;
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(api); });
        Rig rig;
        auto state = std::make_shared<V3ProjectState>(project, false);
        auto model = openLoaded(state, rig);
        model->createSong();
        QTRY_VERIFY(model->shouldNavigateToProjectEdit());
        QVERIFY(!model->isLoading());
        // When every track has enough candidates, the editor opens without a request.
        QCOMPARE(requests, sent ? 1 : 0);
        const V3Track &bass = trackById(state->project(), QStringLiteral("t-bass"));
        // The user's own volume, 0, has outlasted the 0.1 of the answer.
        QCOMPARE(bass.volume, 0.0);
        // The tempo, in contrast, is taken from the answer: 97 when it was sent, and the local 120
        // when not.
        QCOMPARE(state->project().bpm, sent ? 97 : 120);
        if (generatedSamples >= 2) {
            QCOMPARE(bass.samples.size(), generatedSamples);
        } else if (sent) {
            // The local sample stays.
            QCOMPARE(bass.samples.size(), 1);
            QCOMPARE(bass.samples.first().paths, QStringList{QStringLiteral("b.wav")});
        }
        // Going to the editor suspends the engine just as a direct hand-over does.
        QCOMPARE(state->activeAudioEngine(), V3ProjectState::ActiveAudioEngine::sampleSelectionSuspended);
    }

    void aFailedSongGenerationStays()
    {
        V3APIClient api = V3APIClient::unimplemented();
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the error comes out through the task and not from the call.
        api.updateProject = [](V3ProjectUpdateRequest) -> QCoro::Task<V3ProjectResponse> {
            throw std::runtime_error("offline");
            co_return V3ProjectResponse{};
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3APIClient>(api); });
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), false), rig);
        model->createSong();
        QTRY_VERIFY(!model->isLoading());
        QTRY_COMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().text, SampleSelectionViewModel::generateFailedText());
        // The user stays on this screen, with the project as it was, and can try again.
        QVERIFY(!model->shouldNavigateToProjectEdit());
    }

    // --- saving (the service's own answers are in the live test) ---

    void editsMadeDuringASaveStayUnsaved()
    {
        Gate answer;
        V3Project sent;
        V3APIClient api = V3APIClient::unimplemented();
        api.saveProject = [&](V3Project project) -> QCoro::Task<V3PersistedProjectResponse> {
            // Keeps the request, both to compare it and to know when it has left.
            sent = project;
            co_await answer.wait();
            // Answers with the project as it was sent, which by then is older than the one in the
            // model.
            co_return V3PersistedProjectResponse{project, QStringLiteral("r1"), std::nullopt, std::nullopt,
                                                 QStringLiteral("e1")};
        };
        const std::shared_ptr<LocalStore> store = LocalStore::inMemory();
        auto scope = Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(api);
            d.set<LocalStore>(store);
        });
        Rig rig;
        auto state = std::make_shared<V3ProjectState>(threeTrackProject(), true);
        auto model = openLoaded(state, rig);
        model->confirmSave();
        QVERIFY(model->isSaving());
        // Waits until the project has been sent; an edit made before that would be part of the
        // save and would prove nothing.
        QTRY_VERIFY(!sent.trackData.tracks.isEmpty());
        model->renameProject(QStringLiteral("Edited meanwhile")); // while the request is out
        answer.release();
        QTRY_VERIFY(!model->isSaving());
        QCOMPARE(model->selectedProject().name, QStringLiteral("Edited meanwhile"));
        // Persisted and unsaved at the same time: the save went well, but the new name is not in
        // it.
        QVERIFY(model->hasUnsavedChanges());
        QVERIFY(model->isPersistedProject());
        // The snapshot is what the service has, the old name, so the later edit is still
        // recognised as a difference.
        QCOMPARE(model->lastSavedProjectSnapshot()->name, QStringLiteral("Loop"));
        QCOMPARE(state->remoteId(), std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(notices::all().first().text, SampleSelectionViewModel::savedText());
    }

    // --- stem download and drag-out charges ---

    void stemDownload_data()
    {
        QTest::addColumn<int>("answer"); // 0 recorded, 1 unavailable, 2 quota exceeded
        QTest::newRow("recorded") << 0;
        QTest::newRow("unavailable: a failure, retried under the same key") << 1;
        QTest::newRow("quota exceeded") << 2;
    }

    void stemDownload()
    {
        QFETCH(int, answer);
        QTemporaryDir dir;
        int renders = 0;
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        // The drag-out files are rendered in the background and are not wanted here, so each
        // attempt fails.
        exporter.exportSingleTrackWAV = [](V3Project, QString) -> QCoro::Task<QUrl> {
            throw std::runtime_error("not in this test");
            co_return QUrl();
        };
        Gate render;
        // Open at first and closed after the load, so that the first download can be held while a
        // second one is asked for.
        render.release();
        exporter.exportSampleStems = [&](V3Project project, AudioExportFormat) -> QCoro::Task<V3StemsExportResult> {
            // Keeps the download running long enough to ask for it again.
            co_await render.wait();
            QFile file(dir.filePath(QStringLiteral("stems-%1.zip").arg(++renders)));
            file.open(QIODevice::WriteOnly);
            file.write("zip");
            V3StemsExportResult result;
            result.url = QUrl::fromLocalFile(file.fileName());
            // One key for each track that is charged. The project gives three, which is the number
            // of credits expected below.
            result.billableKeys = V3DownloadChargeKeys::trackKeys(project);
            result.billableSamples = int(result.billableKeys.size());
            co_return result;
        };
        QStringList keys;
        QList<qint64> credits;
        V3APIClient api = V3APIClient::unimplemented();
        api.getVorlDownloadUsage = []() -> QCoro::Task<V3VorlDownloadUsageResponse> {
            V3VorlDownloadUsageResponse usage;
            usage.downloadsRemaining = 10;
            co_return usage;
        };
        api.recordVorlDownload = [&](V3VorlDownloadKind, qint64 count,
                                     std::optional<QString> key) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            // Written down before a refusal is thrown, so that failed attempts are counted too.
            keys << key.value_or(QString());
            credits << count;
            // Fails just the first time, so that the retry at the end can succeed.
            if (answer == 1 && keys.size() == 1)
                throw V3APIError(V3APIError::Case::serverError);
            if (answer == 2)
                throw V3APIError::downloadQuotaExceeded(count, 1, std::nullopt);
            V3VorlDownloadUsageResponse usage;
            usage.downloadsRemaining = 7;
            co_return usage;
        };
        auto scope = Dependencies::override([&](Dependencies &d) {
            d.set<V3AudioExporter>(exporter);
            d.set<V3APIClient>(api);
        });
        Rig rig;
        auto model = openLoaded(std::make_shared<V3ProjectState>(threeTrackProject(), false), rig);
        render.isOpen = false;
        model->downloadStems(AudioExportFormat::wav);
        model->downloadStems(AudioExportFormat::wav); // while one runs: nothing
        render.release();
        QTRY_VERIFY(!model->isDownloading());
        QCOMPARE(renders, 1);
        // Offered first; charged only once the user has chosen where it goes.
        QVERIFY(model->downloadedFileURL());
        QVERIFY(credits.isEmpty());
        QCOMPARE(notices::count(), 0);
        // Kept now, because the model forgets the address once the file has been handed over or
        // dropped.
        const QString archive = model->downloadedFileURL()->toLocalFile();
        const auto save = [&](const QString &name) {
            // Runs the event loop until the task is done, so the result can be used like that of a
            // normal call.
            return QCoro::waitFor(model->saveDownloadedFile(QUrl::fromLocalFile(dir.filePath(name))));
        };
        const bool saved = save(QStringLiteral("mine.zip"));
        // Melody, bass and chords; the fill is not charged on its own.
        QCOMPARE(credits.first(), 3);
        QCOMPARE(saved, answer == 0);
        // The temporary archive goes in each case: moved or copied to its place when charged, and
        // removed when the charge was refused.
        QVERIFY(!QFile::exists(archive));
        if (answer == 0) {
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("mine.zip"))));
            QCOMPARE(notices::all().last().text, SampleSelectionViewModel::downloadSucceededText());
            // The same samples again: not charged twice.
            model->downloadStems(AudioExportFormat::m4a);
            QTRY_VERIFY(!model->isDownloading());
            // A failed copy is said, with its reason.
            QVERIFY(!save(QStringLiteral("no/such/dir.zip")));
            // Still the one charge, although another format was rendered and the copy failed: what
            // is paid for is the samples and not the file.
            QCOMPARE(keys.size(), 1);
            QCOMPARE(notices::all().last().style, Notice::Style::error);
            QCOMPARE(notices::all().last().text,
                     QStringLiteral("The file could not be saved. The chosen folder does not exist."));
        } else {
            // Nothing handed over, the archive gone.
            QVERIFY(!model->downloadedFileURL());
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("mine.zip"))));
            QCOMPARE(notices::all().last().text, answer == 1 ? SampleSelectionViewModel::downloadFailedText()
                                                             : SampleSelectionViewModel::downloadQuotaText());
        }
        // The refused charge may have been recorded without the answer having arrived. The same
        // key lets the service recognise it, so the retry is not counted as a second download.
        if (answer == 1) {
            const QString firstKey = keys.first();
            model->downloadStems(AudioExportFormat::wav);
            QTRY_VERIFY(model->downloadedFileURL());
            QVERIFY(save(QStringLiteral("mine.zip")));
            QCOMPARE(keys.last(), firstKey);
        }
    }

    // --- tutorial ---

    void tutorial_data()
    {
        QTest::addColumn<bool>("withTracks");
        QTest::addColumn<QList<int>>("steps"); // the steps it goes through, in order
        using S = SampleSelectionTutorialStep;
        QTest::newRow("with tracks") << true << QList<int>{int(S::replaceSwipe),      int(S::deleteSwipe), int(S::add),
                                                           int(S::effectsAndSamples), int(S::bpm),         int(S::key),
                                                           int(S::songEditor)};
        // Nothing to swipe on: adding, then the header's steps.
        QTest::newRow("without tracks") << false
                                        << QList<int>{int(S::add), int(S::bpm), int(S::key), int(S::songEditor)};
    }

    // Goes through the tutorial twice on one model, first to the end and then broken off, with the
    // prompt before it.
    void tutorial()
    {
        QFETCH(bool, withTracks);
        QFETCH(QList<int>, steps);
        V3Project project = threeTrackProject();
        // Without tracks there is nothing to swipe or to open, so the tips begin with adding.
        if (!withTracks)
            project.trackData.tracks.clear();
        Rig rig;
        Gate gate;
        rig.fetchGate = &gate;
        auto model = makeModel(std::make_shared<V3ProjectState>(project, false), rig);
        QVERIFY(model->isFirstOpen());
        model->promptFirstOpenTutorialIfNeeded();
        model->promptFirstOpenTutorialIfNeeded();
        QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::firstOpenTutorialPrompt);
        // Watches from here on, after the prompt is up: asking a third time must not even announce
        // it again.
        QSignalSpy alerts(model.get(), &SampleSelectionViewModel::alertStateChanged);
        model->promptFirstOpenTutorialIfNeeded();
        QCOMPARE(alerts.count(), 0);
        const QUuid session = model->tutorialSessionID();
        model->startTutorial();
        // A new session id marks a new run of the tips.
        QVERIFY(model->tutorialSessionID() != session);
        QList<int> seen;
        while (model->currentTutorialStep()) {
            seen << int(*model->currentTutorialStep());
            // Moves on by the action the tip's button sends, and so covers the handling of the
            // action as well as the order.
            model->handleTutorialTipAction(SampleSelectionViewModel::tutorialAdvanceAction);
        }
        QCOMPARE(seen, steps);
        // One event for the full run. The tutorial was started directly and not from the prompt,
        // so no beginning is recorded.
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(std::get<AnalyticsEvent::TutorialComplete>(m_events.last().value).outcome,
                 AnalyticsEvent::TutorialOutcome::completed);
        // Ending it from the tip's dismiss: asked first, then skipped.
        model->startTutorial();
        model->handleTutorialTipAction(QStringLiteral("something else"));
        // An action that is not known neither moves the tutorial on nor ends it.
        QVERIFY(model->currentTutorialStep());
        model->handleTutorialTipAction(SampleSelectionViewModel::tutorialDismissAction);
        // Dismissing a tip just asks; the tutorial ends, and counts as skipped, once that question
        // is answered.
        QCOMPARE(model->alertState()->kind, SampleSelectionAlertState::Kind::tutorialEndConfirmation);
        model->endTutorialFromAlert();
        QVERIFY(!model->currentTutorialStep());
        QVERIFY(!model->alertState());
        QCOMPARE(std::get<AnalyticsEvent::TutorialComplete>(m_events.last().value).outcome,
                 AnalyticsEvent::TutorialOutcome::skipped);
    }
};

QTEST_GUILESS_MAIN(SampleSelectionViewModelTest)
#include "tst_SampleSelectionViewModel.moc"
