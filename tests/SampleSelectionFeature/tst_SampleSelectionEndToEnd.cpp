// First: the engine layer's step sequencer has a member named like Qt's emit keyword.
#include "AudioSequencer/AudioSequencer.h"

#include "../AudioPlayerServiceLive/PlaybackTestSupport.h"

#include "AudioGraph/AudioFile.h"
#include "AudioGraph/CompletionDispatcher.h"
#include "AudioGraph/EffectStage.h"
#include "AudioGraph/FilePlayer.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Client/FileClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace PlaybackTest;

// A project composed by the development service, opened on the real preview
// sequencer (offline engine): its samples come over HTTP, every track gets a
// slot, and the output plays them.
class SampleSelectionEndToEndTest : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    std::optional<V3APIClient> m_client;

private slots:
    void initTestCase()
    {
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // The default live configuration: the started service is the development environment's.
        m_client = V3APIClientLive::makeLiveV3APIClient();
        QVERIFY(m_service.signIn(*m_client));
    }
    void cleanupTestCase() { m_service.stop(); }

    void openedProjectPlaysItsTracks()
    {
        const V3ProjectResponse created =
            testing::runTask((*m_client).createProject({std::nullopt, std::nullopt, std::nullopt}));
        const V3Project project = created.project;
        QVERIFY(project.analyticsTrackCount() > 0);

        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        defaults.hasOpenedSampleSelection = [] { return true; };
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [](const AnalyticsEvent &) {};
        QTemporaryDir files;
        auto scope = Dependencies::override([&](Dependencies &d) {
            d.set<FileClient>(
                FileClient::live(files.filePath(QStringLiteral("tmp")), files.filePath(QStringLiteral("docs"))));
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
            d.set<V3APIClient>(*m_client);
            d.set<V3AudioExporter>(V3AudioExporter::live());
        });

        QTemporaryDir cache;
        TrackAudioFileFetcher fetcher(cache.path());
        auto clock = std::make_shared<RenderClock>();
        AudioSequencer *engineSequencer = nullptr;
        SampleSelectionAudio audio = SampleSelectionAudio::live();
        audio.fetchProjectFiles = [&](V3Project p, CancellationToken token) {
            return fetcher.fetchAudioFiles(std::move(p), std::move(token));
        };
        audio.fetchFiles = [&](QStringList paths, CancellationToken token) {
            return fetcher.fetchAudioFiles(std::move(paths), std::move(token));
        };
        audio.makeSequencer = [&](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.engine.device = DeviceKind::Null;
            options.engine.clock = clock;
            options.manualRendering = true;
            auto sequencer = std::make_shared<AudioSequencer>(bpm, std::move(key), options);
            engineSequencer = sequencer.get();
            return sequencer;
        };

        SampleSelectionViewModel model(std::make_shared<V3ProjectState>(project, true), {}, {}, std::nullopt, {},
                                       audio);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), 60000);
        QVERIFY(engineSequencer);
        QCOMPARE(model.trackIndexMapping().size(), model.tracks().size());
        for (const V3Track &track : model.tracks()) {
            const V3Sample &sample = track.samples.first();
            const QString path = sample.paths.size() >= 2 ? sample.paths.at(1) : sample.paths.first();
            QVERIFY2(model.files(), "no files");
            // Drums take their tempo version; every track's file is on disk.
            bool found = false;
            for (auto it = model.files()->constBegin(); it != model.files()->constEnd(); ++it)
                found =
                    found
                    || (QFile::exists(it.value().toLocalFile()) && (it.key() == path || track.stem == V3Stem::drums));
            QVERIFY2(found, qPrintable(path));
        }

        auto capture = std::make_shared<PCMBuffer>(2, int64_t(kSampleRate * 6));
        PCMBuffer chunk{2, kMaxFrames};
        const auto render = [&](double seconds) {
            const int64_t until = capture->frameLength() + int64_t(seconds * kSampleRate);
            while (capture->frameLength() < until) {
                pullInto(engineSequencer->engine(), 441, chunk, *capture, *clock);
                CompletionDispatcher::shared().flush();
                QCoreApplication::processEvents();
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT(model.isPlaying(), 5000);
        render(3.0);
        QVERIFY2(AudioTest::rms(*capture, 0, int64_t(kSampleRate), capture->frameLength()) > 0.001,
                 "the opened project is silent");
        // The progress moves with the render position.
        QTRY_VERIFY(model.playbackProgress() > 0);

        // Each track alone: the output holds its sample's audio.
        for (auto slot = model.trackIndexMapping().constBegin(); slot != model.trackIndexMapping().constEnd(); ++slot) {
            const QList<V3Track> tracks = model.tracks();
            const auto found =
                std::find_if(tracks.cbegin(), tracks.cend(), [&](const V3Track &t) { return t.id == slot.key(); });
            QVERIFY(found != tracks.cend());
            const V3Track track = *found;
            QMap<QString, QUrl> files = *model.files();
            const auto resolved = testing::runTask(
                model.audioResolver().resolve(track.samples.first(), model.selectedProject().bpm, files));
            QVERIFY(resolved);
            // What a user hears of the file. The track carries no effect, and at no effect the
            // chain's high and low cut stay in play at their open ends (20 kHz, 12 Hz): they move
            // a kick's low end ahead by up to a millisecond and take the top off hi-hats, so a drum
            // loop matches its file only through them.
            const QMap<EffectSelectionType, double> amounts = model.currentEffectValues(track.id);
            QVERIFY(std::all_of(amounts.cbegin(), amounts.cend(), [](double amount) { return amount == 0; }));
            auto file = std::make_shared<AudioGraph::FilePlayer>();
            file->load(decodeAudioFile(resolved->url.toLocalFile().toStdString()));
            file->playFile();
            auto highCut = std::make_shared<AudioGraph::EffectStage>(AudioGraph::EffectKind::LowPassFilter, file);
            highCut->setParameter("cutoffFrequency", 20000);
            auto lowCut = std::make_shared<AudioGraph::EffectStage>(AudioGraph::EffectKind::HighPassFilter, highCut);
            lowCut->setParameter("cutoffFrequency", 12);
            const auto reference = AudioTest::renderOffline(lowCut, file->buffer()->frameLength());
            for (int other : model.trackIndexMapping())
                testing::runTask(engineSequencer->setTrackVolume(other, other == slot.value() ? 1.0 : 0.0));
            testing::runTask(engineSequencer->stop());
            testing::runTask(engineSequencer->startPlayback());
            capture->setFrameLength(0);
            render(4.0);
            // One steady copy of it: early in the pass and later on.
            for (const double at : {0.25, 2.5}) {
                const int64_t from = int64_t(at * kSampleRate);
                const double match = correlation(*capture, from, *reference, from, int64_t(kSampleRate), 2048);
                QVERIFY2(match > 0.99,
                         qPrintable(QStringLiteral("%1 at %2 s: correlation %3").arg(track.id).arg(at).arg(match)));
            }
        }

        // The drag-out file of each track is the single-track export of it.
        QTRY_COMPARE_WITH_TIMEOUT(model.exportReadyURLs().size(), model.tracks().size(), 30000);
        const QString trackId = model.tracks().first().id;
        const auto dragged = decodeAudioFile(model.exportReadyURLs().value(trackId).toLocalFile().toStdString());
        const QUrl direct =
            testing::runTask(V3AudioExporter::live().exportSingleTrackWAV(model.selectedProject(), trackId));
        const auto exported = decodeAudioFile(direct.toLocalFile().toStdString());
        QCOMPARE(dragged->frameLength(), exported->frameLength());
        QVERIFY(AudioTest::rms(*dragged) > 0.001);
        QVERIFY(correlation(*dragged, 0, *exported, 0, std::min<int64_t>(dragged->frameLength(), kSampleRate * 4), 0)
                > 0.999);

        model.togglePlayback(true);
        QTRY_VERIFY(!model.isPlaying());
        testing::runTask(model.cleanup());
        QVERIFY(!model.audioSequencer());
    }
};

QTEST_GUILESS_MAIN(SampleSelectionEndToEndTest)
#include "tst_SampleSelectionEndToEnd.moc"
