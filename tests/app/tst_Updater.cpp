// "Check for Updates…" against a feed served on loopback: the command's
// enabled state, the version comparison and the pages it will open.
#include "app/Update/Updater.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Answers every request with one fixed response.
class FeedServer : public QTcpServer {
public:
    // A test sets status and body before the check starts; they are read anew for each request,
    // while requests counts the answers given.
    int status = 200;
    QByteArray body;
    int requests = 0;

    FeedServer()
    {
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide; url() reads the chosen one back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued sockets, so the queue is
            // drained until it gives null.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.1 " + QByteArray::number(status)
                                  + " X\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Bytes already written still go out before the connection closes; the
                    // disconnected signal then deletes the socket.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Plain http is accepted here because the host is loopback; noFeedMeansNoCommand shows a
    // remote http feed being turned down.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(serverPort())); }
};
} // namespace

class tst_Updater : public QObject {
    Q_OBJECT

private slots:
    void noFeedMeansNoCommand()
    {
        Updater none(std::nullopt, QVersionNumber(0, 1, 0), [](const QUrl &) { return true; });
        QVERIFY(!none.canCheckForUpdates());
        // A remote feed over plain http is not read.
        Updater plain(QUrl(QStringLiteral("http://updates.example.com/feed.json")), QVersionNumber(0, 1, 0),
                      [](const QUrl &) { return true; });
        QVERIFY(!plain.canCheckForUpdates());
        QVERIFY(!Updater::feedFromConfiguration(QStringLiteral(":/app/update.json")));
    }

    // Versions are judged against the running 0.1.0 that outcomes() passes: 0.2.0 is newer, 0.1.0
    // is the same and 0.0.9 is older, and the last two both count as up to date.
    void outcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("opens"); // "" : nothing to open
        QTest::newRow("newer") << 200
                               << QByteArray(
                                      "{\"version\":\"0.2.0\",\"downloadPage\":\"https://example.com/download\"}")
                               << int(Updater::Outcome::updateAvailable) << "https://example.com/download";
        QTest::newRow("same") << 200
                              << QByteArray("{\"version\":\"0.1.0\",\"downloadPage\":\"https://example.com/download\"}")
                              << int(Updater::Outcome::upToDate) << "";
        QTest::newRow("older") << 200
                               << QByteArray(
                                      "{\"version\":\"0.0.9\",\"downloadPage\":\"https://example.com/download\"}")
                               << int(Updater::Outcome::upToDate) << "";
        // Version 9 is newer than 0.1.0, so it is the scheme of the page that has to turn this row
        // into a failure.
        QTest::newRow("page not https") << 200
                                        << QByteArray("{\"version\":\"9\",\"downloadPage\":\"file:///usr/bin/sh\"}")
                                        << int(Updater::Outcome::failed) << "";
        QTest::newRow("no version") << 200 << QByteArray("{\"downloadPage\":\"https://example.com\"}")
                                    << int(Updater::Outcome::failed) << "";
        QTest::newRow("server error") << 500 << QByteArray("{}") << int(Updater::Outcome::failed) << "";
        QTest::newRow("too large") << 200 << QByteArray(Updater::maximumFeedBytes + 10, ' ')
                                   << int(Updater::Outcome::failed) << "";
    }
    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, opens);
        FeedServer server;
        server.status = status;
        server.body = body;
        // Declared before the updater, whose callback holds a reference to it. Pages land in this
        // list instead of in a browser.
        QList<QUrl> opened;
        Updater updater(server.url(), QVersionNumber(0, 1, 0), [&](const QUrl &u) {
            opened << u;
            return true;
        });
        QVERIFY(updater.canCheckForUpdates());
        // The spy is attached before the check starts, so the signal cannot be missed.
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates()); // one check at a time
        // This call comes while the first check is running and must be ignored: the server may
        // count one request, not two.
        updater.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requests, 1);
        QCOMPARE(int(finished.at(0).at(0).value<Updater::Outcome>()), outcome);
        QVERIFY(updater.canCheckForUpdates());
        // The return value tells whether there was a page to open. In the rows that fail or are up
        // to date it is false and the list stays empty, so the file: page never reaches the
        // opener.
        QCOMPARE(updater.openDownloadPage(), !opens.isEmpty());
        QCOMPARE(opened, opens.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opens)});
    }
};

QTEST_GUILESS_MAIN(tst_Updater)
#include "tst_Updater.moc"
