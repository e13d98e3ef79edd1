/*
 * Passes notices to the installed presenter or, for the recording client, appends them to a list.
 * All clients share one state behind one mutex. A presenter installed after a live client was made
 * therefore still gets that client's notices.
 */
#include "Core/Client/NotificationClient.h"

#include "Core/Dependencies/Unimplemented.h"

#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcNotification, "com.melvaron.core.NotificationClient")

namespace {
struct Installed {
    std::mutex mutex;
    NotificationClient::Presenter presenter;
    QList<Notice> recorded;
};

// Function-local: made on first use, whenever that is.
Installed &installed()
{
    static Installed value;
    return value;
}

// Returns a copy so that the lock is gone before the presenter runs. A presenter that shows
// another notice or installs a successor would otherwise lock the same non-recursive mutex twice
// and hang.
NotificationClient::Presenter currentPresenter()
{
    Installed &state = installed();
    std::lock_guard lock(state.mutex);
    return state.presenter;
}
} // namespace

void NotificationClient::installPresenter(Presenter presenter)
{
    Installed &state = installed();
    std::lock_guard lock(state.mutex);
    state.presenter = std::move(presenter);
}

NotificationClient NotificationClient::live()
{
    return {.show = [](const Notice &notice) {
        if (const Presenter presenter = currentPresenter())
            presenter(notice);
        else
            qCWarning(lcNotification) << "no presenter for the notice:" << notice.text;
    }};
}

NotificationClient NotificationClient::unimplemented()
{
    return {.show = ::unimplemented<decltype(show)>("NotificationClient.show")};
}

NotificationClient NotificationClient::recording()
{
    return {.show = [](const Notice &notice) {
        Installed &state = installed();
        std::lock_guard lock(state.mutex);
        state.recorded.append(notice);
    }};
}

QList<Notice> NotificationClient::recorded()
{
    Installed &state = installed();
    std::lock_guard lock(state.mutex);
    return state.recorded;
}

void NotificationClient::clearRecorded()
{
    Installed &state = installed();
    std::lock_guard lock(state.mutex);
    state.recorded.clear();
}
