#pragma once
// The window and what it shows: the sign-in screen while nobody is signed in,
// the main window content otherwise. Owns the session view model and the web
// sign-in for the life of the process. The program and the screenshot test
// build it the same way; the dependency values are set before.
#include "app/Auth/SplashViewModel.h"
#include "app/Auth/WebAuthenticator.h"
#include "app/Update/Updater.h"
#include <QObject>
#include <QQmlApplicationEngine>
#include <memory>

class QQuickWindow;

// The shell's own texts are keys written in English, with a Japanese table.
class ShellText : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // `japanese` is passed in so that QML bindings follow the language.
    Q_INVOKABLE static QString text(const QString &key, bool japanese);
    // The address of a help page ("faq", "customerSupport") in the app language;
    // `japanese` is passed in for the same reason as in text().
    Q_INVOKABLE static QString helpLink(const QString &page, bool japanese);
    // What the sign-in screen says over the content when the session has expired;
    // `japanese` as in text().
    Q_INVOKABLE static QString sessionExpired(bool japanese);
};

class AppShell : public QObject {
    Q_OBJECT
public:
    explicit AppShell(WebAuthenticator::Opener opener = WebAuthenticator::systemBrowser(), QObject *parent = nullptr);
    ~AppShell() override;

    // Loads the window; false when QML failed.
    bool load();
    QQuickWindow *window() const;
    SplashViewModel &session() { return *m_session; }
    WebAuthenticator &webAuthenticator() { return *m_web; }
    Updater &updater() { return *m_updater; }

    // A message from a second start: a sign-in callback URL, or empty for a plain start.
    void handleMessage(const QString &message);

    // Starts the browser sign-in (the "Start now" action).
    Q_INVOKABLE void startLogin();

private:
    std::unique_ptr<SplashViewModel> m_session;
    std::unique_ptr<WebAuthenticator> m_web;
    std::unique_ptr<Updater> m_updater;
    ShellText m_text;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
