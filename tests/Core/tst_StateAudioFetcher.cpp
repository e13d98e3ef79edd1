/*
 * Runs TrackAudioFileFetcher against a loopback HTTP server and checks what it returns, what it
 * leaves on disk, how many requests it makes and what it logs. initTestCase registers canned
 * answers by path, and the tests then fetch those paths through runTask, which waits for the
 * coroutine and rethrows its error. Most tests take a folder from freshFolder, so an earlier
 * test's cache cannot answer for them, while the server and its request counts last for the whole
 * run. The program is also its own helper: started with --fetch it performs one fetch through the
 * shared fetcher and exits, which lets a test see the cache outlive a process.
 */
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"

#include "GzipFixture.h"
#include "LoopbackHttpServer.h"
#include "tests/support/RunTask.h"

#include <QCoroTask>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using FetcherError = TrackAudioFileFetcher::FetcherError;

namespace {

// A file that cannot be opened reads as an empty array, so a comparison with a non-empty expected
// body fails at the caller.
QByteArray readFile(const QUrl &file)
{
    QFile f(file.toLocalFile());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Child mode: fetch one URL with the shared fetcher and print its file.
int runChild(const QString &url)
{
    try {
        // The shared fetcher takes no folder from here; its place comes from the environment that
        // the parent process sets before starting this child.
        const QUrl file = runTask(TrackAudioFileFetcher::shared().fetchAudioFile(QUrl(url)));
        std::printf("%s\n", qPrintable(file.toLocalFile()));
        return 0;
    } catch (const std::exception &e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}

// Leaves bpms unset on purpose of the callers: a sample without bpms keeps the tempo written in
// its path, while compositionURLs sets bpms where it wants the tempo replaced.
V3Sample sampleWith(QStringList paths, std::optional<QString> outro = std::nullopt)
{
    V3Sample s;
    s.paths = std::move(paths);
    s.outroPath = std::move(outro);
    s.originalBpm = 120;
    return s;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot of the same name without it.
class StateAudioFetcherTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Counts requests per path over the whole run. Several tests fetch /a.wav, so a test compares
    // with a count taken just before its own fetch, unless the path is used by it alone.
    LoopbackHttpServer m_server;
    int m_folders = 0;
    // The counter makes each call name a new path, so a test that needs the same folder twice must
    // ask fetcher.folder() instead of calling this again. Neither of the two levels is created
    // here.
    QString freshFolder() { return m_dir.filePath(QStringLiteral("cache%1/Melvaron.AudioCache").arg(++m_folders)); }

private slots:
    void initTestCase()
    {
        m_server.answer("/a.wav", {200, QByteArray(1000, 'a')});
        m_server.answer("/b.wav", {200, QByteArray(1000, 'b')});
        m_server.answer("/c.wav", {200, QByteArray(1000, 'c')});
        m_server.answer("/empty.wav", {204, {}});
        // The third value is a delay in milliseconds before the answer. 400 ms leaves room for the
        // cancellation at 100 ms, and the 150 ms of the next answer keep a download open while
        // equal requests are made.
        m_server.answer("/slow.wav", {200, QByteArray(500, 's'), 400});
        m_server.answer("/shared.wav", {200, QByteArray(700, 'x'), 150});
        // The fourth value repeats the body at that interval in milliseconds, here 16 KiB every
        // millisecond. Sixteen pieces make exactly 262144 bytes, so the seventeenth passes the cap
        // used in transfersBeyondTheLimitsFail.
        m_server.answer("/endless.wav", {200, QByteArray(16 * 1024, 'e'), 0, 1});
        // The fifth value is the length declared in the head. Only one byte arrives every 20 ms,
        // so the size error expected for this path can come from the declared length alone, before
        // the stall check would speak.
        m_server.answer("/declared-huge.wav", {200, "h", 0, 20, qint64(1) << 30});
        // In a window of 300 ms about 15 bytes arrive, fewer than the 64 required. Data keeps
        // coming, so a timeout that restarts on each byte would not end this transfer.
        m_server.answer("/trickle.wav", {200, "t", 0, 20, 100000});
        m_server.answer("/silent.wav", {200, {}, 0, 0, 100000});
        m_server.answer("/no-answer.wav", {200, "never", 3600 * 1000});
        // Cut short halfway; the gzip half, left to Qt to decompress, would pass for a whole file.
        m_server.answer("/cut.wav", {200, QByteArray(500, 'c'), 0, -1, 1000});
        const QByteArray gzip = GzipFixture::member(QByteArray(4000, 'g'));
        // The declared length is that of the complete gzip member, so the connection closes with
        // half of the promised bytes still due.
        m_server.answer("/cut-gzip.wav", {200, gzip.left(gzip.size() / 2), 0, -1, gzip.size(), "gzip"});
    }

    void cachedFileMakesNoRequestEvenInANewProcess()
    {
        const QString cacheHome = m_dir.filePath("xdg");
        // A child process inherits the environment, so this must be set before the start. It
        // points the child's shared cache into the temporary folder instead of the user's own.
        qputenv("XDG_CACHE_HOME", cacheHome.toUtf8());
        m_server.answer("/p.wav", {200, "process body"});
        // The first run downloads and the second must find the file on disk. The request count is
        // compared with 1 in both rounds, so a second request would fail the second round.
        for (int run = 0; run < 2; ++run) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--fetch", m_server.url("/p.wav")});
            QSignalSpy done(&child, &QProcess::finished);
            QVERIFY(done.wait(20000));
            const QByteArray out = child.readAllStandardOutput().trimmed();
            QCOMPARE(child.exitCode(), 0);
            // On failure the child prints a line beginning with "error" and exits with 1. The path
            // check also shows that the shared fetcher followed the environment variable.
            QVERIFY2(out.startsWith(cacheHome.toUtf8() + "/Melvaron.AudioCache/"), out.constData());
            QCOMPARE(readFile(QUrl::fromLocalFile(QString::fromUtf8(out))), QByteArray("process body"));
            QCOMPARE(m_server.requests("/p.wav"), 1);
        }
    }

    void fetchStoresOnceAndAnswersFromCache()
    {
        TrackAudioFileFetcher fetcher(freshFolder());
        const QUrl file = runTask(fetcher.fetchAudioFile(QUrl(m_server.url("/a.wav"))));
        QCOMPARE(readFile(file), QByteArray(1000, 'a'));
        QVERIFY(file.toLocalFile().startsWith(fetcher.folder()));
        QVERIFY(file.toLocalFile().endsWith(".wav"));
        // Taken after the first fetch, so the second one has to leave the count unchanged and
        // return the very same file.
        const int before = m_server.requests("/a.wav");
        QCOMPARE(runTask(fetcher.fetchAudioFile(QUrl(m_server.url("/a.wav")))), file);
        QCOMPARE(m_server.requests("/a.wav"), before);
    }

    void failuresAreNotCached_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // No answer is registered for this path, and the server then replies with 404.
        QTest::newRow("404") << "/missing.wav"
                             << "HTTP Status Code: 404";
        QTest::newRow("empty body") << "/empty.wav"
                                    << "Empty response body";
        QTest::newRow("cut short") << "/cut.wav"
                                   << "Connection closed";
        QTest::newRow("gzip-encoded, cut short") << "/cut-gzip.wav"
                                                 << "Connection closed";
    }
    void failuresAreNotCached()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        TrackAudioFileFetcher fetcher(freshFolder());
        // The second attempt has to reach the server again, which shows that a failure is not
        // remembered. The exact step of one also shows that a single fetch does not retry on its
        // own.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const int before = m_server.requests(path);
            try {
                runTask(fetcher.fetchAudioFile(QUrl(m_server.url(path))));
                QFAIL("fetched");
            } catch (const FetcherError &e) {
                QCOMPARE(e.kind(), FetcherError::Kind::failedToDownload);
                QCOMPARE(e.reason(), reason);
                QCOMPARE(e.localizedDescription(), "Failed to download " + m_server.url(path) + ": " + reason);
            }
            QCOMPARE(m_server.requests(path), before + 1);
        }
        QCOMPARE(QDir(fetcher.folder()).entryList(QDir::Files), QStringList());
    }

    void transfersBeyondTheLimitsFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        const QString tooLarge = "Body larger than the limit of 262144 bytes";
        const QString stalled = "Fewer than 64 bytes arrived in 300 ms";
        QTest::newRow("endless body") << "/endless.wav" << tooLarge;
        QTest::newRow("declared too large") << "/declared-huge.wav" << tooLarge;
        QTest::newRow("a byte every 20 ms") << "/trickle.wav" << stalled;
        QTest::newRow("silent after the head") << "/silent.wav" << stalled;
        QTest::newRow("no answer") << "/no-answer.wav" << stalled;
    }
    void transfersBeyondTheLimitsFail()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // The limits are a cap of 262144 bytes, a window of 300 ms and a minimum of 64 bytes per
        // window. Both reason texts in the data slot repeat these numbers and must change with
        // them.
        TrackAudioFileFetcher fetcher(freshFolder(), TrackAudioFileFetcher::defaultSizeLimit,
                                      {256 * 1024, std::chrono::milliseconds(300), 64});
        // A transfer the limits miss ends here instead of hanging the test.
        CancellationSource watchdog;
        QTimer timer;
        timer.setSingleShot(true);
        // The lambda holds a reference to watchdog, which is declared before the timer and so
        // outlives it. The timer can fire because runTask keeps the event loop turning while it
        // waits.
        connect(&timer, &QTimer::timeout, [&watchdog] { watchdog.cancel(); });
        timer.start(10000);
        try {
            runTask(fetcher.fetchAudioFile(QUrl(m_server.url(path)), watchdog.token()));
            QFAIL("fetched");
        } catch (const FetcherError &e) {
            QCOMPARE(e.kind(), FetcherError::Kind::failedToDownload);
            QCOMPARE(e.reason(), reason);
        } catch (const CancelledError &) {
            QFAIL("still transferring after 10 s");
        }
        // Hidden files are listed as well, so a partial download under a name with a leading dot
        // would also count as left behind.
        QCOMPARE(QDir(fetcher.folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void aBodyOfExactlyTheCapIsKept()
    {
        // Only the cap is given; the other limits keep their defaults. The cap is inclusive: 1000
        // bytes pass a cap of 1000, and the same body is refused by a cap of 999 and leaves no
        // file.
        TrackAudioFileFetcher fetcher(freshFolder(), TrackAudioFileFetcher::defaultSizeLimit, {1000});
        QCOMPARE(readFile(runTask(fetcher.fetchAudioFile(QUrl(m_server.url("/a.wav"))))), QByteArray(1000, 'a'));
        TrackAudioFileFetcher smaller(freshFolder(), TrackAudioFileFetcher::defaultSizeLimit, {999});
        QVERIFY_THROWS_EXCEPTION(FetcherError, runTask(smaller.fetchAudioFile(QUrl(m_server.url("/a.wav")))));
        QCOMPARE(QDir(smaller.folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void onlyHttpIsFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("data") << "data:text/plain,hello";
        QTest::newRow("qrc") << "qrc:/MelvaronPackages_Core/funk_sample_dr.json";
        // The scheme is accepted here but the host is empty, so checking the scheme alone would
        // let this address through.
        QTest::newRow("no host") << "http:///a.wav";
    }
    void onlyHttpIsFetched()
    {
        QFETCH(QString, url);
        TrackAudioFileFetcher fetcher(freshFolder());
        QVERIFY_THROWS_EXCEPTION(FetcherError, runTask(fetcher.fetchAudioFile(QUrl(url))));
        QCOMPARE(QDir(fetcher.folder()).entryList(QDir::Files), QStringList());
    }

    void concurrentFetchesShareOneDownload()
    {
        TrackAudioFileFetcher fetcher(freshFolder());
        const QUrl url(m_server.url("/shared.wav"));
        const int before = m_server.requests("/shared.wav");
        // The result is keyed by address, so three equal strings give one entry, and the server
        // must have seen a single request for them.
        const auto files =
            runTask(fetcher.fetchAudioFiles(QStringList{url.toString(), url.toString(), url.toString()}));
        QCOMPARE(files.size(), 1);
        QCOMPARE(m_server.requests("/shared.wav"), before + 1);
        QCOMPARE(readFile(files.first()), QByteArray(700, 'x'));
    }

    void cancelledFetchStopsAndCachesNothing()
    {
        TrackAudioFileFetcher fetcher(freshFolder());
        CancellationSource source;
        // The lambda refers to the local source. It fires while the fetch is still waiting, since
        // the answer comes only after 400 ms.
        QTimer::singleShot(100, [&source] { source.cancel(); });
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 runTask(fetcher.fetchAudioFile(QUrl(m_server.url("/slow.wav")), source.token())));
        // Gives work that was still queued at the cancellation a chance to run, so that a file
        // written late would be seen.
        QTest::qWait(50);
        QCOMPARE(QDir(fetcher.folder()).entryList(QDir::Files), QStringList());
    }

    void leastRecentlyUsedFilesGoBeyondTheLimit()
    {
        // Each body is 1000 bytes. Two files fit in 2500, and the third brings the total to 3000,
        // so one has to go and 2000 bytes stay. The short waits keep the times of use apart, as
        // the order of removal depends on them.
        TrackAudioFileFetcher fetcher(freshFolder(), 2500);
        const QUrl a(m_server.url("/a.wav")), b(m_server.url("/b.wav")), c(m_server.url("/c.wav"));
        const QUrl fileA = runTask(fetcher.fetchAudioFile(a));
        QTest::qWait(20);
        const QUrl fileB = runTask(fetcher.fetchAudioFile(b));
        QTest::qWait(20);
        runTask(fetcher.fetchAudioFile(a)); // a is now the more recent
        QTest::qWait(20);
        const QUrl fileC = runTask(fetcher.fetchAudioFile(c));
        QVERIFY(QFile::exists(fileA.toLocalFile()));
        QVERIFY(!QFile::exists(fileB.toLocalFile()));
        QVERIFY(QFile::exists(fileC.toLocalFile()));
        QCOMPARE(fetcher.cachedBytes(), 2000);
        // A new fetcher over the same folder finds the same state.
        TrackAudioFileFetcher again(fetcher.folder(), 2500);
        QCOMPARE(again.cachedBytes(), 2000);
    }

    void unusableFolderIsAnError()
    {
        // An ordinary file stands where a parent folder is needed, so creating the cache folder
        // fails whatever the user's permissions are.
        const QString blocker = m_dir.filePath("not-a-folder");
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to create storage: "));
        TrackAudioFileFetcher fetcher(blocker + "/Melvaron.AudioCache");
        try {
            runTask(fetcher.fetchAudioFile(QUrl(m_server.url("/a.wav"))));
            QFAIL("fetched");
        } catch (const FetcherError &e) {
            QCOMPARE(e.kind(), FetcherError::Kind::failedToCreateStorage);
        }
    }

    void batchLogsAndSkipsFailures()
    {
        TrackAudioFileFetcher fetcher(freshFolder());
        // Expected messages must be announced before the call that logs them, and the test fails
        // if one does not appear. The count of 2 covers the invalid string and the 404; the
        // repeated /a.wav adds no second entry.
        QTest::ignoreMessage(QtCriticalMsg, "Invalid URL string: not a url");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to fetch .*/missing.wav: .*404"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed URLs \\(2\\): "));
        const auto files = runTask(fetcher.fetchAudioFiles(
            QStringList{m_server.url("/a.wav"), "not a url", m_server.url("/missing.wav"), m_server.url("/a.wav")}));
        QCOMPARE(files.keys(), QStringList{m_server.url("/a.wav")});
        QVERIFY(runTask(fetcher.fetchAudioFiles(QStringList{})).isEmpty());
    }

    void signedAddressesStayOutOfTheLog()
    {
        // A message handler is a plain function pointer, so its lambda cannot capture and the list
        // has to be static. It is cleared because a static list keeps its content between calls.
        static QStringList lines;
        lines.clear();
        const auto previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines.append(text); });
        TrackAudioFileFetcher fetcher(freshFolder());
        const QString refused = "http://127.0.0.1:1/closed.wav?signature=secret-1";
        // Three kinds of failure are logged here: an HTTP error, a refused connection and an
        // unsupported scheme with a password in the address.
        const auto files = runTask(fetcher.fetchAudioFiles(
            QStringList{m_server.url("/missing.wav?signature=secret-2"), refused, "ftp://u:secret-3@h/x.wav"}));
        // Restored before the checks, because a failing check leaves the function early and Qt
        // Test needs its own handler to report. The check for an empty list keeps a silent fetcher
        // from passing.
        qInstallMessageHandler(previous);
        QVERIFY(files.isEmpty());
        QVERIFY(!lines.isEmpty());
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.contains("secret"), qPrintable(line));
    }

    void compositionURLs()
    {
        V3Project p;
        p.bpm = 128;
        V3Track drums;
        drums.id = "d";
        drums.stem = V3Stem::drums;
        V3Sample drum = sampleWith({"x_100_dr_h1.wav", "x_100_dr_h2.wav"}, "x_100_dr_ol.wav");
        drum.bpms = QList<qint64>{100, 120, 140};
        V3Sample fill = sampleWith({"f_100_ff_h1.wav"});
        fill.stemId = V3Stem::fillStart;
        fill.bpms = QList<qint64>{100, 128};
        drum.fills = QList<V3Sample>{fill};
        drums.samples = {drum};
        V3Track melody;
        melody.id = "m";
        melody.stem = V3Stem::melody;
        melody.samples = {sampleWith({"m_100_me_h1.wav", "m_100_me_h2.wav"})};
        p.trackData.tracks = {drums, melody};
        QTest::ignoreMessage(QtCriticalMsg, "No composition data available for project");
        QVERIFY(TrackAudioFileFetcher::compositionAudioURLs(p).isEmpty());

        using S = V3CompositionEntry::Strength;
        auto block = [](S s, qint64 i) {
            V3CompositionEntry e;
            e.strength = s;
            e.sampleIndex = i;
            return e;
        };
        // The index 5 lies beyond the drum samples and is skipped, and the muted block adds no
        // address. In the melody, low gives the h1 path and special adds nothing further.
        p.composition = V3Composition{{"d", {block(S::high, 0), block(S::mute, 0), block(S::low, 5)}},
                                      {"m", {block(S::low, 0), block(S::special, 0)}}};
        QStringList urls = TrackAudioFileFetcher::compositionAudioURLs(p);
        urls.sort();
        // At 128 bpm the drum loop uses 120, which is 8 away while 140 is 12 away, and the fill
        // has 128 itself. The melody has no bpms and keeps 100, and the outro path also stays as
        // it was given.
        QCOMPARE(urls, (QStringList{"f_128_ff_h1.wav", "m_100_me_h1.wav", "x_100_dr_ol.wav", "x_120_dr_h2.wav"}));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before the test object exists, so the child does one fetch and runs no tests. Other
    // arguments go on to Qt Test.
    if (argc == 3 && QByteArray(argv[1]) == "--fetch")
        return runChild(QString::fromLocal8Bit(argv[2]));
    StateAudioFetcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StateAudioFetcher.moc"
