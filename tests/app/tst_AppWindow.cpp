// The whole window against the real development service: the sign-in screen,
// a browser sign-in whose callback comes back through a second start of the
// program, the main window with its sidebar, and the logout notification back
// to sign-in; in English and Japanese, each state grabbed to a PNG and checked
// for drawn content. An open project (standing in for the feature screens)
// brings up the leave dialog. MELVARON_SCREENSHOT_DIR keeps the pictures.
#include "Core/Client/KeyChainClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "CoreUI/AppStyle.h"
#include "CoreUI/Component/ToastManager.h"
#include "Core/Environment/LanguageState.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "app/Auth/SingleInstanceChannel.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "Core/Error/WrappingError.h"
#include "tests/QuickItemSearch.h"
#include "tests/app/FakeProjectModels.h"
#include "tests/app/RecordedAnalytics.h"
#include "tests/support/WindowTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QDateTime>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <functional>

using namespace windowtest;

namespace {
// How a wrapped service call ended: "answered", "failed" or "cancelled".
template <typename T> QCoro::Task<T> observed(QCoro::Task<T> call, std::shared_ptr<QString> outcome)
{
    // "cancelled" is written only when a CancelledError comes out of the awaited call, even one
    // wrapped in another error. A call that is dropped without either result leaves the string as
    // it was, so a test waiting for "cancelled" does not pass by accident.
    try {
        T value = co_await std::move(call);
        *outcome = QStringLiteral("answered");
        co_return value;
    } catch (...) {
        *outcome = findWrapped<CancelledError>(std::current_exception()) ? QStringLiteral("cancelled")
                                                                         : QStringLiteral("failed");
        // Thrown on unchanged, so the caller meets the same failure it would meet without the
        // wrapper.
        throw;
    }
}

// A loopback address where nothing listens.
QUrl closedPort()
{
    // Port 0 lets the system pick a free port. The number is read before close(), because a closed
    // server reports port 0; after that a connection to it is refused at once instead of waiting
    // for a timeout.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

V3TokenResponse validToken()
{
    // Created now with 7200 seconds to live, the token stays valid for two hours, so no test meets
    // it expired. It carries no refresh token, so it cannot be renewed.
    return V3TokenResponse{.accessToken = QStringLiteral("kept-token"),
                           .tokenType = QStringLiteral("Bearer"),
                           .expiresIn = 7200,
                           .refreshToken = std::nullopt,
                           .scope = QStringLiteral("write"),
                           .createdAt = QDateTime::currentSecsSinceEpoch()};
}
} // namespace

// The service is started once for the whole class and reset before each test, while stored tokens,
// user ID, language and window size outlive a single test. A test that changes one of these
// therefore has to put it back before it ends. Helpers with checks of their own return early on
// failure, and their callers must ask QTest::currentTestFailed() before going on.
class tst_AppWindow : public WindowTestBase {
    Q_OBJECT

    void createAProjectFromGenres(QQuickWindow *window, ContentViewModel *contentModel, const QString &language)
    {
        // A failed check inside the helper returns from the helper alone, so the failure has to be
        // asked for here; otherwise the steps below would run on a project that was never
        // composed.
        composeFromGenres(window, contentModel, language);
        if (QTest::currentTestFailed())
            return;
        // Hides the two-argument click of the base class behind one that already knows the window,
        // which keeps the steps below short.
        auto click = [window](QQuickItem *item) { WindowTestBase::click(window, item); };
        QQuickItem *screen = findItem(window->contentItem(), QStringLiteral("createScreen"));
        // Kept now, while the project is open: once it has been left, the name is what finds it
        // again in the service's list.
        const QString name = contentModel->currentProjectState()->project().name;
        QVERIFY(!name.isEmpty());
        // Unsaved and without a remote ID, the project exists in this window alone. That is what
        // makes leaving ask below, and what makes the later find on the service proof of the save.
        QVERIFY(contentModel->currentProjectState()->hasUnsavedChanges());
        QCOMPARE(contentModel->currentProjectState()->remoteId(), std::nullopt);
        QQuickItem *projectScreen = findItem(window->contentItem(), QStringLiteral("sampleSelectionScreen"));
        QTRY_VERIFY(projectScreen && projectScreen->isVisible());
        QVERIFY(!screen->isVisible());
        QVERIFY(grab(window).save(shotPath(QStringLiteral("create-opened-") + language)));
        QVERIFY(declineTutorialOffer(window, projectScreen));

        // Leaving asks; "Save and leave" stores the project on the service.
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        // The dialog is looked up while it is still hidden; the click on the sidebar row has to
        // turn it visible.
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(projectsRow && leaveDialog);
        click(projectsRow);
        QTRY_VERIFY(leaveDialog->isVisible());
        // The button is found by the title it shows, so the language the caller switched to
        // decides which text is searched for.
        QQuickItem *save =
            findButton(leaveDialog,
                       ShellText::text(QStringLiteral("Save and leave"), LanguageState::shared().japanese()), "title");
        QVERIFY(save);
        click(save);
        // The save is a real request, hence the ten seconds. The project closes and the selection
        // moves to "projects" once the save has succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 10000);
        QCOMPARE(contentModel->selectedItemRaw(), QStringLiteral("projects"));
        // Asked through the API client and not through the window's own list, so the answer shows
        // what the service stored and not what a model remembers.
        const V3ProjectListResponse list = QCoro::waitFor(Dependencies::current().get<V3APIClient>().listProjects(
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        // One entry with the name is enough; the list may hold other projects as well.
        QVERIFY(std::any_of(list.projects.begin(), list.projects.end(),
                            [&](const V3ProjectSummary &summary) { return summary.name == name; }));
    }

private slots:
    // Runs once, before the first test.
    void initTestCase() { startService(); }
    // QtTest calls this before each test function and before each data row too, so a fault or
    // limit set on the service by one row does not reach the next.
    void init() { resetService(); }

    void cleanupTestCase() { stopService(); }

    // A name typed into the window's own save dialog, over the whole proposed name: the file
    // is written under it, ending in the export's extension exactly once (appended when
    // missing, kept in any case, appended after another extension).
    void saveDialogNamesEndInTheExtension_data()
    {
        // Three extensions times five typed names give fifteen rows, each named after both, such
        // as: wav, "mix.WAV".
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        for (const QString &ext : {QStringLiteral("wav"), QStringLiteral("m4a"), QStringLiteral("zip")}) {
            // Adds one row for the extension of the current turn of the loop.
            const auto row = [&](const QString &typed, const QString &saved) {
                QTest::addRow("%s, \"%s\"", qPrintable(ext), qPrintable(typed)) << ext << typed << saved;
            };
            row(QStringLiteral("mix"), QStringLiteral("mix.") + ext);
            // Only the export's own extension counts as present: for wav the name stays "mix.wav",
            // for m4a it becomes "mix.wav.m4a".
            row(QStringLiteral("mix.wav"),
                ext == QLatin1String("wav") ? QStringLiteral("mix.wav") : QStringLiteral("mix.wav.") + ext);
            // The comparison ignores case but the typed spelling is kept: for wav the file is
            // "mix.WAV", neither "mix.wav" nor "mix.WAV.wav".
            row(QStringLiteral("mix.WAV"),
                ext == QLatin1String("wav") ? QStringLiteral("mix.WAV") : QStringLiteral("mix.WAV.") + ext);
            row(QStringLiteral("mix.m4a"),
                ext == QLatin1String("m4a") ? QStringLiteral("mix.m4a") : QStringLiteral("mix.m4a.") + ext);
            // A dot in the name does not make the rest an extension: "a.b" becomes "a.b.wav" and
            // does not lose its "b".
            row(QStringLiteral("a.b"), QStringLiteral("a.b.") + ext);
        }
    }
    void saveDialogNamesEndInTheExtension()
    {
        // Puts a small file in one directory, has the panel save it, types a full path into
        // another directory and then checks the reported address, the directory's content and the
        // bytes.
        QFETCH(QString, extension);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        useLanguage(false);
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        // The dialog is the window's own, signed in or not; no session is left for later tests.
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        // Source and target lie in separate directories, so the listing of the target shows
        // nothing but what the save wrote.
        QTemporaryDir exports;
        QTemporaryDir chosen;
        const QString source = exports.filePath(QStringLiteral("Song One.") + extension);
        // The bytes name the extension, as in "exported wav", so the copy can be told from that of
        // another row.
        const QByteArray bytes = QByteArray("exported ") + extension.toLatin1();
        {
            // The inner block closes the file, and so flushes it, before the panel is asked to
            // copy it.
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // The spy is attached before the save starts, so the signal cannot be missed, however
        // early it comes.
        QSignalSpy finished(&SavePanel::shared(), &SavePanel::finished);
        SavePanel::shared().saveFile(QUrl::fromLocalFile(source));
        // The dialog proposes the export's own name, its base name selected.
        QQuickWindow *dialogWindow = nullptr;
        QQuickItem *dialog = waitForSaveDialog(&dialogWindow, 10000);
        QVERIFY(dialog);
        QQuickItem *name = findItem(dialog, QStringLiteral("saveDialogName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QFileInfo(source).fileName());
        // The selection is waited for, since it can be set after the dialog is already there. The
        // extension stays outside it, so a user who types at once replaces "Song One" alone.
        QTRY_COMPARE(name->property("selectedText").toString(), QStringLiteral("Song One"));
        QVERIFY(typeIntoSaveDialog(chosen.filePath(typed)));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        // The reported address already has the completed extension: for "mix" typed and a wav
        // export it ends in "mix.wav", not in what was typed.
        QCOMPARE(finished.first().at(1).toUrl(), QUrl::fromLocalFile(chosen.filePath(saved)));
        QCOMPARE(finished.first().at(2).toBool(), false);
        // Exactly one file: neither a second one under the bare typed name nor a partial one may
        // be left beside it.
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{saved});
        QFile written(chosen.filePath(saved));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), bytes);
    }

    // A refused sign-in shows "Login Failed"; the browser's cancel cannot be
    // seen, so the screen offers its own.
    void failedAndCancelledSignIn()
    {
        // Runs two attempts in one window: the first is cancelled on the screen and must leave no
        // error, the second is refused by the callback and must show one. The order matters, as
        // the alert has to be hidden after the first.
        useLanguage(false);
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        auto centre = [](QQuickItem *item) {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };

        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          centre(findItem(window->contentItem(), QStringLiteral("startNow"))));
        // The browser handed to the shell only notes the address, so a sign-in is seen to have
        // started when the list grows.
        QTRY_COMPARE(opened.size(), 1);
        QQuickItem *cancel = findItem(window->contentItem(), QStringLiteral("cancelSignIn"));
        QVERIFY(cancel);
        QTRY_VERIFY(cancel->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(cancel));
        // Cancelling ends the wait without setting a login error; the alert stays hidden because
        // there is no error to show.
        QTRY_VERIFY(!shell.session().isLoading());
        QVERIFY(!shell.session().loginError());
        QQuickItem *alert = findItem(window->contentItem(), QStringLiteral("loginFailedDialog"));
        QVERIFY(alert && !alert->isVisible());

        // The service refused: the callback of this attempt carries an error, no code.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          centre(findItem(window->contentItem(), QStringLiteral("startNow"))));
        QTRY_COMPARE(opened.size(), 2);
        // The state has to come from the second address, that of the attempt now waiting. The
        // first address belongs to the attempt already cancelled.
        const QString state = QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"));
        // Handed straight to the shell as a message, the callback takes the place of one delivered
        // by a second start of the program.
        shell.handleMessage(QStringLiteral("melvaron-dev://users/auth/callback?error=access_denied&state=") + state);
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(!shell.session().isLogin());
        QVERIFY(shell.session().clearSession());
        const QImage shot = grab(window);
        QVERIFY(shot.save(shotPath(QStringLiteral("sign-in-failed-en"))));
        // More than eight colours inside the alert's rectangle mean that text and button were
        // drawn, since a bare panel would have far fewer.
        QVERIFY(colours(shot, alert->mapRectToScene(QRectF(0, 0, alert->width(), alert->height())).toRect()) > 8);
        QQuickItem *ok = findButton(alert, QStringLiteral("OK"));
        QVERIFY(ok);
        // Closing the alert must also clear the error in the session, and the sign-in button must
        // be there again for another attempt.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(ok));
        QTRY_VERIFY(!alert->isVisible());
        QVERIFY(!shell.session().loginError());
        QVERIFY(findItem(window->contentItem(), QStringLiteral("startNow"))->isVisible());
    }

    // The service does not answer at start: the sign-in screen says so, offers
    // to try again, and the stored session is kept for that.
    void serviceUnreachableAtStart_data() { languageRows(); }
    void serviceUnreachableAtStart()
    {
        // Stores a session, starts the window against an address that refuses connections, and
        // checks three things: the state of the session, the notice on the screen, and that token
        // and user ID are still stored.
        QFETCH(bool, japanese);
        useLanguage(japanese);
        const QUrl closed = closedPort();
        // The override lasts as long as this guard, so it has to be made before the shell, which
        // then finds the unreachable client during its restore.
        const auto offline = Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(V3APIClientLive::makeLiveV3APIClient(
                {.baseURL = [closed] { return closed; },
                 .retryDelay = V3RetryingMiddleware::DelayPolicy::constant(std::chrono::milliseconds(10))}));
        });
        // Token and user ID must be stored before the window is shown: with no session to restore
        // there would be no reason to call the service, and so no notice.
        KeyChainClient keyChain = Dependencies::current().get<KeyChainClient>();
        UserDefaultsClient defaults = Dependencies::current().get<UserDefaultsClient>();
        defaults.setUserID(QStringLiteral("41"));
        QCoro::waitFor(keyChain.saveToken(validToken()));

        // No sign-in is started here, so the browser function has nothing to note.
        AppShell shell([](const QUrl &) { return true; });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        // Not signed in and unreachable are checked as two separate states: the first alone would
        // also hold for a user who has no session at all.
        QVERIFY(!shell.session().isLogin());
        QVERIFY(shell.session().isServiceUnreachable());
        QQuickItem *notice = findItem(window->contentItem(), QStringLiteral("serviceNotice"));
        QQuickItem *retry = findItem(window->contentItem(), QStringLiteral("retryRestore"));
        QVERIFY(notice && retry);
        QTRY_VERIFY(notice->isVisible() && retry->isVisible());
        QCOMPARE(notice->property("text").toString(),
                 japanese ? QStringLiteral("サービスに接続できません。接続を確認して、もう一度お試しください。")
                          : QStringLiteral("The service cannot be reached. Check your connection and try again."));
        const QImage shot = grab(window);
        QVERIFY(shot.save(shotPath(QStringLiteral("sign-in-unreachable-")
                                   + (japanese ? QStringLiteral("ja") : QStringLiteral("en")))));
        QVERIFY(colours(shot, notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height())).toRect()) > 4);
        // Read back from the key chain itself. A restore that took the missing answer for a
        // refusal would have thrown the token away, and trying again would then be useless.
        const std::optional<V3TokenResponse> kept = QCoro::waitFor(keyChain.loadToken());
        QVERIFY(kept && kept->accessToken == QStringLiteral("kept-token"));
        QCOMPARE(defaults.userID(), std::optional<QString>(QStringLiteral("41")));

        // Removes the stored session so that later tests start signed out.
        QCoro::waitFor(keyChain.saveToken(std::nullopt));
        defaults.setUserID(std::nullopt);
    }

    // A refused sign-in names its reason: the service's answer to the code
    // exchange, or the error the browser came back with.
    void signInErrorsNameTheReason_data()
    {
        // The word steers the test: "used" and "expired" run the browser sign-in to get a real
        // code, while any other word becomes the error parameter of a callback made by hand.
        QTest::addColumn<QString>("refusal"); // "used" or "expired" code, else the callback's error code
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("used code") << "used" << false << "The code is unknown or was already used.";
        QTest::newRow("expired code") << "expired" << false << "The code has expired.";
        QTest::newRow("denied in the browser")
            << "access_denied" << false << "Sign-in was cancelled or access was not allowed.";
        QTest::newRow("denied in the browser, ja")
            << "access_denied" << true << "サインインがキャンセルされたか、アクセスが許可されませんでした。";
        // A code without a text of its own is shown as it came, in brackets within a general
        // sentence; "access_denied" has its own sentence above.
        QTest::newRow("other callback error") << "temporarily_unavailable" << false
                                              << "The sign-in service refused the request (temporarily_unavailable).";
        QTest::newRow("other callback error, ja")
            << "temporarily_unavailable" << true
            << "サインインサービスがリクエストを拒否しました（temporarily_unavailable）。";
    }
    void signInErrorsNameTheReason()
    {
        // Starts a sign-in, builds the callback the row asks for, hands it to the shell and
        // expects the same sentence in the session and in the alert.
        QFETCH(QString, refusal);
        QFETCH(bool, japanese);
        QFETCH(QString, expected);
        useLanguage(japanese);
        // A lifetime of zero seconds makes a code expire as soon as it is issued. It is set before
        // the sign-in starts, so it applies to the code the browser step receives.
        if (refusal == u"expired")
            QVERIFY(control(QStringLiteral("limits"), {{"code_lifetime_seconds", 0}}));
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        shell.startLogin();
        QTRY_COMPARE(opened.size(), 1);

        QUrl callback;
        // Both rows need a genuine code; they differ in what makes the service refuse it at the
        // exchange.
        if (refusal == u"used" || refusal == u"expired") {
            callback = browserSignIn(opened.first());
            const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
            QVERIFY(!code.isEmpty());
            if (refusal == u"used") {
                // Another exchange spends the code first, whatever its verifier.
                const QJsonObject exchange{
                    {"grant_type", "authorization_code"},
                    {"code", code},
                    {"client_id", QUrlQuery(opened.first()).queryItemValue(QStringLiteral("client_id"))},
                    {"redirect_uri", QStringLiteral("melvaron-dev://users/auth/callback")},
                    {"code_verifier", QString(64, u'x')},
                    {"scope", "write"}};
                // Sent before the shell sees the callback. The shell's own exchange is then the
                // second use of the same code, and the service's answer to it is the text under
                // test.
                QVERIFY(post(QStringLiteral("/oauth/token"), QStringLiteral("application/json"),
                             QJsonDocument(exchange).toJson(QJsonDocument::Compact)));
            }
        } else {
            // No browser step is needed, because no code is exchanged. The state still has to be
            // the one from the opened address, so that the callback belongs to the waiting
            // attempt.
            const QString state = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("state"));
            callback = QUrl(QStringLiteral("melvaron-dev://users/auth/callback?error=%1&state=%2").arg(refusal, state));
        }
        // Fully encoded, so that reserved characters inside the parameters stay escaped and the
        // query can be read back as it was.
        shell.handleMessage(callback.toString(QUrl::FullyEncoded));
        QQuickItem *alert = findItem(window->contentItem(), QStringLiteral("loginFailedDialog"));
        QVERIFY(alert);
        // For the code rows the alert waits on a real exchange with the service, hence the longer
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(alert->isVisible(), 10000);
        QCOMPARE(shell.session().loginError(), std::optional<QString>(expected));
        QCOMPARE(alert->property("message").toString(), expected);
        QVERIFY(!shell.session().isLogin());
        const QImage shot = grab(window);
        // The picture is named after the row: "denied in the browser, ja" becomes
        // "denied-in-the-browser-ja".
        QVERIFY(shot.save(shotPath(QStringLiteral("sign-in-error-")
                                   + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','))));
        // Takes back the code lifetime set for the "expired" row.
        QVERIFY(control(QStringLiteral("reset")));
    }

    // Destroying a view model while its request waits on a slow service aborts
    // the request; nothing of the model's continuation runs.
    void destroyingAModelAbortsItsRequest_data()
    {
        // Each row names a model's task and the one request that task waits on; the method and
        // path decide which call the service delays.
        QTest::addColumn<QString>("concern");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("session restore") << "restore"
                                         << "GET"
                                         << "/api/internal/v3/mobile/me";
        QTest::newRow("sign-in") << "sign-in"
                                 << "POST"
                                 << "/oauth/token";
        QTest::newRow("project list refresh") << "project list"
                                              << "GET"
                                              << "/api/internal/v3/mobile/projects";
    }
    void destroyingAModelAbortsItsRequest()
    {
        // Wraps the calls to record how they end, starts one, destroys its model in the middle of
        // the wait, and then looks for traces: analytics events, a changed token or a changed user
        // ID.
        QFETCH(QString, concern);
        QFETCH(QString, method);
        QFETCH(QString, path);
        // The times fit together: the answer is held for 3000 ms, the model is destroyed after
        // about 500 ms, and the wait below lasts 6000 ms. A request that was not aborted would end
        // as "answered" within that wait and fail the comparison.
        QVERIFY(control(QStringLiteral("faults"), {{"method", method}, {"path", path}, {"delay_ms", 3000}}));
        // The wrappers below capture this copy by value, so they call the live functions and not
        // themselves.
        const V3APIClient live = Dependencies::current().get<V3APIClient>();
        const auto outcome = std::make_shared<QString>();
        // The copy keeps the live functions for the rest; the three replaced ones are those the
        // rows delay.
        V3APIClient api = live;
        api.getUserStatus = [live, outcome] { return observed(live.getUserStatus(), outcome); };
        api.token = [live, outcome](V3TokenRequest request) {
            return observed(live.token(std::move(request)), outcome);
        };
        api.listProjects = [live, outcome](std::optional<qint64> page, std::optional<qint64> limit,
                                           std::optional<ProjectSortField> by, std::optional<ProjectSortOrder> order,
                                           std::optional<QDateTime> since) {
            return observed(live.listProjects(page, limit, by, order, std::move(since)), outcome);
        };
        QStringList events;
        // In place before a model is made, so the models work with the wrapped client and the
        // recorder. The list of events is declared earlier because the recorder holds a reference
        // to it.
        const auto scope = Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(api);
            d.set<AnalyticsClient>(recordingAnalytics(events));
        });
        KeyChainClient keyChain = Dependencies::current().get<KeyChainClient>();
        UserDefaultsClient defaults = Dependencies::current().get<UserDefaultsClient>();
        // A stored session for the calls that send it; the sign-in makes its own.
        const bool stored = concern != u"sign-in";
        if (stored) {
            defaults.setUserID(QStringLiteral("41"));
            QCoro::waitFor(keyChain.saveToken(validToken()));
        }
        if (concern == u"restore") {
            auto model = std::make_unique<SplashViewModel>();
            model->startRestore();
            // Runs the event loop long enough for the request to leave. The model must still be
            // loading, or its destruction would prove nothing.
            QTest::qWait(500);
            QVERIFY(model->isLoading());
            model.reset();
        } else if (concern == u"sign-in") {
            // The browser step is replaced by a function that signs in directly and returns the
            // callback address, so the sign-in runs on to the code exchange, which is the delayed
            // call.
            auto model = std::make_unique<SplashViewModel>();
            model->login(
                [this](QUrl url, QString) -> QCoro::Task<std::optional<QUrl>> { co_return browserSignIn(url); });
            QTest::qWait(500);
            QVERIFY(model->isLoading());
            model.reset();
        } else {
            // The model does not fetch the list itself: it runs the refresher it is given when
            // "projects" is selected. This one calls the wrapped client, so cancelling the
            // refresher must reach the request inside it.
            auto model = std::make_unique<ContentViewModel>();
            model->setProjectListRefresher([api]() -> QCoro::Task<> {
                co_await api.listProjects(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            });
            model->select(QStringLiteral("projects"));
            QTest::qWait(500);
            model.reset();
        }
        // The shared string outlives the model, so it can still be read here after the coroutine
        // has ended.
        QTRY_COMPARE_WITH_TIMEOUT(*outcome, QStringLiteral("cancelled"), 6000);
        // Leaves time for a late continuation to do harm before its traces are looked for.
        QTest::qWait(100);
        QCOMPARE(events, QStringList());
        // An aborted restore must not drop the stored token, and an aborted sign-in must not store
        // a new one.
        QCOMPARE(QCoro::waitFor(keyChain.loadToken()).has_value(), stored);
        QCOMPARE(defaults.userID(), stored ? std::optional<QString>(QStringLiteral("41")) : std::nullopt);

        QCoro::waitFor(keyChain.saveToken(std::nullopt));
        defaults.setUserID(std::nullopt);
        QVERIFY(control(QStringLiteral("reset")));
    }

    // A screen view is recorded when its screen comes on screen, never for the
    // screens beside it that stay hidden, and closing the window records none.
    void screenViewsOnlyForShownScreens()
    {
        // Follows one window from the login screen through sign-in, closing and logout, and
        // compares the whole list of recorded screens at each stage.
        useLanguage(false);
        // Declared before the override and the inner block, because the recorder writes into both
        // lists for as long as the shell lives, including while it is torn down.
        QStringList events;
        QStringList screens;
        const auto recording = Dependencies::override(
            [&](Dependencies &d) { d.set<AnalyticsClient>(recordingAnalytics(events, &screens)); });
        {
            // The block destroys the shell while the recording is still on, so a screen view sent
            // during teardown would show up in the last comparison.
            QList<QUrl> opened;
            AppShell shell(recordingBrowser(opened));
            QQuickWindow *window = showWindow(shell);
            QVERIFY(window);
            // Joined into one string, a single comparison checks names, order and number: a second
            // "login" would already fail it.
            QCOMPARE(screens.join(u' '), QStringLiteral("login"));

            shell.startLogin();
            QTRY_COMPARE(opened.size(), 1);
            const QUrl callback = browserSignIn(opened.first());
            shell.handleMessage(callback.toString(QUrl::FullyEncoded));
            QTRY_VERIFY_WITH_TIMEOUT(shell.session().isLogin(), 15000);
            QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("contentView")));
            // Waits a little after the content has appeared, so that a view recorded late by a
            // hidden neighbouring screen would still be caught.
            QTest::qWait(300);
            QCOMPARE(screens.join(u' '), QStringLiteral("login create"));

            window->close();
            QTest::qWait(100);
            QCOMPARE(screens.join(u' '), QStringLiteral("login create"));
            // The session outlives the closed window, so the logout is still carried out; the
            // sign-in screen that would follow is not seen and must not be recorded.
            NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
            QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isLogin(), 10000);
            QTest::qWait(100);
        }
        // Signing out behind the closed window and tearing it down show nothing.
        QCOMPARE(screens.join(u' '), QStringLiteral("login create"));
    }

    // Closing the window with unsaved work raises the leave dialog; Cancel keeps
    // the window, Save and leave saves and then closes it.
    void closingTheWindowAsksFirst()
    {
        useLanguage(false);
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        // The leave dialog belongs to the signed-in content, so a session is needed first.
        signInThroughBrowser(shell, opened);
        if (QTest::currentTestFailed())
            return;
        auto *contentModel =
            findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(contentModel);
        // It counts as persisted by default, so the unsaved changes alone are the reason for the
        // question. Its save answers true after a short pause, which is what lets the window close
        // at the end.
        auto sampleSelection = std::make_shared<FakeSampleSelection>();
        sampleSelection->unsaved = true;
        V3Project project;
        project.name = QStringLiteral("Night Drive");
        contentModel->openProject(
            std::make_shared<V3ProjectState>(project, false, QStringLiteral("r1"), QStringLiteral("e1")),
            sampleSelection);
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(leaveDialog);
        const auto click = [window](QQuickItem *item) {
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };

        // The close is held back: the dialog appears while the window itself stays visible.
        window->close();
        QTRY_VERIFY(leaveDialog->isVisible());
        QVERIFY(window->isVisible());
        click(findButton(leaveDialog, QStringLiteral("Cancel"), "title"));
        QTRY_VERIFY(!leaveDialog->isVisible());
        // A close that was merely postponed would happen during this wait, before the window is
        // checked again.
        QTest::qWait(50);
        QVERIFY(window->isVisible());
        QVERIFY(contentModel->hasOpenProject());
        QCOMPARE(sampleSelection->saves, 0);

        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); // Quit asks the same
        QTRY_VERIFY(leaveDialog->isVisible());
        click(findButton(leaveDialog, QStringLiteral("Save and leave"), "title"));
        // The window goes only after the save has answered; the count then shows that one save was
        // asked for, not one for each attempt to close.
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(sampleSelection->saves, 1);

        // Ends the session on the service and waits for the work to finish before the stored
        // session is cleared, so the next test starts signed out.
        NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isLogin(), 10000);
        QTRY_VERIFY(!shell.session().isLoading());
        QVERIFY(shell.session().clearSession());
    }

    // The window menu: its title and items readable on the app's dark style, a
    // disabled item visibly dimmed.
    void windowMenu_data() { languageRows(); }
    void windowMenu()
    {
        // Measures the contrast of the same menu item twice, disabled and then enabled, from two
        // pictures of the open menu.
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        AppShell shell([](const QUrl &) { return true; });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);

        QQuickItem *title = findItem(window->contentItem(), QStringLiteral("windowMenuTitle"));
        QVERIFY(title);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
        // The title holds its menu as a property. The picture may be taken only when the menu
        // reports itself opened, as before that its items can still be fading in.
        QObject *menu = title->property("menu").value<QObject *>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *check = findItem(window->contentItem(), QStringLiteral("checkForUpdatesItem"));
        QVERIFY(check);
        QVERIFY(!check->isEnabled()); // no update feed in the development build
        const QImage disabledShot = grab(window);
        QVERIFY(disabledShot.save(shotPath(QStringLiteral("menu-disabled-") + language)));
        // The item's rectangle in window coordinates, which are those of the grabbed picture.
        auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
        };
        const double titleContrast = textContrast(disabledShot, sceneRect(title));
        // 4.5 to 1 is the least contrast the WCAG guidelines ask of normal text at level AA.
        QVERIFY2(titleContrast >= 4.5, qPrintable(QString::number(titleContrast)));
        // Measured now but judged further down, because the limit depends on the contrast of the
        // enabled item.
        const double disabledContrast = textContrast(disabledShot, sceneRect(check));

        // The item takes its enabled state from its action, so the action is switched; the item
        // following it is checked as well.
        QObject *action = check->property("action").value<QObject *>();
        QVERIFY(action);
        action->setProperty("enabled", true);
        QVERIFY(check->isEnabled());
        const QImage enabledShot = grab(window);
        QVERIFY(enabledShot.save(shotPath(QStringLiteral("menu-enabled-") + language)));
        const double enabledContrast = textContrast(enabledShot, sceneRect(check));
        QVERIFY2(enabledContrast >= 4.5, qPrintable(QString::number(enabledContrast)));
        // Dimmed, yet still legible.
        QVERIFY2(disabledContrast < enabledContrast / 1.5 && disabledContrast >= 2,
                 qPrintable(QStringLiteral("%1 against %2").arg(disabledContrast).arg(enabledContrast)));
    }

    void signInToMainWindowAndBack_data() { languageRows(); }
    // Walks one window through a whole session: sign-in screen, main window, an error toast, the
    // leave dialog with each of its answers, the sidebar, a project made from genres, and logout.
    // The steps build on each other, so the selection and the open project left by one are what
    // the next starts from.
    void signInToMainWindowAndBack()
    {
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);

        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        // Loaded directly, so that the size the window starts with can be checked before anything
        // resizes it.
        QVERIFY(shell.load());
        QQuickWindow *window = shell.window();
        QCOMPARE(window->size(), QSize(1200, 800));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!shell.session().isLoading()); // the restore found no session

        QQuickItem *start = findItem(window->contentItem(), QStringLiteral("startNow"));
        QVERIFY(start);
        const QImage signInShot = grab(window);
        QVERIFY(signInShot.save(shotPath(QStringLiteral("sign-in-") + language)));
        // The logo and the button are drawn on the dark background.
        QVERIFY(colours(signInShot, QRect(400, 200, 400, 200)) > 8);
        const QPointF buttonCentre = start->mapToScene(QPointF(start->width() / 2, start->height() / 2));
        // A field of 160 by 40 around the button's centre: the corner lies 80 to the left and 20
        // above it.
        QVERIFY(colours(signInShot, QRect(buttonCentre.toPoint() - QPoint(80, 20), QSize(160, 40))) > 8);
        // An idle screen animates nothing unseen (a hidden spinner once kept it redrawing).
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));

        signInThroughBrowser(shell, opened);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *sidebar = findItem(window->contentItem(), QStringLiteral("sidebar"));
        QVERIFY(sidebar);
        const QImage mainShot = grab(window);
        QVERIFY(mainShot.save(shotPath(QStringLiteral("main-") + language)));
        const QRectF sidebarRect = sidebar->mapRectToScene(QRectF(0, 0, sidebar->width(), sidebar->height()));
        // Two pixels at the right edge and the lowest 400 are left out, so the colours have to
        // come from the upper part of the sidebar and not from its border or its foot.
        QVERIFY(colours(mainShot, sidebarRect.toRect().adjusted(0, 0, -2, -400)) > 8);
        QVERIFY(colours(mainShot, QRect(700, 300, 400, 200)) > 4); // the empty state's texts
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));

        // A failed save's toast is drawn in the error colour, never as a success.
        ToastManager::shared().show(Toast(Toast::Style::error, ContentViewModel::saveFailedText()));
        QQuickItem *banner = nullptr;
        // The banner is searched from the root of the scene, and the lookup is repeated inside the
        // wait because the item appears only after the toast has been shown.
        QTRY_VERIFY((banner = findItem(sceneRoot(window), QStringLiteral("toastBanner"))));
        const QImage toastShot = grab(window);
        QVERIFY(toastShot.save(shotPath(QStringLiteral("toast-error-") + language)));
        const QRect bannerRect = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height())).toRect();
        // Both checks are needed: enough pixels near the error colour, and not one near the
        // success colour.
        QVERIFY(pixelsNear(toastShot, bannerRect, AppStyle::color().error) > 20);
        QCOMPARE(pixelsNear(toastShot, bannerRect, AppStyle::color().success), 0);
        // Taken away at once, so that the banner does not lie over the pictures and clicks that
        // follow.
        ToastManager::shared().clear();

        auto click = [window](QQuickItem *item) {
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // A project never saved asks before a sidebar change leaves it.
        auto *contentModel =
            findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(contentModel);
        auto sampleSelection = std::make_shared<FakeSampleSelection>();
        // Here nothing counts as unsaved, so never having been stored is the only reason the
        // dialog can have for asking.
        sampleSelection->persisted = false;
        V3Project project;
        project.name = QStringLiteral("Night Drive");
        contentModel->openProject(std::make_shared<V3ProjectState>(project, true), sampleSelection);
        QQuickItem *projectScreen = findItem(window->contentItem(), QStringLiteral("sampleSelectionScreen"));
        QTRY_VERIFY(projectScreen && projectScreen->isVisible());
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(projectsRow && leaveDialog);
        click(projectsRow);
        QTRY_VERIFY(leaveDialog->isVisible());
        // Playback is paused once, when the question comes up, and not only after it has been
        // answered.
        QCOMPARE(sampleSelection->pauses, 1);
        const QImage leaveShot = grab(window);
        QVERIFY(leaveShot.save(shotPath(QStringLiteral("leave-project-") + language)));
        // A failed check inside this helper does not end the test by itself, so the failure is
        // asked for right after it.
        checkAlertOverWindow(window, leaveDialog, QStringLiteral("leaveProjectDialogDim"),
                             QStringLiteral("leave-project-") + language);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *panel = findItem(leaveDialog, QStringLiteral("leaveProjectPanel"));
        QVERIFY(panel);
        QVERIFY(colours(leaveShot, panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height())).toRect()) > 8);
        QQuickItem *cancel = findButton(leaveDialog, ShellText::text(QStringLiteral("Cancel"), japanese), "title");
        QQuickItem *discard =
            findButton(leaveDialog, ShellText::text(QStringLiteral("Discard changes"), japanese), "title");
        QVERIFY(cancel && discard);
        QVERIFY(findButton(leaveDialog, ShellText::text(QStringLiteral("Save and leave"), japanese), "title"));
        // Compares the top edges: Cancel has to stand above "Discard changes".
        QVERIFY(cancel->mapToScene(QPointF()).y() < discard->mapToScene(QPointF()).y());
        click(cancel);
        QTRY_VERIFY(!leaveDialog->isVisible());
        // After Cancel the selection is the old one again; the click on the other row must not
        // have moved it.
        QCOMPARE(contentModel->selectedItemRaw(), QStringLiteral("create"));
        QVERIFY(projectScreen->isVisible());
        click(projectsRow); // Escape answers as Cancel does
        QTRY_VERIFY(leaveDialog->isVisible());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!leaveDialog->isVisible());
        QVERIFY(contentModel->hasOpenProject());
        // The third click on the same row is answered with discard: the project closes and the
        // selection that was held back goes through.
        click(projectsRow);
        QTRY_VERIFY(leaveDialog->isVisible());
        click(discard);
        QTRY_VERIFY(!leaveDialog->isVisible());
        QVERIFY(!contentModel->hasOpenProject());
        QQuickItem *projectsState = findItem(window->contentItem(), QStringLiteral("projectsScreen"));
        QTRY_VERIFY(projectsState && projectsState->isVisible());

        // Leaving towards no selection shows the Create content with no row selected.
        contentModel->openProject(std::make_shared<V3ProjectState>(project, true), sampleSelection);
        contentModel->select(QString());
        QTRY_VERIFY(leaveDialog->isVisible());
        click(discard);
        QQuickItem *createState = findItem(window->contentItem(), QStringLiteral("createScreen"));
        QTRY_VERIFY(createState && createState->isVisible());
        // Checks the three sidebar rows one by one, as showing the Create content must not mark
        // the Create row.
        for (const char *row : {"sidebar-create", "sidebar-projects", "sidebar-profile"})
            QVERIFY(!findItem(window->contentItem(), QLatin1String(row))->property("selected").toBool());

        // A row click selects its item.
        QQuickItem *profileRow = findItem(window->contentItem(), QStringLiteral("sidebar-profile"));
        QVERIFY(profileRow);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          profileRow->mapToScene(QPointF(profileRow->width() / 2, profileRow->height() / 2)).toPoint());
        QQuickItem *profileState = findItem(window->contentItem(), QStringLiteral("profileScreen"));
        QTRY_VERIFY(profileState && profileState->isVisible());

        // Uses the real models from here on, with the language the titles are looked up in.
        createAProjectFromGenres(window, contentModel, language);
        if (QTest::currentTestFailed())
            return;

        // The logout notification returns to sign-in and ends the session on the service.
        NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isLogin(), 10000);
        QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("startNow")));
        // Read from the raw settings and not through the client: after the logout the stored value
        // is "_" and no longer the user's ID.
        QCOMPARE(m_settings->value(QStringLiteral("userID")).toString(), QStringLiteral("_"));
        // The window is back at sign-in before the service has necessarily answered the logout, so
        // the end of that work is waited for first.
        QTRY_VERIFY(!shell.session().isLoading());
        QVERIFY(shell.session().clearSession());
    }

    // Every genre card keeps its artwork through resizes to the largest size and back and
    // through language switches: grabbed one by one afterwards, none is a flat panel.
    // A window narrower or lower than the content's minimum cuts the content, never a toast:
    // each banner lies whole inside the window, centred in it, its text wrapped to fit.
    void toastsStayInsideANarrowWindow_data()
    {
        // The sizes are narrow and low, narrow and high, and two wider ones, shared between the
        // two languages because the texts wrap differently.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("400x300") << QSize(400, 300) << false;
        QTest::newRow("400x700, Japanese") << QSize(400, 700) << true;
        QTest::newRow("700x600") << QSize(700, 600) << false;
        QTest::newRow("900x600, Japanese") << QSize(900, 600) << true;
    }
    void toastsStayInsideANarrowWindow()
    {
        // Shrinks the window, shows a short and a long toast together and measures both banners
        // against the window's edges.
        QFETCH(QSize, size);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        // A failed check returns from the test at once; the guard still switches back to English
        // then.
        const auto restore = qScopeGuard([] { useLanguage(false); });
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QQuickWindow *window = keptOrSignedInWindow(shell, opened);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(findVisibleItem(window->contentItem(), QStringLiteral("createScreen")), 15000);
        window->resize(size);
        // The window system can apply the new size later, so the measurements must not begin
        // before it has arrived.
        QTRY_COMPARE(window->size(), size);
        // Told as a model tells the user, one short and one long.
        const NotificationClient notifications = Dependencies::current().get<NotificationClient>();
        notifications.error(Localization::localized(QStringLiteral("Could not save — please try again"),
                                                    QStringLiteral("保存できませんでした。もう一度お試しください")));
        notifications.warning(Localization::localized(
            QStringLiteral("You need 10 downloads for the stems and 8 remain. Upgrade to download more, or choose the "
                           "full mix."),
            QStringLiteral("ステムには10回分のダウンロードが必要ですが、残りは8回です。アップグレードするか、フルミッ"
                           "クスを選んでください。")));
        QList<QQuickItem *> banners;
        // The whole search runs again on each try, so the list is emptied first. Banners count
        // only at full opacity, because one still fading in may not have reached its place yet.
        QTRY_VERIFY([&] {
            banners.clear();
            visitObjects({sceneRoot(window)}, [&](QObject *object) {
                if (auto *item = qobject_cast<QQuickItem *>(object);
                    item && item->objectName() == QLatin1String("toastBanner") && item->opacity() == 1)
                    banners << item;
            });
            return banners.size() == 2;
        }());
        // Starts at 0,0 like the scene coordinates of the banners, so the two can be compared
        // directly.
        const QRect shown(QPoint(0, 0), window->size());
        for (QQuickItem *banner : std::as_const(banners)) {
            const QRect rect = sceneRect(banner);
            QVERIFY2(shown.contains(rect), qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                                                          .arg(rect.x())
                                                          .arg(rect.y())
                                                          .arg(rect.width())
                                                          .arg(rect.height())
                                                          .arg(size.width())
                                                          .arg(size.height())));
            // One pixel of difference is allowed for rounding to whole pixels: the centre of a 400
            // wide window is 199, and a banner of odd width cannot sit exactly on it.
            QVERIFY(std::abs(rect.center().x() - shown.center().x()) <= 1);
        }
        QVERIFY(grab(window).save(
            shotPath(QStringLiteral("toasts-%1x%2-").arg(size.width()).arg(size.height()) + language)));
    }

    void genreCardsKeepTheirArtwork()
    {
        // First strains the grid with resizes and language switches, then scrolls to each card at
        // two window sizes and counts the colours of its picture. Cards without enough of them are
        // gathered and reported together.
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        QQuickWindow *window = keptOrSignedInWindow(shell, opened);
        QVERIFY(window);
        const auto restore = qScopeGuard([] { useLanguage(false); });
        QQuickItem *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (screen = findItem(window->contentItem(), QStringLiteral("createScreen"))) && screen->isVisible(), 15000);
        QQuickItem *grid = findItem(screen, QStringLiteral("genreGrid"));
        auto *contentModel =
            findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(grid && contentModel);
        // The cards exist only after the tags have loaded; resizing an empty grid would test
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(contentModel->tagSelection()->loadingState(),
                                  TagSelectionViewModel::LoadingState::loaded, 15000);
        const QSize start = window->size();
        // Each round goes to the largest size and back. After the first round the language becomes
        // Japanese, after the second it is English again.
        for (int round = 0; round < 2; ++round) {
            for (const QSize size : {QSize(2560, 1440), start}) {
                window->resize(size);
                QTRY_COMPARE(window->size(), size);
                // The grid has to come to rest after each resize, so that the next step does not
                // start in the middle of a new layout.
                QVERIFY(settledInPlace(grid));
            }
            useLanguage(round == 0);
            QTest::qWait(50);
        }
        useLanguage(false);
        for (const QSize size : {QSize(900, 600), QSize(2560, 1440)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QVERIFY(settledInPlace(grid));
            const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            QStringList flat;
            const QList<CardItem> cards = contentModel->tagSelection()->shownCards()->cards();
            // The fixed number keeps the loop below from passing on an empty or shortened list.
            QCOMPARE(cards.size(), 16);
            for (int index = 0; index < int(cards.size()); ++index) {
                // A grid creates items only for the cards in or near its visible part, so the view
                // is moved first and the card is looked up afterwards. The method belongs to the
                // QML type and is therefore called by name.
                QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4 /* Contain */));
                QQuickItem *card = nullptr;
                QTRY_VERIFY((card = findItem(grid, QStringLiteral("card-") + cards.at(index).id)) && card->isVisible());
                QQuickItem *picture = findItem(card, QStringLiteral("cardImage"));
                QVERIFY(picture);
                // 1 is Image.Ready: the picture is loaded, though not necessarily drawn yet.
                QTRY_COMPARE(picture->property("status").toInt(), 1);
                // The upper half, above the title: the picture alone.
                QRect upper = sceneRect(picture);
                // For a picture of 200 by 160 the upper half is 200 by 80, and the trimming leaves
                // 192 by 76. The cut with the window matters when a card does not fit into it
                // whole, as points outside are not in the grabbed picture.
                upper.setHeight(upper.height() / 2);
                upper = upper.adjusted(4, 4, -4, 0).intersected(QRect(QPoint(0, 0), window->size()));
                QImage shot;
                // Grabs again until twelve colours are found or three seconds have passed. The
                // last picture stays in "shot", so the one saved below is the one that was judged.
                if (!QTest::qWaitFor([&] { return colours(shot = window->grabWindow(), upper) >= 12; }, 3000))
                    flat << card->objectName();
                // Two of the sixteen cards are kept as pictures at each size.
                if (index == 0 || card->objectName() == QLatin1String("card-drum-bass"))
                    QVERIFY(shot.save(shotPath(QStringLiteral("create-%1-%2").arg(card->objectName(), sizeName))));
            }
            // Checked after the loop, so that the message names all the flat cards of this size
            // and not just the first.
            QVERIFY2(flat.isEmpty(), qPrintable(sizeName + QStringLiteral(": flat ") + flat.join(u", ")));
        }
        // Gives the window back the size it had when the test began.
        window->resize(start);
    }
};

// The class is declared in this source file, so the code moc generates for its slots has to be
// included after it, in the same file.
QTEST_MAIN(tst_AppWindow)
#include "tst_AppWindow.moc"
