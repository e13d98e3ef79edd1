// The session view model over fakes of its clients: the restore decision
// table, the browser sign-in outcomes and the sign-out.
#include "Core/Environment/Localized.h"
#include "V3APIClient/V3APIError.h"
#include "app/Auth/SplashViewModel.h"
#include "app/Auth/WebAuthenticator.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
// What the fake clients serve and write down. It is held by shared_ptr because the fakes' lambdas
// keep it as well as the test.
struct Recorded {
    // The fake key chain's single slot: loading reads it, saving overwrites it, and saving nullopt
    // empties it.
    std::optional<V3TokenResponse> token;
    QStringList events;
    // The start value differs from nullopt, so a test can tell "set to no user" from "not set at
    // all". The restore row without an account id depends on this.
    std::optional<QString> analyticsUserID = QStringLiteral("unset");
    QMap<QString, std::optional<QString>> properties;
    int logoutCalls = 0;
    int tokenCalls = 0;
    std::optional<V3TokenRequest> lastTokenRequest;
};

// Builds an otherwise fixed token. Either time may be left out, because the restore treats a
// missing creation time and a missing lifetime differently.
V3TokenResponse tokenCreated(std::optional<qint64> createdAt, std::optional<qint64> expiresIn)
{
    return V3TokenResponse{.accessToken = QStringLiteral("access"),
                           .tokenType = QStringLiteral("Bearer"),
                           .expiresIn = expiresIn,
                           .refreshToken = std::nullopt,
                           .scope = QStringLiteral("write"),
                           .createdAt = createdAt};
}
} // namespace

// The data tables have columns of this type, and addColumn and QFETCH need it registered as a
// metatype.
Q_DECLARE_METATYPE(std::optional<QString>)

class tst_SplashViewModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Recorded> m_rec;
    std::shared_ptr<QSettings> m_settings;
    UserDefaultsClient m_defaults;
    V3APIClient m_api;
    std::optional<Dependencies::Scope> m_scope;

    // Puts the fakes in force. Tests finish setting up m_api before they call this, and create the
    // model after it.
    void install()
    {
        // The lambdas capture this copy of the pointer instead of the test object, so they stay
        // bound to the record of their own test.
        auto rec = m_rec;
        KeyChainClient keyChain;
        keyChain.loadToken = [rec]() -> QCoro::Task<std::optional<V3TokenResponse>> {
            co_return std::optional<V3TokenResponse>(rec->token);
        };
        keyChain.saveToken = [rec](std::optional<V3TokenResponse> t) -> QCoro::Task<> {
            rec->token = t;
            co_return;
        };
        AnalyticsClient::Backend backend;
        backend.logEvent = [rec](const QString &name, const std::optional<QVariantMap> &) { rec->events << name; };
        backend.setUserID = [rec](const std::optional<QString> &id) { rec->analyticsUserID = id; };
        backend.setUserProperty = [rec](const QString &name, const std::optional<QString> &v) {
            rec->properties[name] = v;
        };
        backend.appInstanceID = [] { return std::optional<QString>(); };
        // emplace evaluates its argument first. Without this reset, new overrides would be made
        // while the old scope was still active, and the old one would end after them.
        m_scope.reset();
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<KeyChainClient>(keyChain);
            d.set<UserDefaultsClient>(m_defaults);
            d.set<V3APIClient>(m_api);
            d.set<AnalyticsClient>(AnalyticsClient::over(backend));
            // The sign-in tests expect the callback scheme that belongs to this environment.
            d.set<AppEnvironment>(AppEnvironment::development());
        }));
    }

    // Sets the account the service reports. The throw happens inside the coroutine, so the error
    // reaches the model when it awaits the task and not at the call.
    void respondMe(std::optional<QString> id, bool fails = false)
    {
        m_api.getUserStatus = [id, fails]() -> QCoro::Task<V3UserResponse> {
            if (fails)
                throw V3APIError(V3APIError::Case::unauthorized);
            co_return V3UserResponse{.id = id, .email = QStringLiteral("dev@example.com")};
        };
    }

    // Drives a task to its end on the event loop. If the task throws, the flag stays false and the
    // wait fails by time-out.
    static void run(QCoro::Task<> task)
    {
        bool done = false;
        // The task and the flag are passed as parameters, not captured: the lambda is a temporary,
        // and its captures would be gone when the coroutine resumes.
        [](QCoro::Task<> t, bool &flag) -> QCoro::Task<> {
            co_await t;
            flag = true;
        }(std::move(task), done);
        QTRY_VERIFY(done);
    }

private slots:
    // QtTest calls this before each data row, so a row gets its own record, defaults and API
    // client.
    void init()
    {
        // The texts compared are the English ones.
        Localization::setResolver([] { return false; });
        m_rec = std::make_shared<Recorded>();
        m_settings = std::make_shared<QSettings>(
            m_dir.filePath(QStringLiteral("defaults-%1.ini").arg(QTest::currentTestFunction())), QSettings::IniFormat);
        // The file is named after the test function, so the rows of one function share it.
        // Clearing removes the user id the previous row stored.
        m_settings->clear();
        // The real defaults client over a temporary file, so the user id takes the same way
        // through the settings as in the application.
        m_defaults = UserDefaultsClient::live(m_settings);
        // Starts with no working calls: a test supplies those its path needs, and an unexpected
        // one does not pass for an answer.
        m_api = V3APIClient::unimplemented();
        auto rec = m_rec;
        // Working by default, since some tests sign out merely as a step; the sign-out test
        // replaces it.
        m_api.logout = [rec]() -> QCoro::Task<void> {
            ++rec->logoutCalls;
            co_return;
        };
    }
    // Also runs after a failed check has left the test early, so overrides do not leak into the
    // next row.
    void cleanup() { m_scope.reset(); }

    // The first six columns set the scene and the last three give the expected result: signed in
    // or not, whether the next browser session starts cleared, and the user id left in the
    // defaults.
    void restoreDecides_data()
    {
        QTest::addColumn<std::optional<QString>>("storedUserID");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<qint64>("createdAgo"); // seconds before now; -1: no createdAt
        QTest::addColumn<qint64>("expiresIn");  // -1: none
        QTest::addColumn<std::optional<QString>>("accountID");
        QTest::addColumn<bool>("meFails");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("clearSession");
        QTest::addColumn<std::optional<QString>>("storedAfter");

        const std::optional<QString> none;
        const std::optional<QString> a = QStringLiteral("41");
        const std::optional<QString> b = QStringLiteral("7");
        // The value sign-out writes in place of the user id. It tells "signed out here before"
        // from "no user yet".
        const std::optional<QString> marker = QStringLiteral("_");
        // Without a token the stored id alone decides clearSession: false when nothing is stored,
        // true in the next row with the marker.
        QTest::newRow("new installation")
            << none << false << qint64(10) << qint64(3600) << a << false << false << false << none;
        QTest::newRow("after sign-out, no token")
            << marker << false << qint64(10) << qint64(3600) << a << false << false << true << marker;
        // Created 7200 seconds ago with a lifetime of 3600, so it ended an hour ago. Expiry does
        // not ask for a cleared session and keeps the user id, unlike a mismatch.
        QTest::newRow("expired") << a << true << qint64(7200) << qint64(3600) << a << false << false << false << a;
        // Only five seconds old, yet refused: a creation time without a lifetime is not taken as
        // unlimited.
        QTest::newRow("createdAt without expiresIn is expired")
            << a << true << qint64(5) << qint64(-1) << a << false << false << false << a;
        // With no creation time there is no expiry to compute, so the token goes on to the account
        // check, where 41 matches 41.
        QTest::newRow("no createdAt: account decides")
            << a << true << qint64(-1) << qint64(-1) << a << false << true << false << a;
        QTest::newRow("matching user") << a << true << qint64(10) << qint64(3600) << a << false << true << false << a;
        // Stored 7 against account 41: the sign-in is refused and the next one starts cleared, but
        // the stored 7 is not overwritten.
        QTest::newRow("different user") << b << true << qint64(10) << qint64(3600) << a << false << false << true << b;
        // The marker matches any account and is replaced by its id, here 41.
        QTest::newRow("marker takes the account id")
            << marker << true << qint64(10) << qint64(3600) << a << false << true << false << a;
        // Two missing ids count as equal. In the next row a missing id against 41 counts as
        // different, so an absent id is stricter than the marker.
        QTest::newRow("no stored id, no account id")
            << none << true << qint64(10) << qint64(3600) << none << false << true << false << none;
        QTest::newRow("no stored id, an account id")
            << none << true << qint64(10) << qint64(3600) << a << false << false << true << none;
        // The token is still valid by its times, but the account request is refused, which ends
        // like a different user.
        QTest::newRow("me fails") << a << true << qint64(10) << qint64(3600) << a << true << false << true << a;
    }
    void restoreDecides()
    {
        QFETCH(std::optional<QString>, storedUserID);
        QFETCH(bool, hasToken);
        QFETCH(qint64, createdAgo);
        QFETCH(qint64, expiresIn);
        QFETCH(std::optional<QString>, accountID);
        QFETCH(bool, meFails);
        QFETCH(bool, signedIn);
        QFETCH(bool, clearSession);
        QFETCH(std::optional<QString>, storedAfter);

        m_defaults.setUserID(storedUserID);
        // Rows with both times lie about an hour from their limit (3590 seconds before it or 3600
        // after), so a slow run cannot change their outcome.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Negative numbers stand for a missing value, as a qint64 column cannot hold none.
        if (hasToken)
            m_rec->token = tokenCreated(createdAgo < 0 ? std::nullopt : std::optional(now - createdAgo),
                                        expiresIn < 0 ? std::nullopt : std::optional(expiresIn));
        const std::optional<V3TokenResponse> tokenBefore = m_rec->token;
        respondMe(accountID, meFails);
        install();

        SplashViewModel model;
        run(model.restoreSession());
        QCOMPARE(model.isLogin(), signedIn);
        QCOMPARE(model.isLoading(), false);
        QCOMPARE(model.clearSession(), clearSession);
        QCOMPARE(m_defaults.userID(), storedAfter);
        QVERIFY(m_rec->token == tokenBefore); // a restore never deletes the record
        // A restore is not a login: it sets the analytics user and login_state but logs no event.
        QVERIFY(m_rec->events.isEmpty());
        if (signedIn) {
            QCOMPARE(m_rec->analyticsUserID, accountID);
            QCOMPARE(m_rec->properties.value(QStringLiteral("login_state")),
                     std::optional<QString>(QStringLiteral("logged_in")));
        }
    }

    // Follows a whole sign-in from the browser address to the stored session, then repeats it
    // after a sign-out. first_login must come once, so its memory has to outlive the sign-out.
    void signInStoresSessionAndCountsFirstLoginOnce()
    {
        auto rec = m_rec;
        m_api.token = [rec](V3TokenRequest request) -> QCoro::Task<V3TokenResponse> {
            ++rec->tokenCalls;
            rec->lastTokenRequest = request;
            co_return tokenCreated(QDateTime::currentSecsSinceEpoch(), 7200);
        };
        respondMe(QStringLiteral("41"));
        install();
        SplashViewModel model;
        QUrl seenURL;
        QString seenScheme;
        auto authenticate = [&](QUrl url, QString scheme) -> QCoro::Task<std::optional<QUrl>> {
            seenURL = url;
            seenScheme = scheme;
            // The code appears twice on purpose: the first value, abc, is the one that must be
            // exchanged.
            co_return QUrl(QStringLiteral("melvaron-dev://users/auth/callback?code=abc&code=second"));
        };
        model.login(authenticate);
        // login() returns before the sign-in has ended; isLoading turning false marks the end,
        // whatever the result.
        QTRY_VERIFY(!model.isLoading());
        QVERIFY(model.isLogin());
        QCOMPARE(seenScheme, QStringLiteral("melvaron-dev"));
        QCOMPARE(seenURL.path(), QStringLiteral("/oauth/authorize"));
        QCOMPARE(m_rec->lastTokenRequest->code, QStringLiteral("abc"));
        QCOMPARE(m_rec->lastTokenRequest->scope, QStringLiteral("write"));
        // The callback address without its query. OAuth requires the exchange to name the same
        // redirect address as the authorization request.
        QCOMPARE(m_rec->lastTokenRequest->redirectURI, QStringLiteral("melvaron-dev://users/auth/callback"));
        QVERIFY(m_rec->token.has_value());
        QCOMPARE(m_defaults.userID(), std::optional<QString>(QStringLiteral("41")));
        QCOMPARE(m_rec->events, (QStringList{"login", "first_login"}));

        run(model.logout());
        // Drops the events of the first sign-in and the sign-out, so the last comparison sees the
        // second sign-in alone.
        m_rec->events.clear();
        model.login(authenticate);
        QTRY_VERIFY(!model.isLoading());
        QVERIFY(model.isLogin());
        QCOMPARE(m_rec->events, QStringList{"login"});
    }

    // A session the service refused while signed in: signing in again keeps the signed-in
    // state (the window's content and its open project) for the same account; another
    // account starts afresh; a failed or cancelled sign-in leaves the offer up.
    void signingInAgainAfterExpiry_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("tokenFails");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("loginChanges"); // isLoginChanged signals during the second sign-in
        QTest::addColumn<bool>("stillExpired");
        QTest::newRow("same account") << "same"
                                      << "41" << false << false << 0 << false;
        // Two signals: the old account is signed out and the new one signed in. The other rows
        // expect none, as isLogin stays true throughout.
        QTest::newRow("another account") << "other"
                                         << "7" << false << false << 2 << false;
        QTest::newRow("sign-in fails") << "fails"
                                       << "41" << true << false << 0 << true;
        QTest::newRow("cancelled") << "cancelled"
                                   << "41" << false << true << 0 << true;
    }
    void signingInAgainAfterExpiry()
    {
        QFETCH(QString, account);
        QFETCH(bool, tokenFails);
        QFETCH(bool, cancelled);
        QFETCH(int, loginChanges);
        QFETCH(bool, stillExpired);
        // The fakes read failToken, cancel and answering by reference, so the test can change
        // their answers between the two sign-ins without installing them again.
        bool failToken = false;
        m_api.token = [&failToken](V3TokenRequest) -> QCoro::Task<V3TokenResponse> {
            if (failToken)
                throw V3APIError(V3APIError::Case::invalidRequest);
            co_return tokenCreated(QDateTime::currentSecsSinceEpoch(), 7200);
        };
        QString answering = QStringLiteral("41"); // the account the service signs in
        m_api.getUserStatus = [&answering]() -> QCoro::Task<V3UserResponse> {
            co_return V3UserResponse{.id = answering, .email = QStringLiteral("dev@example.com")};
        };
        install();
        SplashViewModel model;
        bool cancel = false;
        const auto authenticate = [&cancel](QUrl, QString) -> QCoro::Task<std::optional<QUrl>> {
            co_return cancel ? std::nullopt
                             : std::optional(QUrl(QStringLiteral("melvaron-dev://users/auth/callback?code=c")));
        };
        // Not signed in: a refusal is the restore's or the sign-in's own.
        model.sessionExpired();
        QVERIFY(!model.isSessionExpired());
        model.login(authenticate);
        QTRY_VERIFY(!model.isLoading());
        QVERIFY(model.isLogin());

        // Expiry raises the offer without signing out: isLogin stays true, and with it the
        // window's content.
        model.sessionExpired();
        QVERIFY(model.isSessionExpired());
        QVERIFY(model.isLogin());
        // Dismissing hides the offer for this refusal only; the next one raises it again.
        model.dismissSessionExpired(); // "Not now"
        QVERIFY(!model.isSessionExpired());
        model.sessionExpired();
        QVERIFY(model.isSessionExpired());

        // The first sign-in had to succeed for every row. From here the row's own outcome applies.
        failToken = tokenFails;
        cancel = cancelled;
        answering = account;
        // Created after the first sign-in, so it counts the signals of the second one alone.
        QSignalSpy loginChanged(&model, &SplashViewModel::isLoginChanged);
        model.login(authenticate);
        QTRY_VERIFY(!model.isLoading());
        // Holds for the failed and cancelled rows too: an unsuccessful new sign-in does not take
        // away the session on screen.
        QVERIFY(model.isLogin());
        QCOMPARE(loginChanged.size(), loginChanges);
        QCOMPARE(model.isSessionExpired(), stillExpired);
        // A cancelled sheet is no error, so a message appears only where the token exchange fails.
        QCOMPARE(model.loginError().has_value(), tokenFails);
        if (!stillExpired)
            QCOMPARE(m_defaults.userID(), std::optional<QString>(account));

        // Signing out ends the offer with the session.
        run(model.logout());
        QVERIFY(!model.isLogin());
        QVERIFY(!model.isSessionExpired());
    }

    // A second login() during the first must not open another sheet. The API has no token call
    // here, as a cancelled sheet ends before the exchange.
    void secondLoginWhileOneRunsDoesNothing()
    {
        install();
        SplashViewModel model;
        int presented = 0;
        auto cancelLater = [&](QUrl, QString) -> QCoro::Task<std::optional<QUrl>> {
            ++presented;
            // Keeps the first sign-in pending while the second call arrives; an immediate answer
            // could end it before then.
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            co_return std::nullopt;
        };
        model.login(cancelLater);
        model.login(cancelLater);
        QTRY_VERIFY(!model.isLoading());
        QCOMPARE(presented, 1);
        QVERIFY(!model.isLogin());
        QVERIFY(!model.loginError());
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("callback"); // "" : the sheet throws; "-": cancelled
        QTest::addColumn<bool>("tokenFails");
        QTest::addColumn<bool>("meFails");
        QTest::addColumn<QString>("error"); // "" : no alert

        QTest::newRow("cancelled") << "-" << false << false << "";
        QTest::newRow("no code") << "melvaron-dev://users/auth/callback?state=x" << false << false
                                 << "The sign-in answer did not include an authorization code.";
        // The query has the key but no value, which must read like a missing code instead of
        // sending an empty one.
        QTest::newRow("code without value") << "melvaron-dev://users/auth/callback?code" << false << false
                                            << "The sign-in answer did not include an authorization code.";
        QTest::newRow("token exchange fails") << "melvaron-dev://users/auth/callback?code=c" << true << false
                                              << V3APIError::descriptionOf(V3APIError::Case::invalidRequest);
        // The exchange succeeds here and the account request fails afterwards, so the token stored
        // in between must be removed again.
        QTest::newRow("me fails after the token was stored")
            << "melvaron-dev://users/auth/callback?code=c" << false << true
            << V3APIError::descriptionOf(V3APIError::Case::unauthorized);
        // An exception of an unknown type gets the general text; its own words, "sheet broke", are
        // not shown.
        QTest::newRow("sheet fails") << "" << false << false << "An unknown error occurred.";
    }
    void signInFailures()
    {
        QFETCH(QString, callback);
        QFETCH(bool, tokenFails);
        QFETCH(bool, meFails);
        QFETCH(QString, error);
        // Long expired, but present: it shows whether an attempt left the old record alone or
        // removed it.
        m_rec->token = tokenCreated(1, 1); // an old record
        const std::optional<V3TokenResponse> before = m_rec->token;
        m_api.token = [tokenFails](V3TokenRequest) -> QCoro::Task<V3TokenResponse> {
            if (tokenFails)
                throw V3APIError(V3APIError::Case::invalidRequest);
            co_return tokenCreated(QDateTime::currentSecsSinceEpoch(), 7200);
        };
        respondMe(QStringLiteral("41"), meFails);
        install();
        SplashViewModel model;
        model.login([callback](QUrl, QString) -> QCoro::Task<std::optional<QUrl>> {
            if (callback.isEmpty())
                throw std::runtime_error("sheet broke");
            co_return callback == QLatin1String("-") ? std::nullopt : std::optional(QUrl(callback));
        });
        QTRY_VERIFY(!model.isLoading());
        QVERIFY(!model.isLogin());
        // A cancelled sign-in changes nothing. Any failure empties the key chain, even one before
        // the exchange such as "no code", and asks for a cleared browser session next time.
        if (error.isEmpty()) {
            QVERIFY(!model.loginError());
            QCOMPARE(model.clearSession(), false); // unchanged
            QCOMPARE(m_rec->token, before);
        } else {
            // Waits again, because the error may be set after isLoading has turned false.
            QTRY_COMPARE(model.loginError(), std::optional<QString>(error));
            QCOMPARE(model.clearSession(), true);
            QVERIFY(!m_rec->token.has_value());
        }
    }

    // The service's own words where it gave some, else its code named; a denial
    // in the browser always reads as one.
    void refusalsNameTheirReason_data()
    {
        QTest::addColumn<QString>("source"); // "token": the code exchange, "callback": the browser's return
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description"); // "-": none
        QTest::addColumn<QString>("expected");
        QTest::newRow("exchange with a description") << "token"
                                                     << "invalid_grant"
                                                     << "The code has expired."
                                                     << "The code has expired.";
        QTest::newRow("exchange without one") << "token"
                                              << "invalid_scope"
                                              << "-"
                                              << "The sign-in service refused the request (invalid_scope).";
        // Two spaces count as no description, so the text falls back to naming the code.
        QTest::newRow("blank description") << "callback"
                                           << "server_error"
                                           << "  "
                                           << "The sign-in service refused the request (server_error).";
        // access_denied overrides the service's description, unlike the first row, where the
        // description is shown as it came.
        QTest::newRow("denied, whatever the text") << "callback"
                                                   << "access_denied"
                                                   << "The user said no"
                                                   << "Sign-in was cancelled or access was not allowed.";
    }
    void refusalsNameTheirReason()
    {
        QFETCH(QString, source);
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(QString, expected);
        // Turns "-" into no description at all, while the blank text stays a string, so the two
        // cases reach the model separately.
        const std::optional<QString> text = description == u"-" ? std::nullopt : std::optional(description);
        // The exchange and the browser callback raise different exception types; descriptionOf
        // must word both by the same rules.
        const std::exception_ptr error = source == u"token"
                                             ? std::make_exception_ptr(V3APIError::oauthRefused(code, text))
                                             : std::make_exception_ptr(SignInRefusedError(code, text));
        QCOMPARE(SplashViewModel::descriptionOf(error), expected);
    }

    void signOutEndsTheSessionEvenOffline_data()
    {
        QTest::addColumn<bool>("logoutFails");
        QTest::newRow("service answers") << false;
        QTest::newRow("no network") << true;
    }
    void signOutEndsTheSessionEvenOffline()
    {
        QFETCH(bool, logoutFails);
        m_defaults.setUserID(QStringLiteral("41"));
        m_rec->token = tokenCreated(QDateTime::currentSecsSinceEpoch(), 7200);
        respondMe(QStringLiteral("41"));
        auto rec = m_rec;
        // Counts the call before it can throw, so logoutCalls is 1 in both rows and also shows
        // that a failed request is not repeated.
        m_api.logout = [rec, logoutFails]() -> QCoro::Task<void> {
            ++rec->logoutCalls;
            if (logoutFails)
                throw V3APIError(V3APIError::Case::networkError);
            co_return;
        };
        install();
        SplashViewModel model;
        // Signs in by the restore: the token is fresh and the stored 41 matches the account.
        run(model.restoreSession());
        QVERIFY(model.isLogin());
        QSignalSpy loginChanged(&model, &SplashViewModel::isLoginChanged);
        // The network error must stay inside logout(); if it came out, run() would time out.
        run(model.logout());
        QCOMPARE(m_rec->logoutCalls, 1);
        QVERIFY(!model.isLogin());
        QCOMPARE(loginChanged.count(), 1);
        QVERIFY(model.clearSession());
        QVERIFY(!m_rec->token.has_value());
        // The marker replaces the user id, so the next restore knows that someone signed out here.
        QCOMPARE(m_defaults.userID(), std::optional<QString>(QStringLiteral("_")));
        QCOMPARE(m_rec->events, QStringList{"logout"});
        // The analytics user was 41 after the restore, so nullopt proves that sign-out cleared it.
        QCOMPARE(m_rec->analyticsUserID, std::optional<QString>());
        QCOMPARE(m_rec->properties.value(QStringLiteral("login_state")),
                 std::optional<QString>(QStringLiteral("logged_out")));

        // The sign-in screen's restore after that: signed out, ephemeral next time.
        run(model.restoreSession());
        QVERIFY(!model.isLogin());
        QVERIFY(model.clearSession());
    }
};

// The model needs no window, but the waits and the 50 ms sleep need an event loop, which the core
// application provides.
QTEST_GUILESS_MAIN(tst_SplashViewModel)
#include "tst_SplashViewModel.moc"
