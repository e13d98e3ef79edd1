// The service object inside a test process, and the accounts file reader.

#include "devservice/Service.h"

#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Runs a devservice::Service inside the test process: configured with port 0, it gets its real
// port from start(), serves from run() on a second thread, and is ended by stop() before that
// thread is joined. The other tests write small temporary files and pass them to the static
// readAccountsFile, which must return the entries in file order or throw std::runtime_error.
class tst_InProcess : public QObject {
    Q_OBJECT

private slots:
    void startsServesAndStops()
    {
        QTemporaryDir dir;
        devservice::Service service({dir.filePath("data"), {{"a@example.com", "pw one"}}, false, 0});
        const int port = service.start();
        QVERIFY(port > 0);
        QCOMPARE(service.baseUrl(), "http://127.0.0.1:" + QString::number(port));
        QVERIFY(service.hasAccounts());
        // run() keeps its caller busy until stop(), hence the second thread. The lambda holds
        // service by reference, so the join has to come before service leaves scope.
        std::thread serving([&] { service.run(); });
        httplib::Client client("127.0.0.1", port);
        auto me = client.Get("/api/internal/v3/mobile/me");
        QVERIFY(me);
        QCOMPARE(me->status, 401);
        service.stop();
        serving.join();
        // An httplib result is false when no response came at all, so this shows that nothing
        // serves the port any more, not that a request was refused.
        QVERIFY(!httplib::Client("127.0.0.1", port).Get("/api/internal/v3/mobile/me"));
    }

    void secondServiceOnTheSamePortFails()
    {
        QTemporaryDir dir;
        devservice::Service first({dir.filePath("one"), {}, false, 0});
        const int port = first.start();
        // The first service is started but not run, so start() alone already claims the port.
        devservice::Service second({dir.filePath("two"), {}, false, port});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start());
    }

    void readsAccountsFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QStringList>("passwords");
        QTest::newRow("comments and blanks")
            << QByteArray("# team\n\n  a@example.com   one\nb@example.com two\n")
            << QStringList{"a@example.com", "b@example.com"} << QStringList{"one", "two"};
        // Only the first gap splits the line: all that follows the address, inner spaces included,
        // is the password.
        QTest::newRow("password with spaces") << QByteArray("c@example.com correct horse battery\n")
                                              << QStringList{"c@example.com"} << QStringList{"correct horse battery"};
        QTest::newRow("tab separated, no final newline")
            << QByteArray("d@example.com\tpw") << QStringList{"d@example.com"} << QStringList{"pw"};
    }

    void readsAccountsFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, emails);
        QFETCH(QStringList, passwords);
        QTemporaryDir dir;
        QFile file(dir.filePath("accounts"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const std::vector<devservice::AccountEntry> accounts = devservice::Service::readAccountsFile(file.fileName());
        QCOMPARE(qsizetype(accounts.size()), emails.size());
        for (size_t i = 0; i < accounts.size(); ++i) {
            QCOMPARE(accounts[i].email, emails.at(qsizetype(i)));
            QCOMPARE(accounts[i].password, passwords.at(qsizetype(i)));
        }
    }

    void refusesBrokenAccountLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no password") << QByteArray("a@example.com\n");
        QTest::newRow("no address") << QByteArray("justaname secret\n");
    }

    void refusesBrokenAccountLines()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        QFile file(dir.filePath("accounts"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        try {
            devservice::Service::readAccountsFile(file.fileName());
            // By default QFAIL returns from the test instead of throwing, so the handler below
            // does not see it.
            QFAIL("a broken line was accepted");
        } catch (const std::runtime_error &error) {
            QVERIFY(QString(error.what()).contains("accounts:1"));
            // The message points at file and line but must not repeat the password, which is
            // "secret" in the second row.
            QVERIFY(!QString(error.what()).contains("secret"));
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, devservice::Service::readAccountsFile(dir.filePath("missing")));
    }
};

QTEST_GUILESS_MAIN(tst_InProcess)
#include "tst_InProcess.moc"
