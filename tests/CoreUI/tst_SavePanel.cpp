#include "Core/Environment/Localized.h"
#include "CoreUI/Component/SelectionSheets/SavePanel.h"
#include "CoreUI/Component/ToastManager.h"

#include <QCoroSignal>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray bytes(int n)
{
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

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a task to its end on the event loop.
template <typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

SavePanel::Chooser choosing(std::optional<QUrl> answer, QString *proposed)
{
    return [answer, proposed](QString name) -> QCoro::Task<std::optional<QUrl>> {
        *proposed = name;
        co_return answer;
    };
}

} // namespace

class tst_SavePanel : public QObject {
    Q_OBJECT
private slots:
    void init() { Localization::setResolver([] { return false; }); }

    void copiesByteForByteAndProposesTheName()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        const QByteArray data = bytes(3 << 20);
        writeFile(source, data);
        const QString target = dir.filePath("chosen/My Song.wav");
        QDir().mkpath(dir.filePath("chosen"));
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source), choosing(QUrl::fromLocalFile(target), &proposed)));
        QCOMPARE(proposed, QStringLiteral("mix.wav"));
        QCOMPARE(result.savedTo, std::optional<QUrl>(QUrl::fromLocalFile(target)));
        QVERIFY(!result.replacedExisting);
        QVERIFY(!result.failure);
        QCOMPARE(readFile(target), data);
        QCOMPARE(readFile(source), data);
        QVERIFY(!SavePanel::toastFor(result));
    }

    void cancellingWritesNothing()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        writeFile(source, "abc");
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source), choosing(std::nullopt, &proposed)));
        QVERIFY(result.cancelled());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"mix.wav"});
        QVERIFY(!SavePanel::toastFor(result));
    }

    // The dialog has asked about replacing; the save must not be lost, and the user is told.
    void anExistingFileIsReplacedAndReported()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        const QString target = dir.filePath("old.wav");
        writeFile(source, "new content");
        writeFile(target, "old content that is longer");
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source), choosing(QUrl::fromLocalFile(target), &proposed)));
        QVERIFY(result.savedTo);
        QVERIFY(result.replacedExisting);
        QCOMPARE(readFile(target), QByteArray("new content"));
        const auto toast = SavePanel::toastFor(result);
        QVERIFY(toast);
        QCOMPARE(toast->style, Toast::Style::success);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<QString>("targetName");
        QTest::newRow("missing source") << false << "out.wav";
        QTest::newRow("target is a folder") << true << "folder";
        QTest::newRow("target folder missing") << true << "nowhere/out.wav";
    }
    void failures()
    {
        QFETCH(bool, sourceExists);
        QFETCH(QString, targetName);
        QTemporaryDir dir;
        const QString source = dir.filePath("mix.wav");
        if (sourceExists)
            writeFile(source, "x");
        QDir().mkpath(dir.filePath("folder"));
        QString proposed;
        const auto result = run(SavePanel::save(QUrl::fromLocalFile(source), choosing(QUrl::fromLocalFile(dir.filePath(targetName)), &proposed)));
        QVERIFY(!result.savedTo);
        QCOMPARE(result.failure.value_or(QString()), QStringLiteral("The file could not be saved."));
        const auto toast = SavePanel::toastFor(result);
        QVERIFY(toast);
        QCOMPARE(toast->style, Toast::Style::error);
        QVERIFY(!QFileInfo(dir.filePath("out.wav")).exists());
    }

    // Through the window's dialog host: the call waits for the answer to its own request.
    void hostAnswersTheRequest()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("stems.zip");
        writeFile(source, "zip");
        auto &panel = SavePanel::shared();
        panel.attachHost();
        connect(&panel, &SavePanel::chooseRequested, this, [&](int request, const QString &name) {
            QCOMPARE(name, QStringLiteral("stems.zip"));
            panel.answer(request + 100, QUrl::fromLocalFile(dir.filePath("wrong.zip")));
            panel.answer(request, QUrl::fromLocalFile(dir.filePath("right.zip")));
        }, Qt::QueuedConnection);
        ToastManager::shared().clear();
        const auto result = run(SavePanel::saveAndReport(QUrl::fromLocalFile(source)));
        panel.detachHost();
        disconnect(&panel, nullptr, this, nullptr);
        QCOMPARE(result.savedTo, std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath("right.zip"))));
        QVERIFY(!QFileInfo(dir.filePath("wrong.zip")).exists());
        QCOMPARE(ToastManager::shared().count(), 0);
    }

    void withoutADialogTheFailureIsReported()
    {
        ToastManager::shared().clear();
        const auto result = run(SavePanel::saveAndReport(QUrl::fromLocalFile("/nonexistent/mix.wav")));
        QVERIFY(result.failure);
        QCOMPARE(ToastManager::shared().count(), 1);
        QCOMPARE(ToastManager::shared().toasts().first().style, Toast::Style::error);
    }
};

QTEST_GUILESS_MAIN(tst_SavePanel)
#include "tst_SavePanel.moc"
