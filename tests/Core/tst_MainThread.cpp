/*
 * Checks that the main thread is recognised and that objects bound to it stop calls from other
 * threads. A stopped call ends the process, so each use runs in a forked child and the parent
 * judges it by the exit status. Every use runs twice, first on the child's main thread and then on
 * a second thread.
 */
#include "Core/CoreData/VocalTrack.h"
#include "Core/Environment/AppLanguageModel.h"
#include "Core/ProjectState/V3DownloadChargeCache.h"
#include "Core/Task/MainThread.h"

#include <QtTest>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs `use` in a child process, on the child's main thread or on a thread of its own, and
// tells whether the child ended normally.
bool childEndsNormally(const std::function<void()> &use, bool offMainThread)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The child ends silently: neither the runner's failure report nor its crash handler.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // With the default action an abort ends the child by signal, which the parent can tell
        // from a normal exit.
        std::signal(SIGABRT, SIG_DFL);
        if (offMainThread)
            std::thread(use).join();
        else
            use();
        // Leaves without running static destructors or exit handlers, and keeps the child from
        // returning into the parent's test run.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with code 0 gives true. A child ended by SIGABRT gives false already at WIFEXITED,
    // and a nonzero code fails the second half.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

class TestMainThread : public QObject {
    Q_OBJECT

private slots:
    void tellsTheMainThreadApart()
    {
        QVERIFY(onMainThread());
        // Starts as true so that the check fails if the worker never writes it. The join makes the
        // later read free of a race.
        bool onWorker = true;
        std::thread([&] { onWorker = onMainThread(); }).join();
        QVERIFY(!onWorker);
    }

    void mainThreadObjectsStopCallsFromOtherThreads_data()
    {
        QTest::addColumn<std::function<void()>>("use");
        QTest::newRow("download charge cache") << std::function<void()>([] {
            // Statics are built on the first call, which happens in the child, so each child
            // builds its own object on the thread that uses it. The parent only stores the
            // function.
            static V3DownloadChargeCache cache;
            cache.recordCharge({}, V3VorlDownloadKind::stems);
        });
        QTest::newRow("vocal track") << std::function<void()>([] {
            static VocalTrack track;
            track.setVolume(0.5f);
        });
        QTest::newRow("language model") << std::function<void()>([] {
            static QTemporaryDir folder;
            static AppLanguageModel model(UserDefaultsClient::live(
                std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat)));
            model.setSelection(AppLanguageSelection::japanese);
        });
    }
    void mainThreadObjectsStopCallsFromOtherThreads()
    {
#ifndef MELVARON_THREAD_CHECKS
        QSKIP("thread checks are off in this build");
#endif
        QFETCH(std::function<void()>, use);
        // The control run comes first: it shows that the use itself works, so a failure in the
        // next line comes from the thread.
        QVERIFY(childEndsNormally(use, false));
        QVERIFY(!childEndsNormally(use, true));
    }
};

QTEST_GUILESS_MAIN(TestMainThread)
#include "tst_MainThread.moc"
