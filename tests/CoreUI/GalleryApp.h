#pragma once

// What the gallery programs share: the --lang and --screenshot options, the language
// and font they draw with, and the one frame a screenshot run saves before it quits.

#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "Core/Environment/LanguageState.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

namespace GalleryApp {

inline QCommandLineOption languageOption()
{
    return {QStringLiteral("lang"), QStringLiteral("en or ja"), QStringLiteral("lang"), QStringLiteral("en")};
}

inline QCommandLineOption screenshotOption()
{
    return {QStringLiteral("screenshot"), QStringLiteral("save one frame to this PNG and quit"),
            QStringLiteral("file")};
}

// "ja" draws in Japanese, anything else in English.
inline void useLanguage(const QString &code)
{
    const bool japanese = code == QLatin1String("ja");
    Localization::setResolver([japanese] { return japanese; });
    LanguageState::shared().refresh();
    QGuiApplication::setFont(AppStyle::font().bodyBase);
}

// Loads the gallery's window from `url`; null when it does not load.
inline QQuickWindow *loadWindow(QQmlApplicationEngine &engine, const QUrl &url)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(url);
    if (engine.rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
}

// Long enough for images to load and a few animation frames to run.
inline void saveFrameAndQuit(QQuickWindow *window, const QString &path)
{
    QTimer::singleShot(1500, qApp, [window, path] {
        const QImage image = window->grabWindow();
        QCoreApplication::exit(image.save(path) ? 0 : 2);
    });
}

} // namespace GalleryApp
