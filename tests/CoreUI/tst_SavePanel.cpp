/*
 * Runs real saves between files in temporary folders, with a small coroutine giving the answer a
 * dialog would give. The result of a save tells a new file, a replaced one, a cancel and a failure
 * apart, and noticeFor turns it into a toast or into nothing. Typed names and new folders are
 * checked directly, without a save. The last two tests go through the shared panel and the shared
 * ToastManager, so they clear the toasts first, and the one that attaches a dialog host detaches
 * it again before the next runs.
 */
#include "Core/Environment/Localized.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "CoreUI/Component/ToastManager.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray bytes(int n)
{
    // The loop writes each position, so filling the array beforehand would be wasted work.
    QByteArray data(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        data[i] = char((i * 7919) & 0xFF);
    return data;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty. Callers compare with content that is not empty, so
// a missing target still fails the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a task to its end on the event loop.
template <typename T> T run(QCoro::Task<T> task)
{
    // A QCoro task can only be moved, so ownership passes to waitFor, which spins an event loop
    // until the task has finished and hands back its result.
    return QCoro::waitFor(std::move(task));
}

// Stands in for the dialog: it answers at once with the given URL, or with nullopt for a cancel,
// and notes the name it was offered. The string behind proposed belongs to the caller and must
// outlive the save.
SavePanel::Chooser choosing(std::optional<QUrl> answer, QString *proposed)
{
    // name comes by value, so the coroutine keeps its own copy. The captures live in the closure,
    // which has to exist until the body has finished.
    return [answer, proposed](QString name) -> QCoro::Task<std::optional<QUrl>> {
        *proposed = name;
        co_return answer;
    };
}

} // namespace

class tst_SavePanel : public QObject {
    Q_OBJECT
private slots:
    // Notices are toasts here, as in the app.
    void initTestCase() { ToastManager::presentNotices(); }

    void init()
    {
        // The failure texts are compared in English, so the language is fixed before each test and
        // each data row.
        Localization::setResolver([] { return false; });
    }

    void copiesByteForByteAndProposesTheName()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        // 3 << 20 is 3,145,728 bytes, so the comparison covers far more than a few bytes of
        // content.
        const QByteArray data = bytes(3 << 20);
        writeFile(source, data);
        const QString target = dir.filePath("chosen/My Song.wav");
        // The target's folder has to exist beforehand: a save into a missing folder fails and does
        // not create it.
        QDir().mkpath(dir.filePath("chosen"));
        QString proposed;
        const auto result =
            run(SavePanel::save(QUrl::fromLocalFile(source), choosing(QUrl::fromLocalFile(target), &proposed)));
        QCOMPARE(proposed, QStringLiteral("mix.wav"));
        QCOMPARE(result.savedTo, std::optional<QUrl>(QUrl::fromLocalFile(target)));
        QVERIFY(!result.replacedExisting);
        QVERIFY(!result.failure);
        QCOMPARE(readFile(target), data);
        QCOMPARE(readFile(source), data);
        // A plain save to a new file gives no notice; only a replacement or a failure is worth
        // telling.
        QVERIFY(!SavePanel::noticeFor(result));
    }

    void cancellingWritesNothing()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        writeFile(source, "abc");
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source), choosing(std::nullopt, &proposed)));
        QVERIFY(result.cancelled());
        // The listing must hold the source alone, so a cancelled save may not leave a temporary
        // file behind either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"mix.wav"});
        QVERIFY(!SavePanel::noticeFor(result));
    }

    // The dialog has asked about replacing; the save must not be lost, and the user is told.
    void anExistingFileIsReplacedAndReported()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        const QString target = dir.filePath("old.wav");
        writeFile(source, "new content");
        // The old content is 26 bytes and the new one 11. Writing over it without truncating would
        // leave an old tail, which the comparison below would catch.
        writeFile(target, "old content that is longer");
        QString proposed;
        const auto result =
            run(SavePanel::save(QUrl::fromLocalFile(source), choosing(QUrl::fromLocalFile(target), &proposed)));
        QVERIFY(result.savedTo);
        QVERIFY(result.replacedExisting);
        QCOMPARE(readFile(target), QByteArray("new content"));
        const auto toast = SavePanel::noticeFor(result);
        QVERIFY(toast);
        QCOMPARE(toast->style, Notice::Style::success);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing source") << false << "out.wav"
                                        << "The exported file is no longer there.";
        QTest::newRow("target is a folder") << true << "folder"
                                            << "A folder of that name is in the way.";
        QTest::newRow("target folder missing") << true << "nowhere/out.wav"
                                               << "The chosen folder does not exist.";
    }
    // Nothing is written, and the message says why.
    void failures()
    {
        QFETCH(bool, sourceExists);
        QFETCH(QString, targetName);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        if (sourceExists)
            writeFile(source, "x");
        // Made for each row, though only "target is a folder" points at it.
        QDir().mkpath(dir.filePath("folder"));
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source),
                                                choosing(QUrl::fromLocalFile(dir.filePath(targetName)), &proposed)));
        QVERIFY(!result.savedTo);
        // The message is a fixed sentence followed by the reason. value_or turns an absent failure
        // into an empty string, so the comparison fails with readable output.
        QCOMPARE(result.failure.value_or(QString()), QStringLiteral("The file could not be saved. ") + why);
        const auto toast = SavePanel::noticeFor(result);
        QVERIFY(toast);
        QCOMPARE(toast->style, Notice::Style::error);
        // In the "missing source" row this is the target itself: a save that has nothing to copy
        // must not leave an empty file.
        QVERIFY(!QFileInfo(dir.filePath("out.wav")).exists());
    }

    // What a name typed in the kit's dialog points at, from the folder it shows.
    void typedNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // relative to the folder; "~" for home; empty for none
        QTest::addColumn<int>("kind");
        using D = SavePanel::Destination;
        QTest::newRow("new name") << "mix.wav"
                                  << "mix.wav" << int(D::NewFile);
        QTest::newRow("spaces around") << "  mix.wav "
                                       << "mix.wav" << int(D::NewFile);
        QTest::newRow("existing file") << "old.wav"
                                       << "old.wav" << int(D::ExistingFile);
        QTest::newRow("sub-folder") << "sub"
                                    << "sub" << int(D::Folder);
        // The path is cleaned, so "sub/../sub/new.wav" and "sub/new.wav" give equal URLs.
        QTest::newRow("into a sub-folder") << "sub/../sub/new.wav"
                                           << "sub/new.wav" << int(D::NewFile);
        // A destination is still built when its folder is missing; it is destinationKind that
        // finds it unusable.
        QTest::newRow("missing folder") << "nowhere/new.wav"
                                        << "nowhere/new.wav" << int(D::Unusable);
        QTest::newRow("home") << "~"
                              << "~" << int(D::Folder);
        // Blanks are trimmed away and give an empty URL, which has the kind None.
        QTest::newRow("empty") << "   "
                               << "" << int(D::None);
    }
    void typedNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        QTemporaryDir dir;
        writeFile(dir.filePath("old.wav"), "x");
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const QUrl destination = SavePanel::destinationFor(QUrl::fromLocalFile(dir.path()), typed);
        // An empty expectation means an empty URL, "~" means the home folder, and the rest is
        // taken relative to the row's temporary folder.
        const QUrl wanted = expected.isEmpty() ? QUrl()
                            : expected == u'~' ? QUrl::fromLocalFile(QDir::homePath())
                                               : QUrl::fromLocalFile(dir.filePath(expected));
        QCOMPARE(destination, wanted);
        QCOMPARE(int(SavePanel::destinationKind(destination)), kind);
        // An absolute path means the same place from any folder.
        if (!expected.isEmpty())
            QCOMPARE(SavePanel::destinationFor(QUrl::fromLocalFile(QDir::rootPath()), destination.toLocalFile()),
                     destination);
    }

    void makingFolders()
    {
        QTemporaryDir dir;
        const QUrl parent = QUrl::fromLocalFile(dir.path());
        // Spaces around the name are trimmed, so " Mixes " and "Mixes" name the same folder.
        QCOMPARE(SavePanel::makeFolder(parent, " Mixes "), QUrl::fromLocalFile(dir.filePath("Mixes")));
        QVERIFY(QFileInfo(dir.filePath("Mixes")).isDir());
        // There already: the same folder.
        QCOMPARE(SavePanel::makeFolder(parent, "Mixes"), QUrl::fromLocalFile(dir.filePath("Mixes")));
        // A new folder is one plain name directly under the parent. Nothing, a path with a slash
        // and the two dot entries are refused with an empty URL.
        for (const char *refused : {"", "a/b", "..", "."})
            QVERIFY2(SavePanel::makeFolder(parent, refused).isEmpty(), refused);
        writeFile(dir.filePath("file"), "x");
        // An existing folder of that name is accepted, but a file is not, since it could not be
        // entered.
        QVERIFY(SavePanel::makeFolder(parent, "file").isEmpty());
        QCOMPARE(SavePanel::parentFolder(QUrl::fromLocalFile(dir.filePath("Mixes"))), parent);
        // The root has no parent, and the empty URL says so.
        QVERIFY(SavePanel::parentFolder(QUrl::fromLocalFile(QDir::rootPath())).isEmpty());
    }

    // Through the window's dialog host: the call waits for the answer to its own request.
    void hostAnswersTheRequest()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("stems.zip");
        writeFile(source, "zip");
        auto &panel = SavePanel::shared();
        // From here until detachHost, saveAndReport asks through chooseRequested and waits for
        // answer().
        panel.attachHost();
        connect(
            &panel, &SavePanel::chooseRequested, this,
            [&](int request, const QString &name) {
                QCOMPARE(name, QStringLiteral("stems.zip"));
                // An answer with a foreign request number comes first and must be ignored. Were it
                // accepted, the save would go to wrong.zip.
                panel.answer(request + 100, QUrl::fromLocalFile(dir.filePath("wrong.zip")));
                panel.answer(request, QUrl::fromLocalFile(dir.filePath("right.zip")));
            },
            Qt::QueuedConnection);
        ToastManager::shared().clear();
        const auto result = run(SavePanel::saveAndReport(QUrl::fromLocalFile(source)));
        // The panel is shared, and the next test relies on there being no host.
        panel.detachHost();
        // The lambda refers to this function's locals, while its context object, this, lives on.
        // The connection has to go before they do.
        disconnect(&panel, nullptr, this, nullptr);
        QCOMPARE(result.savedTo, std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath("right.zip"))));
        QVERIFY(!QFileInfo(dir.filePath("wrong.zip")).exists());
        QCOMPARE(ToastManager::shared().count(), 0);
    }

    // With no host attached, the call must end with a failure and not wait for an answer that
    // cannot come. The source does not exist either, so a failure is due whichever is checked
    // first.
    void withoutADialogTheFailureIsReported()
    {
        ToastManager::shared().clear();
        const auto result = run(SavePanel::saveAndReport(QUrl::fromLocalFile("/nonexistent/mix.wav")));
        QVERIFY(result.failure);
        // One failure gives one toast. It arrives here because initTestCase routes notices to the
        // ToastManager.
        QCOMPARE(ToastManager::shared().count(), 1);
        QCOMPARE(ToastManager::shared().toasts().first().style, Toast::Style::error);
    }
};

QTEST_GUILESS_MAIN(tst_SavePanel)
#include "tst_SavePanel.moc"
