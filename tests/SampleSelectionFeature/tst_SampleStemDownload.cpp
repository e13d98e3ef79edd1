/*
 * Runs a stem download from start to saved file, with a real project state and fakes for the
 * exporter and the usage service. start() checks the allowance, renders an archive through the
 * exporter and leaves it as downloadedFileURL(); only saveDownloadedFile() then charges for it,
 * while finishOffer() with no choice drops it. The fakes write numbered archives into one
 * temporary folder and note each charge key, so the tests can compare renders, charges, files and
 * notices. Since the work is done in coroutines, each test must let the event loop run before it
 * looks at the outcome.
 */
#include "SampleSelectionFeature/Download/SampleStemDownload.h"

#include "tests/support/Notices.h"
#include "V3APIClient/V3APIError.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Builds one drums track for each id, holding one sample: "a" gives track "t-a" with sample "a"
// and path "a.wav". Different id lists therefore give projects with different tracks.
V3Project projectWithSamples(const QStringList &sampleIds)
{
    V3Project project;
    for (const QString &id : sampleIds) {
        V3Sample sample;
        sample.id = id;
        sample.stemId = V3Stem::drums;
        sample.paths = {id + QStringLiteral(".wav")};
        V3Track track;
        track.id = QStringLiteral("t-") + id;
        track.stem = V3Stem::drums;
        track.samples = {sample};
        project.trackData.tracks << track;
    }
    return project;
}

} // namespace

// The download over a fake service and exporter: archives in a temporary folder, each record
// answered as the test says.
class TestSampleStemDownload : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the renders and numbers their archives: the first one writes stems-1.zip, which the
    // tests look for by name.
    int m_renders = 0;
    QStringList m_keys;
    // Called once the archive has been written and before the exporter finishes; when empty, the
    // render simply goes on.
    std::function<void()> m_duringRender;
    std::function<QCoro::Task<V3VorlDownloadUsageResponse>(qint64 credits)> m_record;
    std::optional<qint64> m_remaining;

    V3AudioExporter exporter()
    {
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        exporter.exportSampleStems = [this](V3Project project, AudioExportFormat) -> QCoro::Task<V3StemsExportResult> {
            QFile file(m_dir.filePath(QStringLiteral("stems-%1.zip").arg(++m_renders)));
            file.open(QIODevice::WriteOnly);
            file.write("zip");
            if (m_duringRender)
                m_duringRender();
            // Suspends the render so that the event loop runs while the download is still busy. A
            // cancel queued by m_duringRender gets its turn here, before any result is returned.
            co_await cancellableSleep(std::chrono::milliseconds(5), {});
            V3StemsExportResult result;
            result.url = QUrl::fromLocalFile(file.fileName());
            result.billableKeys = V3DownloadChargeKeys::trackKeys(project);
            result.billableSamples = int(result.billableKeys.size());
            co_return result;
        };
        return exporter;
    }

    V3APIClient api()
    {
        V3APIClient api = V3APIClient::unimplemented();
        api.getVorlDownloadUsage = [this]() -> QCoro::Task<V3VorlDownloadUsageResponse> {
            V3VorlDownloadUsageResponse usage;
            usage.downloadsRemaining = m_remaining;
            co_return usage;
        };
        api.recordVorlDownload = [this](V3VorlDownloadKind, qint64 credits,
                                        std::optional<QString> key) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            // Noted before the answer is made, so a charge that fails still leaves its key here. A
            // charge without a key is kept as an empty string.
            m_keys << key.value_or(QString());
            return m_record(credits);
        };
        return api;
    }

private slots:
    void initTestCase() { notices::record(); }

    // The temporary folder is shared by all tests while m_renders starts over, so each test writes
    // its first archive to stems-1.zip again. The default answers are 10 downloads left, and 10
    // minus the credits after a charge.
    void init()
    {
        notices::clear();
        m_renders = 0;
        m_keys.clear();
        m_duringRender = {};
        m_remaining = 10;
        m_record = [](qint64 credits) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            V3VorlDownloadUsageResponse usage;
            usage.downloadsRemaining = 10 - credits;
            co_return usage;
        };
    }

    // Too few downloads left, known before the render or learnt from the service: nothing
    // rendered, the allowance asked again next time.
    void aTooSmallAllowanceRendersNothing_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("known") << true;
        QTest::newRow("asked") << false;
    }
    void aTooSmallAllowanceRendersNothing()
    {
        QFETCH(bool, known);
        m_remaining = 1;
        auto state =
            std::make_shared<V3ProjectState>(projectWithSamples({QStringLiteral("a"), QStringLiteral("b")}), false);
        SampleStemDownload download(
            state, [state] { return state->project(); }, api(), exporter(), AnalyticsClient{});
        // Both rows have 1 download left for a project of two samples. The "known" row hands that
        // over beforehand; the other leaves it to getVorlDownloadUsage, which answers with
        // m_remaining.
        if (known) {
            V3VorlDownloadUsageResponse usage;
            usage.downloadsRemaining = 1;
            download.setUsage(usage);
        }
        download.start(AudioExportFormat::wav);
        QTRY_VERIFY(!download.isDownloading());
        QCOMPARE(m_renders, 0);
        QVERIFY(m_keys.isEmpty());
        QVERIFY(!download.usage());
        QCOMPARE(notices::all().last().text, SampleStemDownload::quotaText());
    }

    // An unanswered charge may have been counted: the same download goes under its key again,
    // a changed one under a key of its own. Each is charged once the user has chosen a place.
    void anUnansweredChargeKeepsItsKeyOnlyForTheSameSamples()
    {
        auto state = std::make_shared<V3ProjectState>(projectWithSamples({QStringLiteral("a")}), false);
        SampleStemDownload download(
            state, [state] { return state->project(); }, api(), exporter(), AnalyticsClient{});
        int saves = 0;
        // Gives false when no archive is on offer within 5 seconds, otherwise the result of the
        // save. The counter moves only when a place is chosen, so the three tries below go to
        // saved-1, saved-2 and saved-3.
        const auto downloadAndSave = [&] {
            download.start(AudioExportFormat::wav);
            if (!QTest::qWaitFor([&] { return !download.isDownloading(); }, 5000) || !download.downloadedFileURL())
                return false;
            const QUrl place = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("saved-%1.zip").arg(++saves)));
            return QCoro::waitFor(download.saveDownloadedFile(place));
        };
        // Holds the answering m_record from init(), to be put back for the third try.
        const auto unanswered = m_record;
        m_record = [](qint64) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            throw V3APIError(V3APIError::Case::serverError);
            // Never reached, but the co_return makes this lambda a coroutine. Without it the
            // exception would leave the call itself instead of being met where the task is
            // awaited.
            co_return V3VorlDownloadUsageResponse{};
        };
        QVERIFY(!downloadAndSave());
        QVERIFY(!download.downloadedFileURL());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("stems-1.zip"))));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("saved-1.zip"))));
        QCOMPARE(notices::all().last().text, SampleStemDownload::failedText());

        QVERIFY(!downloadAndSave());
        QCOMPARE(m_keys.size(), 2);
        QCOMPARE(m_keys[1], m_keys[0]);

        // The getter given to the download reads the state at each call, so the next start sees
        // both samples without a new SampleStemDownload.
        state->setProject(projectWithSamples({QStringLiteral("a"), QStringLiteral("b")}));
        m_record = unanswered;
        QVERIFY(downloadAndSave());
        QCOMPARE(m_keys.size(), 3);
        QVERIFY(m_keys[2] != m_keys[0]);
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("saved-3.zip"))));
        QCOMPARE(notices::all().last().text, SampleStemDownload::succeededText());
        // Charged now: the same samples are not charged again.
        QVERIFY(downloadAndSave());
        QCOMPARE(m_keys.size(), 3);
    }

    // Offered, then cancelled in the save dialog: nothing charged, nothing said, the archive gone.
    void aCancelInTheDialogChargesNothing()
    {
        auto state = std::make_shared<V3ProjectState>(projectWithSamples({QStringLiteral("a")}), false);
        SampleStemDownload download(
            state, [state] { return state->project(); }, api(), exporter(), AnalyticsClient{});
        download.start(AudioExportFormat::wav);
        QTRY_VERIFY(!download.isDownloading());
        QVERIFY(download.downloadedFileURL());
        // Copied now, because the URL is empty once the offer is finished and the file could no
        // longer be looked up.
        const QString archive = download.downloadedFileURL()->toLocalFile();
        QVERIFY(m_keys.isEmpty());
        download.finishOffer(SavePanel::Result{});
        QVERIFY(m_keys.isEmpty());
        QVERIFY(!download.downloadedFileURL());
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(notices::count(), 0);
        QVERIFY(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::sampleStems).isEmpty());
    }

    void cancellingDuringTheRenderHandsNothingOver()
    {
        auto state = std::make_shared<V3ProjectState>(projectWithSamples({QStringLiteral("a")}), false);
        SampleStemDownload download(
            state, [state] { return state->project(); }, api(), exporter(), AnalyticsClient{});
        // The zero timer puts the cancel in the event loop, so it arrives during the exporter's
        // sleep and not from within the exporter's own call.
        m_duringRender = [&] { QTimer::singleShot(0, &download, [&download] { download.cancel(); }); };
        download.start(AudioExportFormat::wav);
        // 30 ms outlast the 5 ms render, so a result that ignored the cancel would have shown up
        // by now. The archive was written before the cancel, so its absence below means it was
        // removed.
        QTest::qWait(30);
        QVERIFY(!download.isDownloading());
        QVERIFY(!download.downloadedFileURL());
        QVERIFY(m_keys.isEmpty()); // never charged
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("stems-1.zip"))));
        QCOMPARE(notices::count(), 0);
    }
};

// Runs with a core application alone, as nothing here needs a window. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSampleStemDownload)
#include "tst_SampleStemDownload.moc"
