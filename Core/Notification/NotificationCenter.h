#pragma once

// The in-process notification centre: named notifications from any sender to
// any observer. Posting is synchronous for observers on the posting thread and
// queued to the others' threads. It never leaves the process.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace Notifications {
// Asks the application to sign the user out.
inline const QString logoutNotification = QStringLiteral("logoutNotification");
// Asks the main window for its Create item.
inline const QString navigateToCreateProjectTab = QStringLiteral("NavigateToCreateProjectTab");
// A project was saved outside the project list; the list reloads.
inline const QString projectSavedExternally = QStringLiteral("ProjectSavedExternally");
// The service answered a request as unauthorised; the shell offers to sign in again.
inline const QString sessionExpired = QStringLiteral("SessionExpired");
// The local store could not be read or written; the shell tells the user.
inline const QString localDataFailed = QStringLiteral("LocalDataFailed");
// The app language selection was written.
inline const QString appLanguageDidChange = QStringLiteral("AppLanguageDidChange");
// No audio output could be opened; the application tells the user.
inline const QString audioOutputUnavailable = QStringLiteral("AudioOutputUnavailable");
} // namespace Notifications

struct Notification {
    QString name;
    QPointer<QObject> object; // the sender's object, or none
    QVariantMap userInfo;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter &defaultCenter();

    void post(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});

    // Calls `handler` on `context`'s thread for each notification named `name`,
    // from any sender, until `context` goes away or the connection is broken.
    QMetaObject::Connection observe(const QString &name, const QObject *context,
                                    std::function<void(const Notification &)> handler);

signals:
    void posted(const Notification &notification);
};

Q_DECLARE_METATYPE(Notification)
