// Idle CPU of each screen of the window: the sign-in screen, the sign-in screen
// waiting for the browser (its spinner turning), and the signed-in main content,
// each left alone for a few seconds once it has settled. Prints
// the process's CPU time over the idle stretch (all threads, the render thread
// included) and the frames drawn meanwhile; both should be near zero.
// Runs on the platform of QT_QPA_PLATFORM (offscreen when unset); under Xvfb
// with QT_QPA_PLATFORM=xcb it measures what a desktop session costs.
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/KeyChainClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "CoreUI/AppStyle.h"
#include "Core/Environment/LanguageState.h"
#include "V3APIClient/V3APIClient.h"
#include "WindowFigures.h"
#include "app/Shell/AppShell.h"
#include "tests/QuickItemSearch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
constexpr int settleMs = 1500;
constexpr int idleMs = 4000;

// A keychain holding `token`, or nothing.
KeyChainClient memoryKeyChain(std::optional<V3TokenResponse> token)
{
    auto stored = std::make_shared<std::optional<V3TokenResponse>>(std::move(token));
    KeyChainClient keyChain;
    keyChain.loadToken = [stored]() -> QCoro::Task<std::optional<V3TokenResponse>> { co_return *stored; };
    keyChain.saveToken = [stored](std::optional<V3TokenResponse> t) -> QCoro::Task<> {
        *stored = std::move(t);
        co_return;
    };
    return keyChain;
}

AnalyticsClient silentAnalytics()
{
    AnalyticsClient::Backend backend;
    backend.logEvent = [](const QString &, const std::optional<QVariantMap> &) {};
    backend.setUserID = [](const std::optional<QString> &) {};
    backend.setUserProperty = [](const QString &, const std::optional<QString> &) {};
    backend.appInstanceID = [] { return std::optional<QString>(); };
    return AnalyticsClient::over(backend);
}

// Shows the window for one screen and prints its idle figures. `pressStart`: "Start
// now" pressed, the browser opened, the spinner turning.
void measure(const char *screen, bool signedIn, const QString &settingsPath, bool pressStart = false)
{
    const QString userID = QStringLiteral("41");
    auto settings = std::make_shared<QSettings>(settingsPath, QSettings::IniFormat);
    settings->clear();
    UserDefaultsClient defaults = UserDefaultsClient::live(settings);
    std::optional<V3TokenResponse> token;
    if (signedIn) {
        defaults.setUserID(userID);
        token = V3TokenResponse{.accessToken = QStringLiteral("bench"),
                                .tokenType = QStringLiteral("Bearer"),
                                .expiresIn = 7200,
                                .refreshToken = std::nullopt,
                                .scope = QStringLiteral("write"),
                                .createdAt = QDateTime::currentSecsSinceEpoch()};
    }
    V3APIClient api = V3APIClient::unimplemented();
    api.getUserStatus = [userID]() -> QCoro::Task<V3UserResponse> {
        co_return V3UserResponse{.id = userID, .email = QStringLiteral("bench@example.com")};
    };
    const auto scope = Dependencies::override([&](Dependencies &d) {
        d.set<AppEnvironment>(AppEnvironment::development());
        d.set<KeyChainClient>(memoryKeyChain(token));
        d.set<UserDefaultsClient>(defaults);
        d.set<V3APIClient>(api);
        d.set<AnalyticsClient>(silentAnalytics());
    });

    AppShell shell([pressStart](const QUrl &) { return pressStart; });
    if (!shell.load()) {
        std::printf("%-10s the window did not load\n", screen);
        return;
    }
    QQuickWindow *window = shell.window();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::printf("%-10s the window was not shown\n", screen);
        return;
    }
    QElapsedTimer waiting;
    waiting.start();
    while ((shell.session().isLoading() || shell.session().isLogin() != signedIn) && waiting.elapsed() < 10000)
        QTest::qWait(20);
    if (shell.session().isLogin() != signedIn) {
        std::printf("%-10s the screen did not come up\n", screen);
        return;
    }
    if (pressStart) {
        QQuickItem *start = findVisibleItem(window->contentItem(), QStringLiteral("startNow"));
        if (!start) {
            std::printf("%-10s no Start now\n", screen);
            return;
        }
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint());
        QQuickItem *spinner = nullptr;
        QElapsedTimer shown;
        shown.start();
        while (!((spinner = findVisibleItem(window->contentItem(), QStringLiteral("loadingCircle")))
                 && spinner->opacity() == 1)
               && shown.elapsed() < 5000)
            QTest::qWait(20);
        if (!spinner) {
            std::printf("%-10s the spinner did not show\n", screen);
            return;
        }
    }
    QTest::qWait(settleMs);

    const BenchWindow::Figures idle = BenchWindow::measure(window, idleMs);
    std::printf("%-10s idle %.1f s: CPU %7.1f ms = %6.1f %% of one core, %5.1f frames/s\n", screen, idle.seconds,
                idle.cpuMs, idle.percentOfOneCore(), idle.framesPerSecond());
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(AppStyle::font().bodyBase);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    LanguageState::shared().refresh();
    QTemporaryDir home;

    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    measure("sign-in", false, home.filePath(QStringLiteral("sign-in.ini")));
    measure("waiting", false, home.filePath(QStringLiteral("waiting.ini")), true);
    measure("main", true, home.filePath(QStringLiteral("main.ini")));
    return 0;
}
