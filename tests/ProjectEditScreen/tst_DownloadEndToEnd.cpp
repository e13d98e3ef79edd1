// The download sheet's model on the real exporter against the real development
// service: a composed project is rendered, charged and saved through the save
// step, and the saved file is read back.

#include "AudioGraph/AudioFile.h"
#include "Core/Audio/AudioCacheCheck.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "tests/support/Notices.h"
#include "Core/Environment/Localized.h"
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"
#include "tests/support/RunTask.h"
#include "tests/support/Waits.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Drives the sheet's model through whole downloads and checks three things afterwards: the
// service's usage count, the file in the chosen folder, and that the exporter's working folder is
// empty again. A test composes a project of its own, wraps it in a shared state, starts a download
// on a model over it and lets the event loop run until the model is idle. The usage count and the
// list of proposed names grow from test to test, so tests compare them with values taken at their
// start. The client and file client must be in the dependency scope before the exporter is made.
const QString downloadsPath = QStringLiteral("/api/internal/v3/mobile/downloads");
}

// The slots share one signed-in account, so a charge made by one test is still counted in the
// next.
class TestDownloadEndToEnd : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    std::optional<V3APIClient> m_client;
    // Optional so that cleanupTestCase can end the overrides at a chosen moment, before the
    // service stops.
    std::optional<Dependencies::Scope> m_scope;
    // The folder the exporter works in. The next one plays the user's folder; keeping them apart
    // lets a test tell a saved file from a leftover.
    QTemporaryDir m_exports;
    QTemporaryDir m_chosen;
    // One entry for each time the chooser is asked, in order. It is not cleared between tests.
    QStringList m_proposedNames;

    // Asks the service itself and not the model, so the model's own idea of the charge is not
    // taken on trust. It throws because Qt Test's macros cannot leave a function that returns a
    // value.
    V3VorlDownloadUsageResponse usage()
    {
        std::optional<V3VorlDownloadUsageResponse> u;
        if (!outcomeOf(m_client->getVorlDownloadUsage(), &u).succeeded)
            throw std::runtime_error("no usage");
        return *u;
    }

    V3Project composedProject(const QString &name)
    {
        std::optional<V3TagsResponse> tags;
        if (!outcomeOf(m_client->getTags(), &tags).succeeded)
            throw std::runtime_error("no tags");
        std::optional<V3ProjectResponse> created;
        if (!outcomeOf(m_client->createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}),
                       &created)
                 .succeeded)
            throw std::runtime_error("no project");
        V3Project project = created->project;
        // Changes the local copy alone; nothing is sent to the service here.
        project.name = name;
        return project;
    }

    // The test's file chooser: the proposed name, in the test's folder.
    std::unique_ptr<V3DownloadViewModel> model(const std::shared_ptr<V3ProjectState> &state)
    {
        // Two models made over one state share its record of charges, which is how a test plays
        // closing and reopening the sheet.
        return std::make_unique<V3DownloadViewModel>(state->project(), state,
                                                     [this](QString proposed) -> QCoro::Task<std::optional<QUrl>> {
                                                         m_proposedNames.append(proposed);
                                                         co_return QUrl::fromLocalFile(m_chosen.filePath(proposed));
                                                     });
    }

    // Runs the event loop until no download is active. It would return at once if none had begun,
    // so it is called straight after a download is started.
    static void settle(V3DownloadViewModel &m)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m.activeDownload().isNone(), testing::renderWaitMs);
    }

    QStringList exportsLeft() const
    {
        QStringList left;
        // Folders too: an export's own folder goes with its file.
        QDirIterator it(m_exports.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        return left;
    }

private slots:
    void initTestCase()
    {
        Localization::setResolver([] { return false; });
        const auto failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = V3APIClientLive::makeLiveV3APIClient();
        QVERIFY(m_service.signIn(*m_client));
        // The remaining analytics calls stay unimplemented; tracking is replaced by a function
        // that drops the event.
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [](const AnalyticsEvent &) {};
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(*m_client);
            d.set<AnalyticsClient>(analytics);
            d.set<FileClient>(FileClient::live(m_exports.path(), m_exports.path()));
        }));
        // The exporter's session reads the file client when it is made.
        Dependencies::current().set<V3AudioExporter>(V3AudioExporter::live());
        AudioCacheCheck::install(); // as the program does at start
    }

    // Room for every download of a test.
    void init() { QCOMPARE(m_service.control("POST", "limits", {{"downloads_per_period", 1000}}), 200); }

    void cleanupTestCase()
    {
        // The overrides hold clients of the service, so they go before it is stopped.
        m_scope.reset();
        m_service.stop();
    }

    // The full mix: a 16-bit stereo 44.1 kHz WAV of the song's length, charged 2 once; a
    // repeat while the project is open is not charged again. The proposed name is the
    // exporter's, with nothing of a path in it.
    void fullMixIsRenderedChargedOnceAndSaved()
    {
        // The name tries to climb out of the folder and has a colon and slashes in it, which the
        // checks on the proposed name rely on.
        auto state = std::make_shared<V3ProjectState>(composedProject(QStringLiteral("../../etc/Night: Drive")), false);
        const qint64 usedBefore = usage().downloadsUsed;
        auto m = model(state);
        m->loadUsage();
        QTRY_VERIFY_WITH_TIMEOUT(m->usage().has_value(), 10000);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // An absolute count: it holds because slots run in the order they are declared and this
        // test is the first. A download in a test placed before it would break this line.
        QCOMPARE(m_proposedNames.size(), 1);
        const QString name = m_proposedNames[0];
        QVERIFY2(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QStringLiteral("..")),
                 qPrintable(name));
        QVERIFY(name.endsWith(QStringLiteral(".wav")));
        QCOMPARE(m->savedFileURL(), QUrl::fromLocalFile(m_chosen.filePath(name)));

        const exporttest::ReadFile file = exporttest::readFile(m_chosen.filePath(name));
        QVERIFY(file.ok);
        // In libsndfile's format value the container and the sample encoding are separate bits, so
        // both are compared at once.
        QCOMPARE(file.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        QCOMPARE(file.channels, 2);
        QCOMPARE(file.rate, 44100);
        const V3Project &project = state->project();
        // The longest track decides the length of the song.
        qint64 blocks = 0;
        for (const auto &entries : *project.composition)
            blocks = std::max<qint64>(blocks, entries.size());
        // A block lasts 960 / bpm seconds, 8 s at 120 bpm. Ten blocks at that tempo must then give
        // between 79.99 and 88.01 s, the upper end leaving room for one more block.
        const double blockSeconds = 960.0 / double(project.bpm);
        const double seconds = double(file.frames) / 44100.0;
        // The song's blocks, and at most the outro's tail beyond them.
        QVERIFY2(seconds >= blocks * blockSeconds - 0.01 && seconds <= (blocks + 1) * blockSeconds + 0.01,
                 qPrintable(QStringLiteral("%1 s for %2 blocks").arg(seconds).arg(blocks)));
        // Rules out a file of the right shape and length that is silent.
        QVERIFY(file.rms(0, file.frames) > 0.001);
        QCOMPARE(usage().downloadsUsed, usedBefore + 2);

        // A new model and another format over the same state: neither may cause a second charge,
        // because the charges are recorded with the state.
        auto again = model(state);
        again->downloadFullMix(AudioExportFormat::m4a);
        settle(*again);
        QCOMPARE(usage().downloadsUsed, usedBefore + 2);
        QCOMPARE(m_proposedNames.size(), 2);
        QVERIFY(QFile::exists(m_chosen.filePath(m_proposedNames[1])));
        QVERIFY2(exportsLeft().isEmpty(), qPrintable(exportsLeft().join(", ")));
    }

    void stemsAreChargedPerSampleAndSavedAsAnArchive()
    {
        auto state = std::make_shared<V3ProjectState>(composedProject(QStringLiteral("Stems")), false);
        const qint64 usedBefore = usage().downloadsUsed;
        const int offeredBefore = int(m_proposedNames.size());
        auto m = model(state);
        m->downloadStems(AudioExportFormat::wav);
        settle(*m);
        QCOMPARE(m_proposedNames.size(), offeredBefore + 1);
        QFile zip(m_chosen.filePath(m_proposedNames.last()));
        QVERIFY(zip.open(QIODevice::ReadOnly));
        // A ZIP archive starts with the letters PK.
        QCOMPARE(zip.read(2), QByteArray("PK"));
        const qint64 charged = usage().downloadsUsed - usedBefore;
        // Compares the service's count with the state's own record. If usage goes from 5 to 8,
        // three keys must have been recorded.
        QCOMPARE(charged, qint64(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::stems).size()));
        QVERIFY(charged >= 1);
        m->downloadStems(AudioExportFormat::m4a);
        settle(*m);
        // The difference is still taken from the first reading, so it stays the same if the second
        // format is free.
        QCOMPARE(usage().downloadsUsed - usedBefore, charged);
        QVERIFY(exportsLeft().isEmpty());
    }

    // The service failing to record: the user gets no file and no success; the export is
    // kept and recorded once, under the same key, when the service answers again.
    void unrecordedDownloadIsRetriedWithTheSameKey()
    {
        auto state = std::make_shared<V3ProjectState>(composedProject(QStringLiteral("Retry")), false);
        const qint64 usedBefore = usage().downloadsUsed;
        const int offeredBefore = int(m_proposedNames.size());
        // The fault meets only POST requests to the downloads path, so reading the usage still
        // works. It is not removed by hand: its three uses must be spent by the time the second
        // download is recorded.
        QVERIFY(m_service.control("POST", "faults",
                                  {{"method", "POST"}, {"path", downloadsPath}, {"status", 503}, {"count", 3}})
                == 200);
        // Earlier tests may have left a success notice, which the loop below would take for one of
        // this download.
        notices::clear();
        auto m = model(state);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // The place is chosen first; the charge that gets no answer writes nothing there.
        QCOMPARE(m_proposedNames.size(), offeredBefore + 1);
        QVERIFY(!QFile::exists(m_chosen.filePath(m_proposedNames.last())));
        QCOMPARE(usage().downloadsUsed, usedBefore);
        // The finished export waits here for the next attempt, which is why the working folder is
        // not checked until the second download is through.
        QVERIFY(m->retainedExportURL().has_value());
        for (const Notice &toast : notices::all())
            QVERIFY(toast.style != Notice::Style::success);

        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        QCOMPARE(m_proposedNames.size(), offeredBefore + 2);
        QVERIFY(QFile::exists(m_chosen.filePath(m_proposedNames.last())));
        // Two credits over both attempts show that the failed one was not charged later as well.
        QCOMPARE(usage().downloadsUsed, usedBefore + 2);
        QVERIFY(exportsLeft().isEmpty());
    }

    // A cached sample replaced by noise from outside is fetched again before
    // the render; one that the service too serves damaged fails the export visibly.
    void damagedCachedFileIsFetchedAgain_data()
    {
        QTest::addColumn<bool>("damagedOnTheService");
        QTest::newRow("damaged in the cache") << false;
        QTest::newRow("damaged on the service too") << true;
    }
    void damagedCachedFileIsFetchedAgain()
    {
        QFETCH(bool, damagedOnTheService);
        auto state = std::make_shared<V3ProjectState>(composedProject(QStringLiteral("Damaged")), false);
        const QStringList urls = TrackAudioFileFetcher::compositionAudioURLs(state->project());
        QVERIFY(!urls.isEmpty());
        // Fills the shared fetcher's cache beforehand, so there is a local file to damage before
        // the export looks for it.
        const QMap<QString, QUrl> cached =
            runTask(TrackAudioFileFetcher::shared().fetchCompositionAudioFiles(state->project()));
        // Equal sizes mean that no address failed to arrive.
        QCOMPARE(cached.size(), urls.size());
        const QString file = cached.value(urls.first()).toLocalFile();
        // Letters from a to z alone, so the same bytes can go through the JSON text of the fault
        // below without being changed.
        QByteArray noise(2048, '\0');
        for (char &c : noise)
            c = char('a' + QRandomGenerator::global()->bounded(26));
        {
            // The inner block closes the file, and so writes it out, before the download can read
            // it.
            QFile damaged(file);
            QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(damaged.write(noise), noise.size());
        }
        // The fault covers the path of the one damaged file; the project's other samples are
        // served as usual.
        if (damagedOnTheService)
            QCOMPARE(m_service.control("POST", "faults",
                                       {{"method", "GET"},
                                        {"path", QUrl(urls.first()).path()},
                                        {"body", QString::fromLatin1(noise)},
                                        {"count", 5}}),
                     200);
        notices::clear();
        const int offeredBefore = int(m_proposedNames.size());
        auto m = model(state);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // Removed before the checks, since a failed check leaves the test at once and the fault
        // would stay for the next one.
        QCOMPARE(m_service.control("DELETE", "faults"), 200);
        if (damagedOnTheService) {
            // The samples are needed for the render, so the export fails before the user is asked
            // for a place.
            QCOMPARE(m_proposedNames.size(), offeredBefore);
            QVERIFY(!notices::all().isEmpty());
            QCOMPARE(notices::all().last().style, Notice::Style::error);
            QVERIFY(!QFile::exists(file)); // nothing damaged is kept
        } else {
            QCOMPARE(m_proposedNames.size(), offeredBefore + 1);
            QVERIFY(QFile::exists(m_chosen.filePath(m_proposedNames.last())));
            // The cache path is the same as before, and now holds audio again in place of the
            // noise.
            QVERIFY(AudioGraph::decodeAudioFile(QFile::encodeName(file).toStdString())->frameLength() > 0);
            for (const Notice &toast : notices::all())
                QVERIFY(toast.style != Notice::Style::error);
        }
        QVERIFY(exportsLeft().isEmpty());
    }

    void quotaRefusedByTheServiceLeavesNoFile()
    {
        const qint64 used = usage().downloadsUsed;
        // Leaves room for one credit where a full mix costs two: with 10 used the limit is 11, and
        // the charge would need 12. The init slot raises the limit again before another test.
        QCOMPARE(m_service.control("POST", "limits", {{"downloads_per_period", used + 1}}), 200);
        auto state = std::make_shared<V3ProjectState>(composedProject(QStringLiteral("Quota")), false);
        notices::clear();
        const int offeredBefore = int(m_proposedNames.size());
        auto m = model(state);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // The refusal comes before the chooser is opened, so no name is proposed.
        QCOMPARE(m_proposedNames.size(), offeredBefore);
        QVERIFY(!notices::all().isEmpty());
        // The second argument is the one credit that was left.
        QCOMPARE(notices::all().last().text,
                 V3DownloadViewModel::quotaExceededText(V3DownloadViewModel::fullMixCredits, 1));
        QVERIFY(exportsLeft().isEmpty());
    }
};

QTEST_MAIN(TestDownloadEndToEnd)
#include "tst_DownloadEndToEnd.moc"
