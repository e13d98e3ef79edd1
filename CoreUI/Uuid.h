#pragma once

#include <QObject>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

// Fresh identities for QML values (menu entries, dialog rows).
class Uuid : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString create() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
};
