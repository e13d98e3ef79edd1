/*
 * Keeps the queue of notices as a list model, filled from Core through the installed presenter and
 * from QML through the integer overload of show. Each change to the list runs between the model's
 * begin and end calls and then emits toastsChanged, so views and bindings on count stay in step.
 * The logout notification empties the queue.
 */
#include "CoreUI/Component/ToastManager.h"
#include "Core/Task/MainThread.h"
#include "CoreUI/QmlShared.h"

#include "Core/Client/NotificationClient.h"
#include "Core/Notification/NotificationCenter.h"

#include <QQmlEngine>

namespace {
Toast::Style styleOf(Notice::Style style)
{
    switch (style) {
    case Notice::Style::warning: return Toast::Style::warning;
    case Notice::Style::error: return Toast::Style::error;
    case Notice::Style::success: break;
    }
    return Toast::Style::success;
}
} // namespace

void ToastManager::presentNotices()
{
    NotificationClient::installPresenter(
        [](const Notice &notice) { ToastManager::shared().show(Toast(styleOf(notice.style), notice.text)); });
}

ToastManager::ToastManager(QObject *parent)
    : QAbstractListModel(parent)
{
    // One user's notices never reach the next.
    NotificationCenter::defaultCenter().observe(Notifications::logoutNotification, this,
                                                [this](const Notification &) { clear(); });
}

ToastManager &ToastManager::shared()
{
    // Allocated once and never deleted, so it outlives the QML engine and the destruction of
    // static objects at exit.
    static ToastManager *instance = new ToastManager;
    return *instance;
}

ToastManager *ToastManager::create(QQmlEngine *, QJSEngine *)
{
    return exposeShared(shared());
}

void ToastManager::show(const Toast &toast)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Taken before the append: with 2 toasts queued, the new one becomes row 2.
    const int row = count();
    beginInsertRows({}, row, row);
    m_toasts.append(toast);
    endInsertRows();
    emit toastsChanged();
}

void ToastManager::show(int style, const QString &text)
{
    // A number that is neither Warning nor Error, such as 7, gives a success toast.
    const auto s = style == Warning ? Toast::Style::warning
                   : style == Error ? Toast::Style::error
                                    : Toast::Style::success;
    show(Toast(s, text));
}

void ToastManager::dismiss(const QUuid &id)
{
    MELVARON_ASSERT_MAIN_THREAD();
    for (int row = 0; row < count(); ++row) {
        if (m_toasts.at(row).id == id) {
            // The model must announce the row before the list changes, while the row still exists.
            beginRemoveRows({}, row, row);
            m_toasts.removeAt(row);
            endRemoveRows();
            emit toastsChanged();
            return;
        }
    }
}

void ToastManager::clear()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // An empty queue causes neither a model reset nor a signal.
    if (m_toasts.isEmpty())
        return;
    beginResetModel();
    m_toasts.clear();
    endResetModel();
    emit toastsChanged();
}

int ToastManager::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant ToastManager::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Toast &toast = m_toasts.at(index.row());
    switch (role) {
    // QUuid::fromString reads this form without braces too, so QML can hand the text straight back
    // to dismiss.
    case IdRole: return toast.id.toString(QUuid::WithoutBraces);
    case StyleRole: return int(toast.style);
    case TextRole: return toast.text;
    default: return {};
    }
}

QHash<int, QByteArray> ToastManager::roleNames() const
{
    return {{IdRole, "toastId"}, {StyleRole, "toastStyle"}, {TextRole, "toastText"}};
}
