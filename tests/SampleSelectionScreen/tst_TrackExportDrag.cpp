// The Export drag: what it carries, and that only an accepted drop counts.
#include "SampleSelectionFeature/Screen/TrackExportDrag.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_TrackExportDrag : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QUrl m_file;
private slots:
    void initTestCase()
    {
        QFile file(m_dir.filePath(QStringLiteral("Bass.wav")));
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
        drag.execute = [&](QDrag &running) {
            carried = running.mimeData()->urls();
            formats = running.mimeData()->formats();
            return Qt::DropAction(action);
        };
        QSignalSpy accepted(&drag, &TrackExportDrag::dropAccepted);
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
        QTest::newRow("not a local file") << QUrl(QStringLiteral("https://example.com/Bass.wav"));
    }
    // No file, no drag and no charge.
    void nothingToDrag()
    {
        QFETCH(QUrl, file);
        TrackExportDrag drag;
        int runs = 0;
        drag.execute = [&](QDrag &) {
            ++runs;
            return Qt::CopyAction;
        };
        QSignalSpy accepted(&drag, &TrackExportDrag::dropAccepted);
        QVERIFY(!drag.start(file, QStringLiteral("track-1")));
        QCOMPARE(runs, 0);
        QCOMPARE(accepted.size(), 0);
    }
};

QTEST_MAIN(tst_TrackExportDrag)
#include "tst_TrackExportDrag.moc"
