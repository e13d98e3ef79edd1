// scripts/run and the desktop entry it writes: the browser's sign-in callback
// must reach a development start of the app, and a second run while one runs
// must not touch the first one's account or service.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Checks the development launcher by running the shell scripts as child processes and looking at
// what they print, write and start. One group reads the generated Exec line back with a small
// strict parser, so the quoting is judged apart from any launcher. Another installs the entry in a
// temporary home beside a fake app, lets xdg-open or gio open the callback, and compares the
// arguments the fake app recorded. The last holds the run lock itself and expects the run script
// to give up. MELVARON_SOURCE_DIR must be set, or the scripts are looked for under /scripts/.
const QString scripts = qEnvironmentVariable("MELVARON_SOURCE_DIR") + QStringLiteral("/scripts/");
const QString callback = QStringLiteral("melvaron-dev://users/auth/callback?code=abc&state=xyz");

// Reads an Exec value as the desktop-entry rules say: the string escapes first,
// then the quoting (reserved characters only inside double quotes, there with
// ", `, $ and \ escaped), then the field codes (%u outside quotes, %% a percent
// sign). None when the value breaks a rule.
std::optional<QStringList> execArguments(const QString &value, const QString &url)
{
    // The first of two decoding passes, which must stay in this order. For a path with a double
    // quote the entry holds two backslashes and the quote; this pass leaves one backslash and the
    // quote, and the second pass leaves the quote alone.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        const QHash<QChar, QChar> escapes{{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
        // A backslash before a quote, dollar or backtick is refused here, so a value escaped for
        // the quoting but not again as a string fails.
        if (!escapes.contains(value[i]))
            return std::nullopt;
        unescaped += escapes.value(value[i]);
    }

    const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList arguments;
    qsizetype i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        QString argument;
        bool quoted = false;
        if (unescaped[i] == QLatin1Char('"')) {
            quoted = true;
            for (++i;; ++i) {
                if (i == unescaped.size())
                    return std::nullopt;
                const QChar c = unescaped[i];
                if (c == QLatin1Char('"'))
                    break;
                if (c == QLatin1Char('\\')) {
                    // Inside quotes a backslash may only precede one of these four characters;
                    // before anything else, or at the end, the value is refused.
                    if (++i == unescaped.size() || !QStringLiteral("\"`$\\").contains(unescaped[i]))
                        return std::nullopt;
                    argument += unescaped[i];
                } else if (c == QLatin1Char('`') || c == QLatin1Char('$')) {
                    return std::nullopt;
                } else {
                    argument += c;
                }
            }
            // Steps over the closing quote. A quoted part has to be a whole argument, so text
            // directly after it is refused.
            ++i;
            if (i < unescaped.size() && unescaped[i] != QLatin1Char(' '))
                return std::nullopt;
        } else {
            for (; i < unescaped.size() && unescaped[i] != QLatin1Char(' '); ++i) {
                if (reserved.contains(unescaped[i]))
                    return std::nullopt;
                argument += unescaped[i];
            }
        }
        // Only a bare, unquoted %u becomes the URL. It is added as it stands, without the percent
        // handling below.
        if (!quoted && argument == QLatin1String("%u")) {
            arguments << url;
            continue;
        }
        QString expanded;
        for (qsizetype k = 0; k < argument.size(); ++k) {
            if (argument[k] != QLatin1Char('%')) {
                expanded += argument[k];
                continue;
            }
            // A percent sign counts only when doubled: 100%%u gives 100%u, while 100%u is refused
            // at the u.
            if (++k == argument.size() || argument[k] != QLatin1Char('%'))
                return std::nullopt; // a field code inside quotes or inside a word
            expanded += QLatin1Char('%');
        }
        arguments << expanded;
    }
    return arguments;
}

QString execValue(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    // With no Exec line the parser gets an empty value and returns an empty list, not none, so the
    // test then fails on comparing the arguments.
    return {};
}

QByteArray desktopEntry(const QString &app)
{
    QProcess script;
    script.start(scripts + QStringLiteral("desktop-entry"), {app});
    // Failing to start, taking over ten seconds and a non-zero exit all come back as an empty
    // entry, which callers treat as failure.
    if (!script.waitForFinished(10000) || script.exitCode() != 0)
        return {};
    return script.readAllStandardOutput();
}

// A stand-in for the app that writes the arguments it was started with.
QString fakeApp(const QString &folder, const QString &record)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/melvaron");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // printf repeats its format for each argument, giving one line apiece, and the quoted "$@"
    // keeps an argument with spaces whole. The record path stands between single quotes in the
    // script, so it must not contain one itself. Each start overwrites the record.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// A record not written yet reads as an empty list, so a caller can poll. Skipping empty parts
// drops the piece after the last newline, and would also hide an empty argument.
QStringList recorded(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class tst_DevRunScript : public QObject {
    Q_OBJECT

    // A home of its own, so that the launchers see only the entry written here.
    QProcessEnvironment sandbox(const QTemporaryDir &home)
    {
        // Starts empty instead of copying the system environment, so variables of the desktop
        // session running the test do not reach the launchers.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        // Names a folder that is never created. Left unset, the launchers would fall back to the
        // system's own data folders and could find other entries there.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("none")));
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("false")); // never a real browser
        return env;
    }

    bool install(const QTemporaryDir &home, const QString &app)
    {
        const QString applications = home.filePath(QStringLiteral("data/applications"));
        QDir().mkpath(applications);
        QFile entry(applications + QStringLiteral("/melvaron-dev.desktop"));
        const QByteArray text = desktopEntry(app);
        // An empty text stops before the file is opened, so a failed script leaves no entry
        // behind. The file is closed on return, so the whole text is on disk before a launcher
        // reads it.
        return !text.isEmpty() && entry.open(QIODevice::WriteOnly) && entry.write(text) == text.size();
    }

private slots:
    void execLineFollowsTheQuotingRules_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/opt/melvaron/build/app";
        QTest::newRow("space") << "/home/a user/My Projects/build/app";
        QTest::newRow("double quote") << "/srv/the \"best\" build/app";
        QTest::newRow("dollar") << "/srv/$HOME/build/app";
        QTest::newRow("backslash") << "/srv/back\\slash/app";
        QTest::newRow("backtick") << "/srv/`id`/app";
        QTest::newRow("single quote") << "/srv/it's/app";
        // The path holds a literal %u, which the script has to write as %%u; otherwise the parser
        // refuses the value.
        QTest::newRow("percent") << "/srv/100%u/app";
    }
    void execLineFollowsTheQuotingRules()
    {
        QFETCH(QString, folder);
        const QString app = folder + QStringLiteral("/melvaron");
        const QByteArray entry = desktopEntry(app);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // The newlines on both sides make this match a whole line, not part of a longer one.
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/melvaron-dev;\n"));
        const QString exec = execValue(entry);
        const std::optional<QStringList> arguments = execArguments(exec, callback);
        QVERIFY2(arguments, qPrintable(exec));
        QCOMPARE(*arguments,
                 QStringList({app, QStringLiteral("--environment"), QStringLiteral("development"), callback}));
    }

    void pathsNoEntryCanNameAreRefused()
    {
        QProcess script;
        // Run directly, because desktopEntry() returns the same empty value for a timeout as for a
        // refusal. A line break cannot stand in a one-line Exec path.
        script.start(scripts + QStringLiteral("desktop-entry"), {QStringLiteral("/srv/two\nlines/melvaron")});
        QVERIFY(script.waitForFinished(10000));
        QVERIFY(script.exitCode() != 0);
        QVERIFY(script.readAllStandardOutput().isEmpty());
    }

    // What the browser does with the callback outside a desktop session.
    void xdgOpenStartsTheDevelopmentApp()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-utils is not installed");
        QTemporaryDir home;
        const QString record = home.filePath(QStringLiteral("arguments"));
        const QString app = fakeApp(home.filePath(QStringLiteral("build/app")), record);
        QVERIFY(install(home, app));
        QProcessEnvironment env = sandbox(home);
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99")); // never opened: only "a display exists"
        QProcess mime;
        mime.setProcessEnvironment(env);
        // Makes the installed entry the default for the scheme within the sandbox home; xdg-open
        // looks this up, so it has to come first.
        mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("melvaron-dev.desktop"),
                                                QStringLiteral("x-scheme-handler/melvaron-dev")});
        QVERIFY(mime.waitForFinished(10000));
        QCOMPARE(mime.exitCode(), 0);
        QProcess open;
        open.setProcessEnvironment(env);
        open.start(QStringLiteral("xdg-open"), {callback});
        QVERIFY(open.waitForFinished(20000));
        // Read once, straight after xdg-open ends, so the app must have finished by then. The
        // record is the proof here, not the exit code of xdg-open.
        QCOMPARE(recorded(record),
                 QStringList({QStringLiteral("--environment"), QStringLiteral("development"), callback}));
    }

    // The desktop's own launcher reads the quoted form.
    void gioLaunchesAQuotedPath()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            QSKIP("gio is not installed");
        QTemporaryDir home;
        const QString record = home.filePath(QStringLiteral("arguments"));
        // One folder name with a space, double quotes, a dollar, a backslash and backticks, so a
        // real launcher has to undo every escape at once.
        const QString app = fakeApp(home.filePath(QStringLiteral("my \"odd\" $build\\`x`/app")), record);
        QVERIFY(install(home, app));
        QProcess launch;
        launch.setProcessEnvironment(sandbox(home));
        launch.start(QStringLiteral("gio"),
                     {QStringLiteral("launch"), home.filePath(QStringLiteral("data/applications/melvaron-dev.desktop")),
                      callback});
        QVERIFY(launch.waitForFinished(20000));
        QCOMPARE(launch.exitCode(), 0);
        // Polls, because gio may return before the program it launched has written its record.
        QTRY_COMPARE(recorded(record),
                     QStringList({QStringLiteral("--environment"), QStringLiteral("development"), callback}));
    }

    // A second run would print a new password for the account the first run
    // shows, and its exit would stop the service: it must refuse, touching nothing.
    void runRefusesWhileOneRuns()
    {
        QTemporaryDir home;
        const QString state = home.filePath(QStringLiteral("state/melvaron-dev"));
        QVERIFY(QDir().mkpath(state));
        QFile accounts(state + QStringLiteral("/accounts.txt"));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write("dev@example.com first-runs-password\n");
        accounts.close();
        // The first run holds the lock.
        const int lock = ::open(QFile::encodeName(state + QStringLiteral("/run.lock")).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        // The lock belongs to this open of the file, so another open of run.lock conflicts with it
        // even in a child process. Non-blocking, so a lock that cannot be had fails the test
        // instead of hanging it.
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);

        QProcess run;
        QProcessEnvironment env = sandbox(home);
        // Has to lead to the state folder prepared above, or the script would find neither the
        // held lock nor the accounts file.
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        run.setProcessEnvironment(env);
        run.start(scripts + QStringLiteral("run"));
        // The result is kept and checked only after the kill and the close, since a failing
        // QVERIFY returns at once and would skip both. The lock stays held for as long as the
        // script is waited for.
        const bool finished = run.waitForFinished(30000);
        if (!finished)
            run.kill();
        ::close(lock);
        QVERIFY2(finished, "the second run went on");
        QCOMPARE(run.exitCode(), 1);
        // Exit code 1 alone could come from another failure; the message shows that the lock was
        // the reason.
        QVERIFY(run.readAllStandardError().contains("already running"));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QCOMPARE(accounts.readAll(), QByteArray("dev@example.com first-runs-password\n"));
        // The refusal has to come before the script installs its desktop entry, not only before it
        // touches the accounts.
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("data/applications/melvaron-dev.desktop"))));
    }
};

QTEST_GUILESS_MAIN(tst_DevRunScript)
#include "tst_DevRunScript.moc"
