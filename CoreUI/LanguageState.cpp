/*
 * Caches whether the app language is Japanese and turns the language notification into the changed
 * signal that bindings follow.
 */
#include "CoreUI/LanguageState.h"
#include "CoreUI/QmlShared.h"

#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"


LanguageState::LanguageState(QObject *parent) : QObject(parent), m_japanese(Localization::isJapanese())
{
    NotificationCenter::defaultCenter().observe(Notifications::appLanguageDidChange, this,
                                                [this](const Notification &) { refresh(); });
}

LanguageState &LanguageState::shared()
{
    static LanguageState *instance = new LanguageState;
    return *instance;
}

LanguageState *LanguageState::create(QQmlEngine *, QJSEngine *)
{
    return exposeShared(shared());
}

void LanguageState::refresh()
{
    const bool japanese = Localization::isJapanese();
    // A notification that leaves the answer the same emits nothing, so bindings are not evaluated
    // again.
    if (japanese == m_japanese)
        return;
    // Stored before the signal, because bindings read japanese() while it is emitted.
    m_japanese = japanese;
    emit changed();
}
