#include "CoreUI/LanguageState.h"

#include "Core/Environment/Localized.h"

#include <QJSEngine>

LanguageState::LanguageState(QObject *parent) : QObject(parent), m_japanese(Localization::isJapanese()) {}

LanguageState &LanguageState::shared()
{
    static LanguageState *instance = new LanguageState;
    return *instance;
}

LanguageState *LanguageState::create(QQmlEngine *, QJSEngine *)
{
    LanguageState *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void LanguageState::refresh()
{
    const bool japanese = Localization::isJapanese();
    if (japanese == m_japanese)
        return;
    m_japanese = japanese;
    emit changed();
}
