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

// The shell's own texts are keys written in English, with a Japanese table. QML
// reaches it as the singleton `ShellText`; what depends on the app language
// notifies when it changes.
class ShellText : public QObject {
    Q_OBJECT
    // What the sign-in screen says over the content when the session has expired.
    Q_PROPERTY(QString sessionExpiredNotice READ sessionExpiredNotice NOTIFY languageChanged)
    // The help pages, in the app language.
    Q_PROPERTY(QString faqLink READ faqLink NOTIFY languageChanged)
    Q_PROPERTY(QString customerSupportLink READ customerSupportLink NOTIFY languageChanged)
public:
    explicit ShellText(QObject *parent = nullptr);
    // A pure lookup: the language is an argument, so that QML bindings follow it.
    Q_INVOKABLE static QString text(const QString &key, bool japanese);
    static QString sessionExpiredNotice();
    static QString faqLink();
    static QString customerSupportLink();

signals:
    void languageChanged();
};

// The window's root gets the shell as its required property `shell`, and hands
// what each part of the window needs down the same way.
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(SplashViewModel *session READ sessionModel CONSTANT)
    Q_PROPERTY(WebAuthenticator *webSignIn READ webAuthenticatorModel CONSTANT)
    Q_PROPERTY(Updater *updater READ updaterModel CONSTANT)
public:
    explicit AppShell(WebAuthenticator::Opener opener = WebAuthenticator::systemBrowser(), QObject *parent = nullptr);
    ~AppShell() override;

    // Loads the window; false when QML failed.
    bool load();
    QQuickWindow *window() const;
    SplashViewModel &session() { return *m_session; }
    WebAuthenticator &webAuthenticator() { return *m_web; }
    Updater &updater() { return *m_updater; }
    SplashViewModel *sessionModel() const { return m_session.get(); }
    WebAuthenticator *webAuthenticatorModel() const { return m_web.get(); }
    Updater *updaterModel() const { return m_updater.get(); }

    // A message from a second start: a sign-in callback URL, or empty for a plain start.
    void handleMessage(const QString &message);

    // Starts the browser sign-in (the "Start now" action).
    Q_INVOKABLE void startLogin();

private:
    std::unique_ptr<SplashViewModel> m_session;
    std::unique_ptr<WebAuthenticator> m_web;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
