// The browser sign-in: the callback of the pending attempt is taken, forged
// ones are refused; a second start hands its URL over the local channel.
#include "app/Auth/SingleInstanceChannel.h"
#include "app/Auth/WebAuthenticator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUrlQuery>

namespace {
const QUrl authorizeURL(QStringLiteral("http://127.0.0.1:9/oauth/authorize?client_id=c&redirect_uri=melvaron-dev%3A%2F%2Fusers%2Fauth%2Fcallback&response_type=code"));

struct Attempt {
    std::optional<QUrl> result;
    bool done = false;
    bool threw = false;
};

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
        WebAuthenticator web([&](const QUrl &u) { opened << u; return true; });
        Attempt first;
        start(web, authorizeURL, first);
        web.cancel();
        QTRY_VERIFY(first.done);
        Attempt second;
        start(web, authorizeURL, second);
        QCOMPARE(opened.size(), 2);
        const QString s1 = QUrlQuery(opened[0]).queryItemValue(QStringLiteral("state"));
        const QString s2 = QUrlQuery(opened[1]).queryItemValue(QStringLiteral("state"));
        QCOMPARE(s1.size(), 43); // 32 random bytes
        QVERIFY(s1 != s2);
        QCOMPARE(QUrlQuery(opened[1]).queryItemValue(QStringLiteral("client_id")), QStringLiteral("c"));
        QVERIFY(first.done);
        QVERIFY(!first.result);
        web.cancel();
    }

    void callbacks_data()
    {
        QTest::addColumn<QString>("callback"); // STATE stands for the attempt's state
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the attempt's callback") << "melvaron-dev://users/auth/callback?code=abc&state=STATE" << true;
        QTest::newRow("no state") << "melvaron-dev://users/auth/callback?code=abc" << false;
        QTest::newRow("another state") << "melvaron-dev://users/auth/callback?code=abc&state=forged" << false;
        QTest::newRow("state twice") << "melvaron-dev://users/auth/callback?code=abc&state=forged&state=STATE" << false;
        QTest::newRow("other scheme") << "melvaron://users/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("other host") << "melvaron-dev://evil/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("other path") << "melvaron-dev://users/auth/other?code=abc&state=STATE" << false;
        QTest::newRow("user info") << "melvaron-dev://x@users/auth/callback?code=abc&state=STATE" << false;
        QTest::newRow("http") << "http://users/auth/callback?code=abc&state=STATE" << false;
    }
    void callbacks()
    {
        QFETCH(QString, callback);
        QFETCH(bool, accepted);
        QUrl opened;
        WebAuthenticator web([&](const QUrl &u) { opened = u; return true; });
        Attempt attempt;
        start(web, authorizeURL, attempt);
        QVERIFY(web.isPending());
        const QString state = QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
        const QUrl url(callback.replace(QStringLiteral("STATE"), state));
        QCOMPARE(web.deliverCallback(url), accepted);
        if (accepted) {
            QTRY_VERIFY(attempt.done);
            QCOMPARE(attempt.result, std::optional<QUrl>(url));
            QVERIFY(!web.isPending());
            QVERIFY(!web.deliverCallback(url)); // once only
        } else {
            QVERIFY(web.isPending());
            QTest::qWait(20);
            QVERIFY(!attempt.done);
            web.cancel();
            QTRY_VERIFY(attempt.done);
            QVERIFY(!attempt.result);
        }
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
        QVERIFY(attempt.done);
        QVERIFY(attempt.threw);
        QVERIFY(!web.isPending());
    }

    void secondStartHandsItsURLToTheFirst()
    {
        QTemporaryDir dir;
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
        QVERIFY(!SingleInstanceChannel::send(dir.filePath(QStringLiteral("nobody.socket")), QStringLiteral("x"), 200));
    }
};

QTEST_GUILESS_MAIN(tst_WebSignIn)
#include "tst_WebSignIn.moc"
