/*
 * Caches whether the app language is Japanese and keeps Qt's own translators in line with it. A
 * posted language change leads to refresh, which compares the newly resolved language with the
 * cached one and acts only on a difference.
 */
#include "Core/Environment/LanguageState.h"

#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"

#include <QCoreApplication>
#include <QLibraryInfo>

LanguageState::LanguageState(QObject *parent)
    : QObject(parent)
    , m_japanese(Localization::isJapanese())
{
    NotificationCenter::defaultCenter().observe(Notifications::appLanguageDidChange, this,
                                                [this](const Notification &) { refresh(); });
    installQtTranslations();
}

LanguageState &LanguageState::shared()
{
    // Never deleted, so the reference stays valid through static destruction at exit.
    static LanguageState *instance = new LanguageState;
    return *instance;
}

void LanguageState::refresh()
{
    const bool japanese = Localization::isJapanese();
    // The notification comes with every write of the choice, even one that leaves the resolved
    // language as it was.
    if (japanese == m_japanese)
        return;
    m_japanese = japanese;
    // Must follow the assignment, which it reads, and precede the signal, so that rebuilt texts
    // find the new translators.
    installQtTranslations();
    emit changed();
}

void LanguageState::installQtTranslations()
{
    for (const auto &translator : m_qtTranslations)
        QCoreApplication::removeTranslator(translator.get());
    m_qtTranslations.clear();
    // Qt's texts are English already.
    if (!m_japanese)
        return;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), catalogue, QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator.get()))
            m_qtTranslations.push_back(std::move(translator));
    }
}
