// What an earlier run left in the temporary folder goes at the next start;
// the single-instance channel that lives there stays.
#include "app/Shell/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

class tst_TemporaryFolder : public QObject {
    Q_OBJECT

    static void write(const QString &path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }

private slots:
    void leftoversGoTheChannelStays()
    {
        QTemporaryDir folder, outside;
        const QDir dir(folder.path());
        QVERIFY(dir.mkpath("export-1a2b/stems"));
        write(dir.filePath("export-1a2b/stems/Drums.wav"));
        QVERIFY(dir.mkpath("mix-3c4d"));
        write(dir.filePath("mix-3c4d/mix.m4a"));
        write(dir.filePath("vocal-XyZ123"));
        write(dir.filePath(".hidden"));
        write(dir.filePath("melvaron-0.socket"));
        write(dir.filePath("melvaron-0.socket.lock"));
        write(QDir(outside.path()).filePath("kept.wav"));
        QVERIFY(QFile::link(outside.path(), dir.filePath("link")));

        QCOMPARE(TemporaryFolder::removeLeftovers(folder.path(), {"melvaron-0.socket", "melvaron-0.socket.lock"}), 5);
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"melvaron-0.socket", "melvaron-0.socket.lock"}));
        // A link is removed, not followed.
        QVERIFY(QFile::exists(QDir(outside.path()).filePath("kept.wav")));
        QCOMPARE(TemporaryFolder::removeLeftovers(QString()), 0);
    }

    // At quit the pooled work is waited for before the folder is emptied: a step of a
    // cancelled export that still writes as the window goes leaves nothing behind.
    void atQuitLateWritesGoToo()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        QVERIFY(dir.mkpath("export-5e6f/stems"));
        write(dir.filePath("melvaron-0.socket"));
        QFuture<void> late = QtConcurrent::run([path = dir.filePath("export-5e6f/stems/Bass.wav")] {
            QThread::msleep(300);
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("rendered late");
        });
        TemporaryFolder::removeAtQuit(folder.path(), {"melvaron-0.socket"});
        QVERIFY(late.isFinished());
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"melvaron-0.socket"});
    }
};

QTEST_MAIN(tst_TemporaryFolder)
#include "tst_TemporaryFolder.moc"
