#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"

#include "AudioSequencer/AudioSequencer.h"
#include "tests/support/Notices.h"

#include "../AudioGraph/AudioTestSupport.h"
#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The preview audio over the real sequencer on the null output, with sample files written to a
// temporary folder; a path the folder lacks fetches nothing.
class TestSampleSelectionPreviewAudio : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<AnalyticsEvent> m_events;
    int m_listeners = 0;
    std::function<void()> m_interrupt;

    SampleSelectionAudio audio()
    {
        SampleSelectionAudio audio;
        audio.fetchProjectFiles = [](V3Project, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            co_return {};
        };
        audio.fetchFiles = [this](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            QMap<QString, QUrl> found;
            for (const QString &path : paths)
                if (QFile::exists(m_dir.filePath(path)))
                    found.insert(path, QUrl::fromLocalFile(m_dir.filePath(path)));
            co_return found;
        };
        audio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.engine.device = AudioGraph::DeviceKind::Null;
            return std::make_shared<AudioSequencer>(bpm, std::move(key), options);
        };
        audio.addSessionListener = [this](AudioSessionListenerCallbacks callbacks) {
            ++m_listeners;
            m_interrupt = callbacks.onInterruptionBegan;
            return AudioSessionListenerToken{QUuid::createUuid()};
        };
        audio.removeSessionListener = [this](AudioSessionListenerToken) {
            --m_listeners;
            m_interrupt = {};
        };
        return audio;
    }

    std::unique_ptr<SampleSelectionPreviewAudio> makeAudio()
    {
        AnalyticsClient analytics;
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        auto preview = std::make_unique<SampleSelectionPreviewAudio>(audio(), analytics);
        preview->makeSequencer(120, ScaleKey::fromName("C"), [] {});
        return preview;
    }

    V3Sample sample(const QString &id, bool withFile)
    {
        const QString path = id + QStringLiteral(".wav");
        if (withFile)
            AudioTest::writeWav(m_dir.filePath(path), *AudioTest::sine(440, 1.0, 0.3f));
        V3Sample sample;
        sample.id = id;
        sample.stemId = V3Stem::melody;
        sample.paths = {path};
        sample.originalBpm = 120;
        return sample;
    }

private slots:
    void initTestCase() { notices::record(); }

    void init()
    {
        m_events.clear();
        notices::clear();
    }

    // A later audition supersedes an earlier one: the slot counts as holding only the later
    // sample, once it loaded; another audition slot holds none.
    void aLaterAuditionSupersedesAnEarlierOne()
    {
        const auto preview = makeAudio();
        preview->setPreviewSlotIndex(3);
        const V3Sample first = sample(QStringLiteral("first"), true);
        const V3Sample second = sample(QStringLiteral("second"), true);
        preview->setLoadingSampleId(first.id);
        preview->audition(first, 120);
        preview->setLoadingSampleId(second.id);
        preview->audition(second, 120);
        QTRY_VERIFY(!preview->loadingSampleId());
        QTRY_VERIFY(preview->playsInPreviewSlot(3, second.id));
        QVERIFY(!preview->playsInPreviewSlot(3, first.id));
        QVERIFY(preview->isPreviewing(second));
        const QList<AnalyticsEvent> previewed{
            AnalyticsEvent::SamplePreviewed{V3Stem::melody, AnalyticsEvent::Editor::loop}};
        QCOMPARE(m_events, previewed);
        QVERIFY(preview->files()->contains(second.paths.first()));
        preview->setPreviewSlotIndex(4);
        QVERIFY(!preview->playsInPreviewSlot(4, second.id));
    }

    // No file: the user is told, nothing is marked as playing and the slot is emptied.
    void aSampleWithoutAFileIsNotMarkedAsPlaying()
    {
        const auto preview = makeAudio();
        preview->setPreviewSlotIndex(2);
        const V3Sample missing = sample(QStringLiteral("missing"), false);
        preview->setLoadingSampleId(missing.id);
        preview->audition(missing, 120);
        QTRY_VERIFY(!preview->previewSample());
        QVERIFY(!preview->loadingSampleId());
        QVERIFY(!preview->playsInPreviewSlot(2, missing.id));
        QCOMPARE(notices::all().size(), 1);
        QCOMPARE(notices::all().first().style, Notice::Style::error);
        QVERIFY(m_events.isEmpty());
    }

    // Stopping empties the audition slot; the first free slot becomes the audition slot, one
    // a track plays in never does.
    void stoppingFreesTheSlotAndPicksTheFirstFree()
    {
        const auto preview = makeAudio();
        const std::shared_ptr<AudioSequencing> sequencer = preview->sequencer();
        const V3Sample track = sample(QStringLiteral("track"), true);
        V3Track row;
        row.id = QStringLiteral("t");
        row.stem = V3Stem::melody;
        row.samples = {track};
        const int used = testing::runTask(
            sequencer->loadTrackIntoFreeSlot(row, QUrl::fromLocalFile(m_dir.filePath(track.paths.first())),
                                             std::nullopt, V3Stem::melody, std::nullopt, 120));
        preview->setTrackSlot(row.id, used);
        QVERIFY(preview->isSlotTaken(used));
        preview->setPreviewSlotIndex(5);
        preview->audition(sample(QStringLiteral("heard"), true), 120);
        QTRY_VERIFY(preview->playsInPreviewSlot(5, QStringLiteral("heard")));
        preview->stopAudition();
        QVERIFY(!preview->previewSample());
        QTRY_VERIFY(preview->previewSlotIndex().has_value());
        QVERIFY(*preview->previewSlotIndex() != used);
        QVERIFY(!preview->playsInPreviewSlot(*preview->previewSlotIndex(), QStringLiteral("heard")));
    }

    // The session's notices reach the owner while the sequencer is this part's, and stop once
    // it is handed back.
    void theSessionListenerFollowsTheSequencer()
    {
        const auto preview = std::make_unique<SampleSelectionPreviewAudio>(audio(), AnalyticsClient{});
        int interruptions = 0;
        preview->makeSequencer(120, ScaleKey::fromName("C"), [&] { ++interruptions; });
        QCOMPARE(m_listeners, 1);
        QVERIFY(preview->hasSessionListener());
        m_interrupt();
        QTRY_COMPARE(interruptions, 1);
        QSignalSpy changed(preview.get(), &SampleSelectionPreviewAudio::sequencerChanged);
        const std::shared_ptr<AudioSequencing> taken = preview->takeSequencer();
        QVERIFY(taken);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!preview->sequencer());
        QCOMPARE(m_listeners, 0);
        QVERIFY(!preview->hasSessionListener());
        testing::runTask(taken->cleanup());
    }
};

QTEST_GUILESS_MAIN(TestSampleSelectionPreviewAudio)
#include "tst_SampleSelectionPreviewAudio.moc"
