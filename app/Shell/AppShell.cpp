/*
 * Builds the session, web sign-in and updater models, loads the QML window over them and passes
 * outside events on to them. A sign-in goes out through startLogin(), which gives the session a
 * function that opens the browser, and comes back through handleMessage(), whose callback URL ends
 * the wait inside that function. Sign-out and session expiry arrive as notifications instead.
 * Before load() there is no window, so a message can still complete a sign-in but brings nothing
 * forward.
 */
#include "app/Shell/AppShell.h"

#include "CoreUI/Component/ToastManager.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/ServerRoute/ServerRoute.h"
#include "Core/Environment/LanguageState.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "app/Shell/ContentViewModel.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcShell, "com.melvaron.mac.MelvaronMacApp")

QString ShellText::text(const QString &key, bool japanese)
{
    // The English text is itself the key, so a caller must match it letter for letter. "Check for
    // Updates…" ends in the single ellipsis character; typed with three dots it would miss the
    // table and show in English even when `japanese` is true.
    static const QHash<QString, QString> ja{
        {QStringLiteral("Start now"), QStringLiteral("今すぐ始める")},
        {QStringLiteral("Login Failed"), QStringLiteral("ログインに失敗しました")},
        {QStringLiteral("OK"), QStringLiteral("OK")},
        {QStringLiteral("Cancel"), QStringLiteral("キャンセル")},
        {QStringLiteral("Try again"), QStringLiteral("再試行")},
        {QStringLiteral("Not now"), QStringLiteral("後で")},
        {QStringLiteral("Create"), QStringLiteral("作成")},
        {QStringLiteral("Projects"), QStringLiteral("プロジェクト")},
        {QStringLiteral("Profile"), QStringLiteral("プロフィール")},
        {QStringLiteral("Check for Updates…"), QStringLiteral("アップデートを確認…")},
        {QStringLiteral("Quit"), QStringLiteral("終了")},
        {QStringLiteral("Edit"), QStringLiteral("編集")},
        {QStringLiteral("Undo"), QStringLiteral("元に戻す")},
        {QStringLiteral("Redo"), QStringLiteral("やり直す")},
        {QStringLiteral("Leave project?"), QStringLiteral("プロジェクトを離れますか？")},
        {QStringLiteral("Save your changes before leaving or discard them."),
         QStringLiteral("離れる前に変更を保存するか、破棄してください。")},
        {QStringLiteral("Discard changes"), QStringLiteral("変更を破棄")},
        {QStringLiteral("Save and leave"), QStringLiteral("保存して離れる")},
        {QStringLiteral("Continue signing in in your browser."),
         QStringLiteral("ブラウザでサインインを続けてください。")},
        {QStringLiteral("The service cannot be reached. Check your connection and try again."),
         QStringLiteral("サービスに接続できません。接続を確認して、もう一度お試しください。")},
    };
    if (japanese)
        if (auto it = ja.constFind(key); it != ja.constEnd())
            return *it;
    return key;
}

ShellText::ShellText(QObject *parent)
    : QObject(parent)
{
    // The properties are worked out at each read and nothing is cached, so passing the signal on
    // is enough for bindings to fetch the new language.
    connect(&LanguageState::shared(), &LanguageState::changed, this, &ShellText::languageChanged);
}

QString ShellText::sessionExpiredNotice()
{
    return ProjectSaveHelper::sessionExpiredText();
}

// The router reads the app language itself, at each call.
QString ShellText::faqLink()
{
    return ServerRouter().url(ServerRoute::help(ServerRoute::Help::faq)).toString();
}

QString ShellText::customerSupportLink()
{
    return ServerRouter().url(ServerRoute::help(ServerRoute::Help::customerSupport)).toString();
}

namespace {
// Once per process: every shell's engine sees the same types.
void registerShellTypes()
{
    static const bool registered = [] {
        constexpr const char *uri = "Melvaron.App";
        const QString made = QStringLiteral("made by the program");
        // QML may create this type itself. The four after it are registered only so that QML knows
        // them by name; trying to create one there fails with the text in `made`.
        qmlRegisterType<ContentViewModel>(uri, 1, 0, "ContentViewModel");
        qmlRegisterUncreatableType<AppShell>(uri, 1, 0, "AppShell", made);
        qmlRegisterUncreatableType<SplashViewModel>(uri, 1, 0, "SplashViewModel", made);
        qmlRegisterUncreatableType<WebAuthenticator>(uri, 1, 0, "WebAuthenticator", made);
        qmlRegisterUncreatableType<Updater>(uri, 1, 0, "Updater", made);
        // One per engine, which owns it.
        qmlRegisterSingletonType<ShellText>(uri, 1, 0, "ShellText",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new ShellText; });
        return true;
    }();
    Q_UNUSED(registered);
}
} // namespace

// The three models exist from here until the shell is destroyed, which their CONSTANT properties
// rely on. The same opener is handed to both the web sign-in and the updater, so a caller that
// replaces it does so for both.
AppShell::AppShell(WebAuthenticator::Opener opener, QObject *parent)
    : QObject(parent)
    , m_session(std::make_unique<SplashViewModel>())
    , m_web(std::make_unique<WebAuthenticator>(opener))
    , m_updater(std::make_unique<Updater>(Updater::feedFromConfiguration(QStringLiteral(":/app/update.json")),
                                          QVersionNumber::fromString(QStringLiteral(MELVARON_VERSION)), opener))
{
    // What the models tell the user is a toast in this window.
    ToastManager::presentNotices();
    // From any sender, signed in or not.
    NotificationCenter::defaultCenter().observe(Notifications::logoutNotification, this,
                                                [this](const Notification &) { m_session->startLogout(); });
    // An unauthorised answer while signed in: the session offers to sign in again.
    NotificationCenter::defaultCenter().observe(Notifications::sessionExpired, this,
                                                [this](const Notification &) { m_session->sessionExpired(); });
}

AppShell::~AppShell()
{
    // The QML objects go first, while the models their bindings read are still alive.
    m_engine.reset();
}

bool AppShell::load()
{
    // The types must be known before the engine loads QML that imports them.
    registerShellTypes();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Has to precede load(), which creates the root object: a required property left unset at that
    // moment makes the creation fail.
    m_engine->setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(this)}});
    m_engine->load(QUrl(QStringLiteral("qrc:/app/qml/Main.qml")));
    // The engine's load() returns nothing, so failure is seen from its result: no root object, or
    // a first root that is not a window.
    return window() != nullptr;
}

QQuickWindow *AppShell::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

void AppShell::handleMessage(const QString &message)
{
    // An empty message is another plain start: it only brings the window forward.
    if (!message.isEmpty()) {
        // Strict parsing rejects a malformed address instead of repairing it. A refused callback
        // returns before the window is touched, so a stray message does not pull the program to
        // the front.
        const QUrl url(message, QUrl::StrictMode);
        if (!url.isValid() || !m_web->deliverCallback(url))
            return;
    }
    if (QQuickWindow *w = window()) {
        w->show();
        w->raise();
        w->requestActivate();
    }
}

void AppShell::startLogin()
{
    // Members are destroyed in reverse order, so m_web goes before m_session, which may still hold
    // this function. The guarded pointer is null by then, and a call ends as cancelled instead of
    // reaching a destroyed object.
    QPointer<WebAuthenticator> web(m_web.get());
    m_session->login([web](QUrl url, QString scheme) -> QCoro::Task<std::optional<QUrl>> {
        if (!web)
            co_return std::nullopt;
        // Captures live in the function object, not in the coroutine's frame, so `web` is used
        // only before the suspension; after it the function object may be gone.
        co_return co_await web->authenticate(std::move(url), std::move(scheme));
    });
}
