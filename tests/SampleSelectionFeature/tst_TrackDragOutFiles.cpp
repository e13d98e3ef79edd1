/*
 * Checks the store of rendered track files that are kept ready for dragging out, against a fake
 * exporter that writes tiny files into a temporary folder. prepare marks a track as exporting at
 * once and the render finishes later on the event loop, so the tests spin that loop with QTRY
 * macros before they look at the ready URLs. The number of renders tells whether a file was reused
 * or made again, and the files on disk tell whether a dropped one was deleted.
 */
#include "SampleSelectionFeature/Download/TrackDragOutFiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Renders into a temporary folder; a render waits a moment (so that calls made meanwhile
// meet it running), after starting `during`.
struct FakeRenders {
    QTemporaryDir dir;
    int count = 0;
    bool fails = false;
    std::function<void(const QString &trackId)> during;

    // The closure keeps a pointer to this struct and reads its fields at render time, so a test
    // may set `fails` or `during` after handing the exporter over. The struct has to outlive the
    // renders, which is why the tests declare it first.
    V3AudioExporter exporter()
    {
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        exporter.exportSingleTrackWAV = [this](V3Project, QString trackId) -> QCoro::Task<QUrl> {
            // The running count makes each path new: the first render of a gives a-1.wav and a
            // second one a-2.wav. It goes up before the outcome is known, so failed renders count
            // too.
            const QString path = dir.filePath(QStringLiteral("%1-%2.wav").arg(trackId).arg(++count));
            if (during)
                during(trackId);
            // Suspends the render; events queued by `during` get their turn here, before the file
            // is written.
            co_await cancellableSleep(std::chrono::milliseconds(5), {});
            if (fails)
                throw std::runtime_error("render failed");
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // The content is a mere placeholder, as the tests ask whether the file exists and not
            // what it holds.
            file.write("RIFF");
            co_return QUrl::fromLocalFile(path);
        };
        return exporter;
    }
};

V3Project projectWith(const QStringList &trackIds)
{
    V3Project project;
    for (const QString &id : trackIds) {
        V3Track track;
        track.id = id;
        project.trackData.tracks << track;
    }
    return project;
}

class TestTrackDragOutFiles : public QObject {
    Q_OBJECT

private slots:
    void oneRenderPerTrackAndInvalidatingDeletesItsFile()
    {
        FakeRenders renders;
        TrackDragOutFiles files(renders.exporter());
        const V3Project project = projectWith({QStringLiteral("a"), QStringLiteral("b")});
        files.prepare(project, QStringLiteral("a"));
        files.prepare(project, QStringLiteral("a")); // on its way: no second render
        files.prepare(project, QStringLiteral("b"));
        QCOMPARE(files.exportingTrackIds(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        QTRY_COMPARE(files.readyURLs().size(), 2);
        QCOMPARE(renders.count, 2);
        QVERIFY(files.exportingTrackIds().isEmpty());
        // The path is read before invalidating, since the URL is gone from the map afterwards.
        const QString a = files.readyURLs().value(QStringLiteral("a")).toLocalFile();
        QVERIFY(QFile::exists(a));

        // Made after both renders are in, so it hears the invalidation alone.
        QSignalSpy ready(&files, &TrackDragOutFiles::readyURLsChanged);
        files.invalidate(QStringLiteral("a"));
        QCOMPARE(ready.count(), 1);
        QVERIFY(!QFile::exists(a));
        QVERIFY(!files.readyURLs().contains(QStringLiteral("a")));
        const QString b = files.readyURLs().value(QStringLiteral("b")).toLocalFile();
        files.invalidateAll();
        QVERIFY(files.readyURLs().isEmpty());
        QVERIFY(!QFile::exists(b));
    }

    // The screen prepares every track again as it appears: a file that shows the same project
    // stays (a render would take it from the keys and a drag meanwhile); one of another is redone.
    void aFileThatShowsTheProjectIsKept()
    {
        FakeRenders renders;
        TrackDragOutFiles files(renders.exporter());
        V3Project project = projectWith({QStringLiteral("a")});
        files.prepare(project, QStringLiteral("a"));
        QTRY_VERIFY(files.readyURLs().contains(QStringLiteral("a")));
        const QString first = files.readyURLs().value(QStringLiteral("a")).toLocalFile();

        QSignalSpy ready(&files, &TrackDragOutFiles::readyURLsChanged);
        files.prepare(project, QStringLiteral("a"));
        // Read without returning to the event loop: a render started by this prepare would still
        // be listed.
        QVERIFY(files.exportingTrackIds().isEmpty());
        QCOMPARE(ready.count(), 0);
        QCOMPARE(renders.count, 1);
        QVERIFY(QFile::exists(first));

        // Any difference in the project makes the file stale, here the tempo; prepare deletes the
        // old file right away and does not wait for the new one.
        project.bpm += 1;
        files.prepare(project, QStringLiteral("a"));
        QVERIFY(!QFile::exists(first));
        QTRY_VERIFY(files.readyURLs().contains(QStringLiteral("a")));
        QCOMPARE(renders.count, 2);

        // Invalidated, the same project renders again.
        files.invalidate(QStringLiteral("a"));
        files.prepare(project, QStringLiteral("a"));
        QTRY_VERIFY(files.readyURLs().contains(QStringLiteral("a")));
        QCOMPARE(renders.count, 3);
    }

    // The file shows the track before the change: it is deleted and never offered.
    void aRenderOvertakenByAnInvalidationStoresNothing()
    {
        FakeRenders renders;
        TrackDragOutFiles files(renders.exporter());
        renders.during = [&](const QString &trackId) {
            // A zero timer fires on the next turn of the event loop, within the 5 ms the render
            // sleeps, so the invalidation meets it half way.
            QTimer::singleShot(0, &files, [&files, trackId] { files.invalidate(trackId); });
        };
        files.prepare(projectWith({QStringLiteral("a")}), QStringLiteral("a"));
        // Nothing signals that a result was dropped, so this waits a fixed time, four times the
        // sleep of the fake.
        QTest::qWait(20);
        QCOMPARE(renders.count, 1);
        QVERIFY(files.readyURLs().isEmpty());
        QVERIFY(files.exportingTrackIds().isEmpty());
        QVERIFY(!QFile::exists(renders.dir.filePath(QStringLiteral("a-1.wav"))));
    }

    void aFailedRenderLeavesTheTrackFreeForAnother()
    {
        FakeRenders renders;
        renders.fails = true;
        TrackDragOutFiles files(renders.exporter());
        const V3Project project = projectWith({QStringLiteral("a")});
        files.prepare(project, QStringLiteral("a"));
        // The failed render must leave the exporting set; while it stayed there, the next prepare
        // would count as on its way and start nothing.
        QTRY_VERIFY(files.exportingTrackIds().isEmpty());
        QVERIFY(files.readyURLs().isEmpty());
        renders.fails = false;
        files.prepare(project, QStringLiteral("a"));
        QTRY_VERIFY(files.readyURLs().contains(QStringLiteral("a")));
        // One failed render and one that worked.
        QCOMPARE(renders.count, 2);
    }
};

QTEST_GUILESS_MAIN(TestTrackDragOutFiles)
#include "tst_TrackDragOutFiles.moc"
