// The browser sign-in: the callback of the pending attempt is taken, forged
// ones are refused; a second start hands its URL over the local channel.
#include "app/Auth/SingleInstanceChannel.h"
#include "app/Auth/WebAuthenticator.h"

#include <QHostInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <latch>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const QUrl authorizeURL(QStringLiteral(
    "http://127.0.0.1:9/oauth/"
    "authorize?client_id=c&redirect_uri=melvaron-dev%3A%2F%2Fusers%2Fauth%2Fcallback&response_type=code"));

// How one start() ended: a callback fills result, a cancel leaves it empty, and a WebSignInError
// sets threw. In all three cases done becomes true.
struct Attempt {
    std::optional<QUrl> result;
    bool done = false;
    bool threw = false;
};

// A QCoro task runs at once up to its first suspension, so the browser function has been called by
// the time start() returns. The callers drop the task and the coroutine goes on without it. It
// keeps references to web and attempt, so a test must see done before those go out of scope; url
// is taken by value because it has to outlive the call.
QCoro::Task<> start(WebAuthenticator &web, QUrl url, Attempt &attempt)
{
    try {
        attempt.result = co_await web.authenticate(url, QStringLiteral("melvaron-dev"));
    } catch (const WebSignInError &) {
        attempt.threw = true;
    }
    attempt.done = true;
}
} // namespace

class tst_WebSignIn : public QObject {
    Q_OBJECT

private slots:
    void opensTheBrowserWithAFreshState()
    {
        QList<QUrl> opened;
        WebAuthenticator web([&](const QUrl &u) {
            opened << u;
            return true;
        });
        Attempt first;
        start(web, authorizeURL, first);
        // Cancelling frees the authenticator for the second attempt. The caller may be resumed
        // only from the event loop, hence the QTRY_VERIFY that follows.
        web.cancel();
        QTRY_VERIFY(first.done);
        Attempt second;
        start(web, authorizeURL, second);
        QCOMPARE(opened.size(), 2);
        const QString s1 = QUrlQuery(opened[0]).queryItemValue(QStringLiteral("state"));
        const QString s2 = QUrlQuery(opened[1]).queryItemValue(QStringLiteral("state"));
        // 32 bytes are 256 bits; at six bits per base64 character that makes 42.7, rounded up to
        // 43 without padding.
        QCOMPARE(s1.size(), 43); // 32 random bytes
        QVERIFY(s1 != s2);
        // Adding the state must leave the query that was already in the URL intact.
        QCOMPARE(QUrlQuery(opened[1]).queryItemValue(QStringLiteral("client_id")), QStringLiteral("c"));
        QVERIFY(first.done);
        QVERIFY(!first.result);
        // The second attempt is ended too, since its coroutine still refers to locals of this
        // test.
        web.cancel();
        QTRY_VERIFY(second.done);
    }

    void callbacks_data()
    {
        QTest::addColumn<QString>("callback"); // STATE stands for the attempt's state
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the attempt's callback") << "melvaron-dev://users/auth/callback?code=abc&state=STATE" << true;
        QTest::newRow("no state") << "melvaron-dev://users/auth/callback?code=abc" << false;
        QTest::newRow("another state") << "melvaron-dev://users/auth/callback?code=abc&state=forged" << false;
        // The right state is there, but so is a wrong one: a callback that can be read both ways
        // is refused.
        QTest::newRow("state twice") << "melvaron-dev://users/auth/callback?code=abc&state=forged&state=STATE" << false;
        // The scheme has to be the one passed to authenticate(), melvaron-dev, not just a similar
        // one.
        QTest::newRow("other scheme") << "melvaron://users/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("other host") << "melvaron-dev://evil/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("other path") << "melvaron-dev://users/auth/other?code=abc&state=STATE" << false;
        // The host is still "users" here; the part before the @ alone must lead to refusal.
        QTest::newRow("user info") << "melvaron-dev://x@users/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("http") << "http://users/auth/callback?code=abc&state=STATE" << false;
    }
    void callbacks()
    {
        QFETCH(QString, callback);
        QFETCH(bool, accepted);
        QUrl opened;
        WebAuthenticator web([&](const QUrl &u) {
            opened = u;
            return true;
        });
        Attempt attempt;
        start(web, authorizeURL, attempt);
        QVERIFY(web.isPending());
        const QString state = QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
        // replace() changes the fetched text in place; rows without STATE, such as "forged", pass
        // through as written.
        const QUrl url(callback.replace(QStringLiteral("STATE"), state));
        QCOMPARE(web.deliverCallback(url), accepted);
        if (accepted) {
            QTRY_VERIFY(attempt.done);
            // The caller gets the whole callback URL, not just the code.
            QCOMPARE(attempt.result, std::optional<QUrl>(url));
            QVERIFY(!web.isPending());
            QVERIFY(!web.deliverCallback(url)); // once only
        } else {
            // A refused callback must leave the attempt pending, otherwise a forged one could end
            // the real sign-in.
            QVERIFY(web.isPending());
            // The event loop runs for a moment so that a caller resumed by mistake would show up
            // in the next check.
            QTest::qWait(20);
            QVERIFY(!attempt.done);
            web.cancel();
            QTRY_VERIFY(attempt.done);
            QVERIFY(!attempt.result);
        }
    }

    // Quitting during a sign-in destroys the authenticator: the waiting caller still ends,
    // with the callback when it had come and with none when it had not.
    void aWaitingSignInEndsWithItsAuthenticator_data()
    {
        QTest::addColumn<bool>("callbackCame");
        QTest::newRow("still pending") << false;
        QTest::newRow("callback came, caller not yet resumed") << true;
    }
    void aWaitingSignInEndsWithItsAuthenticator()
    {
        QFETCH(bool, callbackCame);
        Attempt attempt;
        QUrl opened;
        // Held by pointer so that the test can choose the moment of destruction.
        auto web = std::make_unique<WebAuthenticator>([&](const QUrl &u) {
            opened = u;
            return true;
        });
        start(*web, authorizeURL, attempt);
        QVERIFY(web->isPending());
        const QUrl callback(QStringLiteral("melvaron-dev://users/auth/callback?code=abc&state=")
                            + QUrlQuery(opened).queryItemValue(QStringLiteral("state")));
        // No event loop runs between this call and reset(), so the callback has been taken but the
        // caller has not been resumed yet.
        if (callbackCame)
            QVERIFY(web->deliverCallback(callback));
        web.reset();
        // Checked without waiting: the destructor itself has to resume the caller, because at quit
        // no event loop may be left to do it.
        QVERIFY(attempt.done);
        QCOMPARE(attempt.result, callbackCame ? std::optional<QUrl>(callback) : std::nullopt);
    }

    void nothingPendingRefusesEverything()
    {
        WebAuthenticator web([](const QUrl &) { return true; });
        QVERIFY(!web.deliverCallback(QUrl(QStringLiteral("melvaron-dev://users/auth/callback?code=abc&state=x"))));
    }

    void browserThatCannotOpenIsAnError()
    {
        WebAuthenticator web([](const QUrl &) { return false; });
        Attempt attempt;
        start(web, authorizeURL, attempt);
        // The failure arrives before start() returns, so no event loop is needed, and nothing may
        // stay pending afterwards.
        QVERIFY(attempt.done);
        QVERIFY(attempt.threw);
        QVERIFY(!web.isPending());
    }

    void secondStartHandsItsURLToTheFirst()
    {
        QTemporaryDir dir;
        // A full path inside a fresh folder serves as the channel's name, so the test cannot meet
        // a running instance or another test.
        const QString name = dir.filePath(QStringLiteral("instance.socket"));
        SingleInstanceChannel first(name);
        QVERIFY(first.listen());
        SingleInstanceChannel second(name);
        QVERIFY(!second.listen()); // a live owner is left alone
        QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
        bool sent = false;
        // The sender blocks; the owner's event loop must run meanwhile, as in two processes.
        QTimer::singleShot(0, [&] {
            sent = SingleInstanceChannel::send(name, QStringLiteral("melvaron-dev://users/auth/callback?code=1"));
        });
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(sent);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("melvaron-dev://users/auth/callback?code=1"));
        // With nobody listening, send() gives up and returns false; the last argument limits how
        // long it keeps trying.
        QVERIFY(!SingleInstanceChannel::send(dir.filePath(QStringLiteral("nobody.socket")), QStringLiteral("x"), 200));
    }

    // What arrives is read as whole lines: a line over the limit is refused whole, one at the
    // limit arrives whole, and lines sent together arrive one by one.
    void channelMessagesAreWholeLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // The limit leaves out the newline: the row at the limit writes limit + 1 bytes and
        // expects a message of limit characters.
        const qsizetype limit = SingleInstanceChannel::maximumMessageBytes;
        QTest::newRow("40,000 bytes") << QByteArray(40000, 'a') + '\n' << QStringList();
        QTest::newRow("one over the limit") << QByteArray(limit + 1, 'b') + '\n' << QStringList();
        QTest::newRow("at the limit") << QByteArray(limit, 'c') + '\n' << QStringList{QString(limit, 'c')};
        QTest::newRow("two in one write") << QByteArray("one\ntwo\n") << QStringList{"one", "two"};
    }
    void channelMessagesAreWholeLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance.socket"));
        SingleInstanceChannel owner(name);
        QVERIFY(owner.listen());
        QSignalSpy received(&owner, &SingleInstanceChannel::messageReceived);
        // A raw socket is used rather than send(), so that the test decides exactly which bytes
        // arrive in one write.
        QLocalSocket socket;
        socket.connectToServer(name);
        QVERIFY(socket.waitForConnected(1000));
        socket.write(bytes);
        if (expected.isEmpty()) {
            QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState); // the owner closed it
        } else {
            QTRY_COMPARE(received.count(), expected.size());
        }
        // Leaves time for a surplus message to arrive; without it, a third message after "one" and
        // "two" could go unseen.
        QTest::qWait(50);
        QStringList messages;
        for (const QList<QVariant> &arguments : received)
            messages.append(arguments.at(0).toString());
        QCOMPARE(messages, expected);
    }

    // Two starts at the same moment (a double click, or the browser's callback
    // while the user starts the app) must not both become the running instance.
    void twoStartsAtOnceMakeOnePrimary()
    {
        // A race may show only now and then, so it is tried many times, each round in a new folder
        // without a lock from the round before.
        for (int round = 0; round < 40; ++round) {
            QTemporaryDir dir;
            const QString name = dir.filePath(QStringLiteral("instance.socket"));
            // The first latch lets both threads call listen() at the same moment. The second keeps
            // both channels alive until both have tried: otherwise one thread could finish and
            // free the name, the other could then rightly take it, and the count would be 2.
            std::latch start(2), done(2);
            std::atomic<int> primaries{0};
            const auto run = [&] {
                // Created inside the thread because a QObject belongs to the thread that makes it;
                // it is also destroyed there.
                SingleInstanceChannel channel(name);
                start.arrive_and_wait();
                if (channel.listen())
                    ++primaries;
                done.arrive_and_wait(); // both own or not at the same time
            };
            std::thread a(run), b(run);
            a.join();
            b.join();
            QCOMPARE(primaries.load(), 1);
        }
    }

    // The owner may hold the lock a moment before it listens: a start in that
    // moment waits for it rather than running a second instance.
    void sendWaitsForAnOwnerThatIsStarting()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance.socket"));
        SingleInstanceChannel first(name);
        QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
        std::atomic<bool> sent{false};
        // send() blocks, so it runs in its own thread while this one keeps the event loop going.
        // The jthread is declared last and joins first on leaving, before the variables it refers
        // to are gone.
        std::jthread sender([&] { sent = SingleInstanceChannel::send(name, QStringLiteral("late"), 5000); });
        // For this long the sender finds nobody listening and has to keep trying, well within its
        // limit of 5000.
        QTest::qWait(300);
        QVERIFY(first.listen());
        QTRY_COMPARE(received.count(), 1);
        // The message can be received before send() has returned in the other thread, so this is
        // waited for separately.
        QTRY_VERIFY(sent);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("late"));
    }

    void staleLocks_data()
    {
        QTest::addColumn<bool>("ownerAlive");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a crashed run's lock and socket") << false << true;
        QTest::newRow("a long-running owner's lock") << true << false;
    }
    void staleLocks()
    {
        QFETCH(bool, ownerAlive);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance.socket"));
        // A plain file stands where the socket should be, as after a run that never cleaned up. It
        // must not stop a new owner whose predecessor is dead.
        QFile socketLeftOver(name);
        QVERIFY(socketLeftOver.open(QIODevice::WriteOnly));
        socketLeftOver.close();
        QLockFile owner(name + QStringLiteral(".lock"));
        // Zero means that this lock does not go stale by age; the file time set below then tests
        // whether the channel follows the same rule.
        owner.setStaleLockTime(0);
        QProcess ended;
        if (ownerAlive) {
            // The living owner is this test process itself, so the process ID in the lock file
            // belongs to a running program.
            QVERIFY(owner.tryLock(0));
        } else {
            // A short program is run to its end to get a process ID that was real but is no longer
            // in use. It is read before waitForFinished(), after which QProcess reports 0.
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForStarted());
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            QFile lock(name + QStringLiteral(".lock"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // This is QLockFile's own layout: process ID, program name and host name, one per
            // line. The host must be this machine, since a process ID from another one cannot be
            // checked here.
            lock.write(QByteArray::number(pid) + "\ntrue\n" + QHostInfo::localHostName().toUtf8() + "\n");
        }
        // An hour old: age alone must never make a live owner's lock stale.
        QFile lock(name + QStringLiteral(".lock"));
        // ReadWrite keeps the content, where WriteOnly would empty the file; setFileTime() needs
        // the file to be open.
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();
        SingleInstanceChannel channel(name);
        QCOMPARE(channel.listen(), taken);
        // A successful send shows that a live socket has taken the place of the leftover file.
        if (taken)
            QVERIFY(SingleInstanceChannel::send(name, QString(), 1000));
    }

    // Without a runtime directory Qt falls back to a name under the shared
    // temporary folder, which another user can take first (Qt then gives none);
    // the socket must still be in a folder only this user can enter.
    void withoutARuntimeDirectoryTheSocketIsPrivate()
    {
        QTemporaryDir shared;
        // World-writable with the sticky bit, as a shared temporary folder usually is.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const passwd *user = ::getpwuid(::getuid());
        QVERIFY(user);
        // Qt's fallback is a folder called runtime- plus the user name. A plain file of that name
        // keeps Qt from creating it, just as another user's entry would.
        QFile taken(shared.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(user->pw_name)));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(shared.path()));
        // The name is worked out from the environment at this moment, so both variables have to be
        // changed before the call.
        const QString name = SingleInstanceChannel::defaultName();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemp);

        const QString folder = QFileInfo(name).absolutePath();
        QVERIFY2(folder != shared.path(), qPrintable(name));
        struct stat st {};
        // lstat() does not follow links, so a link in the folder's place would fail the S_ISDIR
        // check even if it led to a good folder.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        // The mask keeps the set-ID and sticky bits as well, so the mode must be exactly 0700,
        // with nothing for group or others.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        SingleInstanceChannel channel(name);
        QVERIFY(channel.listen());
    }

    // The desktop starts the program for a callback even when nothing runs: it
    // must start in the callback's environment and take the callback itself.
    void aCallbackWithNothingRunningIsTakenInItsEnvironment()
    {
        QTemporaryDir home;
        QDir(home.path()).mkdir(QStringLiteral("run"));
        // Qt expects a runtime directory that its owner alone can enter, so the new folder is
        // narrowed to 0700 before the program sees it.
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // A start clears its temporary folder: never the one the other tests use.
        env.insert(QStringLiteral("TMPDIR"), home.path());
        // Settings, data and caches go below the temporary home, so the run neither reads nor
        // changes those of the user.
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(variable), home.filePath(QString::fromLatin1(variable)));
        // Nothing listens at this path, so the program cannot reach the user's real session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath("no-bus"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The checks below look for literal "category: message" text, so the pattern is fixed here
        // and inherited logging rules, which could silence a category, are removed.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(MELVARON_COMMAND),
                  {QStringLiteral("melvaron-dev://users/auth/callback?code=abc&state=s")});
        QVERIFY(app.waitForStarted(5000));
        QByteArray output;
        // Output is gathered over all calls, since a line can arrive in pieces and one read may
        // already hold the text that a later check looks for.
        const auto saw = [&](const QByteArray &line) {
            output += app.readAll();
            return output.contains(line);
        };
        // The environment follows from the callback's scheme: melvaron-dev has to select
        // development.
        QTRY_VERIFY_WITH_TIMEOUT(saw("com.melvaron.mac.MelvaronMacApp: environment development\n"), 15000);
        // It reached the web sign-in (which has no attempt of this run to match).
        QTRY_VERIFY_WITH_TIMEOUT(saw("com.melvaron.mac.web-sign-in: callback"), 15000);
        QVERIFY2(app.state() == QProcess::Running, output.constData());
        // ...and it is now the running instance.
        QVERIFY(SingleInstanceChannel::send(home.filePath(QStringLiteral("run/melvaron-%1.socket").arg(::getuid())),
                                            QString(), 3000));
        // A polite request to end: the program has to finish by itself within ten seconds.
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(tst_WebSignIn)
#include "tst_WebSignIn.moc"
