/*
 * Holds the user's language choice in a state block shared by the model and the resolver that the
 * constructor installs, so text lookups and the model read the same value. A write goes through
 * setSelection, which updates memory and the user defaults under the state's mutex, then signals
 * and posts once it is released. Reads copy the choice under the mutex and resolve it to Japanese
 * or English afterwards.
 */
#include "Core/Environment/AppLanguageModel.h"

#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace {
// A selection wins; without one the system's preferred language decides.
bool resolvesToJapanese(std::optional<AppLanguageSelection> selection)
{
    return selection ? *selection == AppLanguageSelection::japanese : Localization::systemPrefersJapanese();
}
} // namespace

AppLanguageModel::AppLanguageModel(UserDefaultsClient userDefaults, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
    , m_userDefaults(std::move(userDefaults))
{
    // No lock is needed here, because the state is not shared until the resolver below captures
    // it.
    if (const auto stored = m_userDefaults.preferredLanguage())
        m_state->selection = fromRawValue<AppLanguageSelection>(*stored);

    // The resolver keeps the state alive, so it stays valid after the model goes.
    Localization::setResolver([state = m_state] {
        std::optional<AppLanguageSelection> selection;
        {
            std::lock_guard lock(state->mutex);
            selection = state->selection;
        }
        return resolvesToJapanese(selection);
    });
}

std::optional<AppLanguageSelection> AppLanguageModel::selection() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->selection;
}

void AppLanguageModel::setSelection(std::optional<AppLanguageSelection> selection)
{
    MELVARON_ASSERT_MAIN_THREAD();
    bool changed = false;
    {
        std::lock_guard lock(m_state->mutex);
        changed = m_state->selection != selection;
        m_state->selection = selection;
        m_userDefaults.setPreferredLanguage(selection ? std::optional(rawValue(*selection)) : std::nullopt);
    }
    // The mutex must be free by now: it is not recursive, so a slot or observer that asks for the
    // language on this thread would deadlock. The comparison is on the choice, not on its outcome:
    // on a Japanese system, going from none to japanese still emits.
    if (changed)
        emit selectionChanged();
    NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange, this);
}

QString AppLanguageModel::selectionCode() const
{
    const auto s = selection();
    return s ? rawValue(*s) : QString();
}

void AppLanguageModel::setSelectionCode(const QString &code)
{
    setSelection(fromRawValue<AppLanguageSelection>(code));
}

QString AppLanguageModel::languageCode() const
{
    return isJapanese() ? QStringLiteral("ja") : QStringLiteral("en");
}

bool AppLanguageModel::isJapanese() const
{
    return resolvesToJapanese(selection());
}

DependencyKey<AppLanguageModel>::Value DependencyKey<AppLanguageModel>::liveValue()
{
    auto model = std::make_shared<AppLanguageModel>(Dependencies::current().get<UserDefaultsClient>());
    // Queued calls and events then run on the application's thread. The move is possible because
    // the model has no parent and still belongs to the calling thread.
    if (QCoreApplication *app = QCoreApplication::instance(); app && model->thread() != app->thread())
        model->moveToThread(app->thread());
    return model;
}

DependencyKey<AppLanguageModel>::Value DependencyKey<AppLanguageModel>::testValue()
{
    return liveValue(); // over the test user defaults, which fail when used unset
}
