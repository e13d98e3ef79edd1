/*
 * Delivers named notifications within the process through a single Qt signal. post() emits every
 * notification to all connections, and the wrapper made in observe() passes on only those whose
 * name matches.
 */
#include "Core/Notification/NotificationCenter.h"

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = [] {
        // Registered before the first connection can exist, since Qt needs the type registered to
        // queue it to another thread.
        qRegisterMetaType<Notification>();
        return new NotificationCenter; // lives as long as the process
    }();
    return *center;
}

void NotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    emit posted(Notification{name, object, userInfo});
}

QMetaObject::Connection NotificationCenter::observe(const QString &name, const QObject *context,
                                                    std::function<void(const Notification &)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const Notification &n) {
                       if (n.name == name)
                           handler(n);
                   });
}
