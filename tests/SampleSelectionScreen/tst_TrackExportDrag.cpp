// The Export drag: what it carries, and that only an accepted drop counts.
#include "CoreUI/Component/ToastManager.h"
#include "SampleSelectionFeature/Screen/TrackExportCharge.h"
#include "SampleSelectionFeature/Screen/TrackExportDrag.h"
#include "V3APIClient/V3APIError.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// An empty optional means the service did not tell that number. The allowance test needs this to
// tell "no limit" (both empty) from "remaining not told" (a limit of 10, remaining empty).
V3VorlDownloadUsageResponse usageWith(std::optional<qint64> remaining, std::optional<qint64> limit)
{
    V3VorlDownloadUsageResponse usage;
    usage.downloadsRemaining = remaining;
    usage.downloadsLimit = limit;
    return usage;
}

// The service's side of the allowance: counts the records it is sent, or fails them.
struct FakeAllowance {
    // Attempts, not successes: the count goes up before the failure switches are looked at, so a
    // record that throws is counted too.
    int records = 0;
    bool fails = false;
    bool refuses = false; // the allowance is used up on the service's side
    qint64 remaining = 5;

    // The returned calls hold a pointer to this object, so it must outlive the client and whatever
    // keeps a copy of it. They read the switches when they run, so a test can turn `fails` off
    // between two drops.
    V3APIClient client()
    {
        V3APIClient api = V3APIClient::unimplemented();
        api.recordVorlDownload = [this](V3VorlDownloadKind kind, qint64 credits,
                                        std::optional<QString> key) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            // Pins the request itself: one credit, for a single WAV track, with a key given.
            // Q_ASSERT does nothing in a build with QT_NO_DEBUG, so only a debug build checks
            // this.
            Q_ASSERT(kind == V3VorlDownloadKind::singleTrackWav && credits == 1 && key);
            ++records;
            if (fails)
                throw std::runtime_error("the service is down");
            if (refuses)
                throw V3APIError::downloadQuotaExceeded(1, 0, std::nullopt);
            // Lowered before it is answered: from 5, the first record reports 4 left and the
            // second 3.
            co_return usageWith(--remaining, 10);
        };
        // Reading the usage leaves `remaining` as it is. It fails together with the record call
        // under `fails`, but `refuses` has no effect here.
        api.getVorlDownloadUsage = [this]() -> QCoro::Task<V3VorlDownloadUsageResponse> {
            if (fails)
                throw std::runtime_error("the service is down");
            co_return usageWith(remaining, 10);
        };
        return api;
    }
};
} // namespace

class tst_TrackExportDrag : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // A file that really exists, because start() turns down a path with nothing behind it (see
    // nothingToDrag). It goes away with m_dir.
    QUrl m_file;
private slots:
    void initTestCase()
    {
        // Notices are toasts here, as in the app.
        ToastManager::presentNotices();
        QFile file(m_dir.filePath(QStringLiteral("Bass.wav")));
        // Four bytes are enough: the tests look at the file's URL and at the drag's formats, not
        // at the audio.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        file.close();
        m_file = QUrl::fromLocalFile(file.fileName());
    }

    void dropOutcome_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("charged");
        QTest::newRow("copied by the target") << int(Qt::CopyAction) << true;
        QTest::newRow("moved by the target") << int(Qt::MoveAction) << true;
        // The one action that means no target took the file. Both copy and move count as accepted,
        // so a test for CopyAction alone would miss the charge for a move.
        QTest::newRow("cancelled (Escape, or dropped nowhere)") << int(Qt::IgnoreAction) << false;
    }
    // The target sees the file as a URI list; a charge follows only a drop that it took.
    void dropOutcome()
    {
        QFETCH(int, action);
        QFETCH(bool, charged);
        TrackExportDrag drag;
        QList<QUrl> carried;
        QStringList formats;
        // Stands in for running the drag, so no platform drag loop starts and no mouse is needed.
        // The MIME data is copied out here, while the QDrag is known to be alive; after start()
        // returns, the reference may no longer be valid.
        drag.execute = [&](QDrag &running) {
            carried = running.mimeData()->urls();
            formats = running.mimeData()->formats();
            return Qt::DropAction(action);
        };
        QSignalSpy accepted(&drag, &TrackExportDrag::dropAccepted);
        // start() returns whether the drop was accepted. The spy is read right after it without
        // waiting, so dropAccepted has to be emitted before start() returns.
        QCOMPARE(drag.start(m_file, QStringLiteral("track-1")), charged);
        QCOMPARE(carried, QList<QUrl>{m_file});
        QVERIFY(formats.contains(QStringLiteral("text/uri-list")));
        QCOMPARE(accepted.size(), charged ? 1 : 0);
        if (charged)
            QCOMPARE(accepted.first().first().toString(), QStringLiteral("track-1"));
    }

    void nothingToDrag_data()
    {
        QTest::addColumn<QUrl>("file");
        QTest::newRow("not rendered yet") << QUrl();
        QTest::newRow("deleted meanwhile") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/Bass.wav"));
        // A well-formed URL, but one without a local path, so there is no file on disk to hand
        // over.
        QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.com/Bass.wav"));
    }
    // No file, no drag and no charge.
    void nothingToDrag()
    {
        QFETCH(QUrl, file);
        TrackExportDrag drag;
        int runs = 0;
        // Answers as a target that accepts. If a drag were run by mistake, it would show up three
        // times: in the return value, in `runs` and in the signal.
        drag.execute = [&](QDrag &) {
            ++runs;
            return Qt::CopyAction;
        };
        QSignalSpy accepted(&drag, &TrackExportDrag::dropAccepted);
        QVERIFY(!drag.start(file, QStringLiteral("track-1")));
        QCOMPARE(runs, 0);
        QCOMPARE(accepted.size(), 0);
    }

    void allowance_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<std::optional<qint64>>("remaining");
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<bool>("canExport");
        // Here setUsage is not called at all, so the charge stays as constructed. Until the usage
        // is known, the export is off.
        QTest::newRow("unknown") << false << std::optional<qint64>() << std::optional<qint64>() << false;
        QTest::newRow("downloads left") << true << std::optional<qint64>(2) << std::optional<qint64>(10) << true;
        QTest::newRow("none left") << true << std::optional<qint64>(0) << std::optional<qint64>(10) << false;
        // Both numbers empty reads as unlimited. The next row differs only in its limit of 10, and
        // that alone turns the export off: a limit exists, but nothing tells how much of it is
        // left.
        QTest::newRow("no limit") << true << std::optional<qint64>() << std::optional<qint64>() << true;
        QTest::newRow("a limit, remaining not told")
            << true << std::optional<qint64>() << std::optional<qint64>(10) << false;
    }
    // Export is offered only while a download is known to be left.
    void allowance()
    {
        QFETCH(bool, known);
        QFETCH(std::optional<qint64>, remaining);
        QFETCH(std::optional<qint64>, limit);
        QFETCH(bool, canExport);
        // The usage is handed over with setUsage, so the test needs no answer from the service.
        TrackExportCharge charge(V3APIClient::unimplemented());
        if (known)
            charge.setUsage(usageWith(remaining, limit));
        QCOMPARE(charge.canExport(), canExport);
    }

    // An accepted drop records one download; the same track and sample dropped again
    // costs nothing more; a cancelled drag records nothing. Analytics hear each drop
    // with what it cost.
    void acceptedDropChargesOnce()
    {
        // The service, the event list and the project state are used by reference from callbacks,
        // so they are declared before the objects that call them and are destroyed after those.
        FakeAllowance service;
        QList<AnalyticsEvent> events;
        AnalyticsClient analytics;
        analytics.track = [&](const AnalyticsEvent &event) { events << event; };
        TrackExportCharge charge(service.client(), analytics);
        charge.refreshUsage();
        // The usage arrives asynchronously. Waiting for it fixes the starting point at 5 of 10, on
        // which the numbers below rest.
        QTRY_VERIFY(charge.canExport());
        V3ProjectState state(V3Project{}, true);
        TrackExportDrag drag;
        // Captured by reference, so changing it later changes how the next drag ends.
        Qt::DropAction outcome = Qt::IgnoreAction;
        drag.execute = [&](QDrag &) { return outcome; };
        // The same wiring for the three tracks' drops: the track comes from the signal, while the
        // sample stays "sample-1". Whether a drop is charged again therefore depends on the track
        // id alone.
        connect(&drag, &TrackExportDrag::dropAccepted, &charge, [&](const QString &trackId) {
            charge.chargeDrop(state, {trackId, QStringLiteral("sample-1")}, {.stem = V3Stem::bass, .trackCount = 3});
        });
        QSignalSpy finished(&charge, &TrackExportCharge::chargeFinished);

        QVERIFY(!drag.start(m_file, QStringLiteral("track-1")));
        // Nothing signals that a charge did not happen, so the test gives a wrong one 50 ms to
        // reach the service.
        QTest::qWait(50);
        QCOMPARE(service.records, 0);

        outcome = Qt::CopyAction;
        QVERIFY(drag.start(m_file, QStringLiteral("track-1")));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(service.records, 1);
        QCOMPARE(charge.usage()->downloadsRemaining, 4);

        // The same track and sample again: chargeFinished still comes, so it can be waited for,
        // but the service keeps its count of 1.
        QVERIFY(drag.start(m_file, QStringLiteral("track-1")));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(service.records, 1);

        // Another track is another download.
        QVERIFY(drag.start(m_file, QStringLiteral("track-2")));
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(service.records, 2);

        using Drag = AnalyticsEvent::LoopEditorDragExport;
        // The first drop costs 1 and leaves 4, the repeat costs 0 and still leaves 4, and the
        // second track costs 1 and leaves 3. The number between cost and remainder is 1 just for
        // the repeat; the last one is the trackCount passed with the drop.
        QCOMPARE(events, (QList<AnalyticsEvent>{Drag{V3Stem::bass, 1, 0, 4, 3}, Drag{V3Stem::bass, 0, 1, 4, 3},
                                                Drag{V3Stem::bass, 1, 0, 3, 3}}));
    }

    void unpaidCharge_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("text");
        QTest::newRow("the service fails") << false << TrackExportCharge::chargeFailedText();
        QTest::newRow("the service refuses (the allowance ran out elsewhere)")
            << true << TrackExportCharge::noDownloadsLeftText();
    }
    // A record that fails or is refused is said so and not taken as made. After a failure
    // the next drop of the same file tries again; after a refusal no export is offered.
    void unpaidCharge()
    {
        QFETCH(bool, refused);
        QFETCH(QString, text);
        // The toast manager is shared by the whole process, so toasts from an earlier row would
        // spoil the count of 1 below.
        ToastManager::shared().clear();
        FakeAllowance service;
        // One switch per row: either the service breaks down or it answers that the allowance is
        // used up.
        service.fails = !refused;
        service.refuses = refused;
        QList<AnalyticsEvent> events;
        AnalyticsClient analytics;
        analytics.track = [&](const AnalyticsEvent &event) { events << event; };
        TrackExportCharge charge(service.client(), analytics);
        // Set by hand, because under `fails` the usage request would throw as well and leave the
        // charge without a known allowance.
        charge.setUsage(usageWith(5, 10));
        V3ProjectState state(V3Project{}, true);
        QSignalSpy finished(&charge, &TrackExportCharge::chargeFinished);
        const V3DownloadChargeKey key{QStringLiteral("track-1"), QStringLiteral("sample-1")};
        charge.chargeDrop(state, key);
        // Ten seconds instead of the default five, as the charge may try more than once before it
        // gives up.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(!state.downloadChargeCache().chargedKeys(V3VorlDownloadKind::singleTrackWav).contains(key));
        QCOMPARE(ToastManager::shared().count(), 1);
        QCOMPARE(ToastManager::shared().toasts().last().style, Toast::Style::error);
        QCOMPARE(ToastManager::shared().toasts().last().text, text);
        // Taken as found instead of compared with a fixed number, so the test does not depend on
        // how often a failed record is retried.
        const int tries = service.records;
        QVERIFY(tries >= 1);
        // After a failure the 5 downloads set above still stand, so the export stays on. After a
        // refusal it is off, although that number said otherwise.
        QCOMPARE(charge.canExport(), !refused);
        // Told, at no cost.
        QCOMPARE(events.size(), 1);
        QCOMPARE(std::get<AnalyticsEvent::LoopEditorDragExport>(events.first().value).creditsUsed, 0);
        if (refused)
            return;
        service.fails = false;
        charge.chargeDrop(state, key);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        // Exactly one more attempt: the failed charge left no key behind to suppress this one, and
        // the first try now succeeds.
        QCOMPARE(service.records, tries + 1);
        QVERIFY(state.downloadChargeCache().chargedKeys(V3VorlDownloadKind::singleTrackWav).contains(key));
    }

    // Unknown usage (the request failed) offers no export.
    void usageRequestFails()
    {
        FakeAllowance service;
        service.fails = true;
        TrackExportCharge charge(service.client());
        // Starts from a known usage, so the test shows that a failed request clears the old
        // numbers instead of leaving them in force.
        charge.setUsage(usageWith(5, 10));
        // Created after setUsage, so it counts just the change that the refresh makes.
        QSignalSpy changed(&charge, &TrackExportCharge::usageChanged);
        charge.refreshUsage();
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(!charge.usage());
        QVERIFY(!charge.canExport());
    }
};

QTEST_MAIN(tst_TrackExportDrag)
#include "tst_TrackExportDrag.moc"
