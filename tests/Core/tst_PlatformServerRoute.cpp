/*
 * Checks the URLs that the router builds for sign-in, help and web pages, and the helpers that
 * read query items back out of a URL. The results depend on two process-wide settings, the
 * development base URL and the language resolver, and on the environment put in place through
 * Dependencies. The first two are set or reset around each test, while the environment override is
 * held by a local in the tests that need it.
 */
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/Localized.h"
#include "Core/ServerRoute/ServerRoute.h"

#include <QtTest>

// QTest data columns need their type known to Qt's meta-type system.
Q_DECLARE_METATYPE(ServerRoute)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPlatformServerRoute : public QObject {
    Q_OBJECT

    static AuthenticateRequest request()
    {
        // Designated initialisers must follow the declaration order of the fields. The values all
        // differ, so two swapped fields would show up in the comparison.
        return {.clientID = "client-id_43",
                .callbackURLScheme = "melvaron-dev",
                .codeChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
                .codeChallengeMethod = "S256",
                .redirectURI = "melvaron-dev://users/auth/callback",
                .responseType = "code",
                .scope = "write"};
    }

private slots:
    // Gives development a fixed local base, so whole URLs can be compared.
    void init() { AppEnvironment::setDevelopmentBaseURLOverride(QUrl("http://127.0.0.1:41000")); }
    // Runs even when a test fails half-way, so a changed language or base URL does not leak into
    // the next one.
    void cleanup()
    {
        Localization::setResolver({});
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
    }

    void authoriseURL()
    {
        // Kept in a named local until the function returns, so the override is still held when
        // url() reads the environment.
        auto scope =
            Dependencies::override([](Dependencies &d) { d.set<AppEnvironment>(AppEnvironment::development()); });
        const QUrl url = ServerRouter().url(ServerRoute::oAuth2(ServerRoute::OAuth2::authorize(request())));
        QCOMPARE(url.scheme(), QString("http"));
        QCOMPARE(url.host(), QString("127.0.0.1"));
        QCOMPARE(url.port(), 41000);
        QCOMPARE(url.path(), QString("/oauth/authorize"));
        QVERIFY(!url.hasFragment());
        // Compared as a list, so the order of the six items counts as well as their values.
        const QList<URLQueryItem> expected{
            {"client_id", "client-id_43"},     {"redirect_uri", "melvaron-dev://users/auth/callback"},
            {"response_type", "code"},         {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
            {"code_challenge_method", "S256"}, {"scope", "write"},
        };
        QCOMPARE(queryItems(url), expected); // the callback scheme is not sent
        // The redirect URI is one encoded value, not a second path or query.
        QVERIFY(
            url.toString(QUrl::FullyEncoded).contains("redirect_uri=melvaron-dev%3A%2F%2Fusers%2Fauth%2Fcallback&"));
    }

    void authoriseValuesCannotAddItems()
    {
        AuthenticateRequest r = request();
        // Left unencoded, this scope would end at "write", add a second client_id as a seventh
        // item and start a fragment. Encoded, it stays one value and the count remains six.
        r.scope = "write&client_id=other#frag";
        const QUrl url = ServerRouter().url(ServerRoute::oAuth2(ServerRoute::OAuth2::authorize(r)));
        const auto items = queryItems(url);
        QCOMPARE(items.size(), 6);
        // Reading the item back decodes it to the same text that went in.
        QCOMPARE(queryItemValue("scope", items), std::optional<QString>("write&client_id=other#frag"));
        QCOMPARE(queryItemValue("client_id", items), std::optional<QString>("client-id_43"));
        QVERIFY(!url.hasFragment());
    }

    void authoriseUsesTheEnvironment()
    {
        auto scope = Dependencies::override([](Dependencies &d) { d.set<AppEnvironment>(AppEnvironment::staging()); });
        const QUrl url = ServerRouter().url(ServerRoute::oAuth2(ServerRoute::OAuth2::authorize(request())));
        // Without path and query only scheme, host and port remain, which must equal the staging
        // base.
        QCOMPARE(url.adjusted(QUrl::RemoveQuery | QUrl::RemovePath), AppEnvironment::staging().baseURL());
    }

    void webPages_data()
    {
        QTest::addColumn<ServerRoute>("route");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("pathAndFragment"); // on the environment's base; empty: an outside page
        // The FAQ is a section of the license page, reached by its fragment; Japanese puts /ja in
        // front of the path and keeps the fragment last.
        QTest::newRow("faq en") << ServerRoute::help(ServerRoute::Help::faq) << false << "/vorl/license#faq";
        QTest::newRow("faq ja") << ServerRoute::help(ServerRoute::Help::faq) << true << "/ja/vorl/license#faq";
        QTest::newRow("license en") << ServerRoute::web(ServerRoute::Web::license) << false << "/vorl/license";
        QTest::newRow("license ja") << ServerRoute::web(ServerRoute::Web::license) << true << "/ja/vorl/license";
        QTest::newRow("privacy en") << ServerRoute::web(ServerRoute::Web::privacyPolicy) << false << "/vorl/privacy";
        QTest::newRow("privacy ja") << ServerRoute::web(ServerRoute::Web::privacyPolicy) << true << "/ja/vorl/privacy";
    }
    void webPages()
    {
        QFETCH(ServerRoute, route);
        QFETCH(bool, japanese);
        QFETCH(QString, pathAndFragment);
        Localization::setResolver([japanese] { return japanese; });
        auto scope =
            Dependencies::override([](Dependencies &d) { d.set<AppEnvironment>(AppEnvironment::development()); });
        QCOMPARE(ServerRouter().url(route), QUrl("http://127.0.0.1:41000" + pathAndFragment));
    }

    void outsidePages_data()
    {
        QTest::addColumn<ServerRoute>("route");
        QTest::addColumn<bool>("perLanguage");
        QTest::newRow("feedback") << ServerRoute::help(ServerRoute::Help::feedback) << true;
        QTest::newRow("customer support") << ServerRoute::help(ServerRoute::Help::customerSupport) << true;
        QTest::newRow("terms") << ServerRoute::web(ServerRoute::Web::termsOfService) << true;
        // The one page here with the same address in both languages.
        QTest::newRow("withdrawal") << ServerRoute::help(ServerRoute::Help::withdrawal) << false;
    }
    void outsidePages()
    {
        QFETCH(ServerRoute, route);
        QFETCH(bool, perLanguage);
        // The same route is asked for twice with the resolver changed in between, so the language
        // must be read at each call and not kept from the first.
        Localization::setResolver([] { return false; });
        const QUrl english = ServerRouter().url(route);
        Localization::setResolver([] { return true; });
        const QUrl japanese = ServerRouter().url(route);
        QVERIFY(english.isValid() && english.scheme() == "https");
        QVERIFY(japanese.isValid() && japanese.scheme() == "https");
        // Works in both directions: true demands two different URLs, false demands identical ones.
        QCOMPARE(english != japanese, perLanguage);
    }

    void queryItemsOfURLs_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<int>("count");
        // A typed empty optional, because the value streamed into a row must have exactly the
        // column's type.
        const std::optional<QString> none;
        QTest::newRow("callback code") << QUrl("melvaron://users/auth/callback?code=abc123&state=x") << "code"
                                       << std::optional<QString>("abc123") << 2;
        QTest::newRow("first of two") << QUrl("melvaron://cb?code=first&code=second") << "code"
                                      << std::optional<QString>("first") << 2;
        // The first item with the name decides, even without a value: the lookup gives nothing and
        // does not go on to "second".
        QTest::newRow("first has no value") << QUrl("melvaron://cb?code&code=second") << "code" << none << 2;
        // "code=" has an empty value, which is distinct from the missing value of a bare "code".
        QTest::newRow("empty value") << QUrl("melvaron://cb?code=") << "code" << std::optional<QString>("") << 1;
        QTest::newRow("exact name only") << QUrl("melvaron://cb?Code=a&codes=b") << "code" << none << 2;
        // Escapes are decoded once, %2F to a slash and %20 to a space, while a plus sign stays a
        // plus and is not read as a space.
        QTest::newRow("decoded, plus kept")
            << QUrl::fromEncoded("melvaron://cb?code=a%2Fb+c%20d") << "code" << std::optional<QString>("a/b+c d") << 1;
        QTest::newRow("no query") << QUrl("melvaron://users/auth/callback") << "code" << none << 0;
        QTest::newRow("error answer") << QUrl("melvaron://cb?error=access_denied") << "code" << none << 1;
        // An invalid URL yields an empty list, the same as one without a query.
        QTest::newRow("invalid URL") << QUrl("http://[bad") << "code" << none << 0;
    }
    void queryItemsOfURLs()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, value);
        QFETCH(int, count);
        const auto items = queryItems(url);
        // Counts all items in the query, not only those with the name looked up.
        QCOMPARE(items.size(), count);
        QCOMPARE(queryItemValue(name, items), value);
    }
};

QTEST_GUILESS_MAIN(TestPlatformServerRoute)
#include "tst_PlatformServerRoute.moc"
