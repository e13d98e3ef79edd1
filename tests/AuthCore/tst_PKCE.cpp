/*
 * Checks PKCE code verifiers and challenges from the single random draw up to the finished
 * authorization request. The draw mapping is pinned with chosen 64-bit values, then a scripted
 * draw source shows how rejected draws affect a whole verifier. Live output is random, so it is
 * checked by shape and inequality, while fixed inputs pin exact results. The request tests then
 * confirm that the verifier and its challenge reach the request as a matching pair.
 */
#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"
#include "AuthCore/OAuth2PKCECodeGenerator.h"

#include <QRegularExpression>
#include <QtTest>

#include <deque>
#include <limits>

class TestPKCE : public QObject {
    Q_OBJECT

private slots:
    void indexForDraw_data()
    {
        QTest::addColumn<quint64>("draw");
        QTest::addColumn<int>("index");
        // Multiplied by the 66 letters of the alphabet, both 0 and 2^63 give an exact multiple of
        // 2^64, so the low word is 0; -1 marks such a draw as rejected.
        QTest::newRow("zero is discarded") << quint64(0) << -1;
        QTest::newRow("2^63 is discarded") << (quint64(1) << 63) << -1;
        QTest::newRow("max gives ~") << std::numeric_limits<quint64>::max() << 65;
        // (2^63 + 1) * 66 = 33 * 2^64 + 66, so the high word gives index 33 and the low word is
        // 66.
        QTest::newRow("2^63+1 gives H") << ((quint64(1) << 63) + 1) << 33;
        // 2^64/66 rounded up is the first draw of index 1 that is kept.
        QTest::newRow("first of index 1") << quint64(279496122328932601ull) << 1;
    }
    void indexForDraw()
    {
        QFETCH(quint64, draw);
        QFETCH(int, index);
        QCOMPARE(OAuth2PKCECodeGenerator::indexForDraw(draw), index);
        // A rejected draw has index -1 and must not reach the alphabet lookup.
        if (index >= 0)
            QCOMPARE(OAuth2PKCECodeGenerator::alphabet[index], index == 65 ? '~' : index == 33 ? 'H' : 'b');
    }

    void discardedDrawsAreRedrawnInPlace()
    {
        // 0 and 2^63 yield no character, so the four draws produce only "~H".
        std::deque<quint64> draws{0, std::numeric_limits<quint64>::max(), (quint64(1) << 63), (quint64(1) << 63) + 1};
        const QString v = OAuth2PKCECodeGenerator::verifierFromDraws([&] {
            // Once the script runs out, the maximum draw keeps supplying '~'. It has to be a value
            // that is kept, or the verifier could not reach 128 characters.
            if (draws.empty())
                return std::numeric_limits<quint64>::max();
            const auto d = draws.front();
            draws.pop_front();
            return d;
        });
        QCOMPARE(v.size(), 128);
        QVERIFY(v.startsWith("~H~"));
    }

    void liveVerifiers()
    {
        const auto generator = OAuth2PKCECodeGenerator::live();
        const QString a = generator.generateCodeVerifier();
        const QString b = generator.generateCodeVerifier();
        static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._~-]{128}$"));
        QVERIFY2(shape.match(a).hasMatch(), qPrintable(a));
        QVERIFY(shape.match(b).hasMatch());
        QVERIFY(a != b);
        const QString challenge = OAuth2PKCECodeGenerator::generateCodeChallenge(a);
        // A SHA-256 digest has 32 bytes, which take 43 base64url characters without padding.
        static const QRegularExpression challengeShape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY2(challengeShape.match(challenge).hasMatch(), qPrintable(challenge));
    }

    void rfc7636AppendixB()
    {
        QCOMPARE(OAuth2PKCECodeGenerator::generateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QString("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void testValue()
    {
        QCOMPARE(OAuth2PKCECodeGenerator::test().generateCodeVerifier(), QString("code_verifier"));
        // The override must be in place before the request is constructed, because the request
        // obtains its verifier during construction.
        auto scope = Dependencies::override(
            [](Dependencies &d) { d.set<OAuth2PKCECodeGenerator>(OAuth2PKCECodeGenerator::test()); });
        const OAuth2PKCEAuthenticatorRequest r{OAuth2Parameter(AppEnvironment::production())};
        QCOMPARE(r.codeVerifier, QString("code_verifier"));
        QCOMPARE(r.codeChallenge, OAuth2PKCECodeGenerator::generateCodeChallenge("code_verifier"));
        QCOMPARE(r.codeChallengeMethod, QString("S256"));
    }

    void requestsForOneClientDiffer()
    {
        const OAuth2Parameter p(AppEnvironment::staging());
        const OAuth2PKCEAuthenticatorRequest a{p};
        const OAuth2PKCEAuthenticatorRequest b{p};
        // Equal parameters show that the differences below come from a fresh verifier for each
        // request.
        QCOMPARE(a.parameters, b.parameters);
        QVERIFY(a.codeVerifier != b.codeVerifier);
        QVERIFY(a.codeChallenge != b.codeChallenge);
        QCOMPARE(a.codeChallenge, OAuth2PKCECodeGenerator::generateCodeChallenge(a.codeVerifier));
    }

    void parameters_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("production") << int(AppEnvironment::Kind::production) << "melvaron";
        QTest::newRow("staging") << int(AppEnvironment::Kind::staging) << "melvaron-stg";
        QTest::newRow("development") << int(AppEnvironment::Kind::development) << "melvaron-dev";
    }
    void parameters()
    {
        QFETCH(int, kind);
        QFETCH(QString, scheme);
        const OAuth2Parameter p{AppEnvironment(static_cast<AppEnvironment::Kind>(kind))};
        QCOMPARE(p.callbackURLScheme, scheme);
        QCOMPARE(p.redirectURI, scheme + "://users/auth/callback");
        QCOMPARE(p.responseType, QString("code"));
        QCOMPARE(p.scope, QString("write"));
        static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY2(id.match(p.clientID).hasMatch(), qPrintable(p.clientID));
    }
};

QTEST_GUILESS_MAIN(TestPKCE)
#include "tst_PKCE.moc"
