#pragma once

// QML's way to post the sign-out request (Notifications::logoutNotification) on the
// default notification centre; the shell observes it and signs the user out.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class LogoutNotification : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static void post();
};
