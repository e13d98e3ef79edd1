#pragma once

// The genre tables (FeatureSupport/Assets/GenreAssets.h) as QML reads them.

#include "FeatureSupport/Assets/GenreAssets.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class Genres : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList genreOrder READ genreOrder CONSTANT)
public:
    using QObject::QObject;
    QStringList genreOrder() const { return GenreAssets::genreOrder(); }
    Q_INVOKABLE QString displayName(const QString &key) const { return GenreAssets::displayNames().value(key); }
    // The card of a key, or an empty resource for a key outside the sixteen.
    Q_INVOKABLE QVariant cardImage(const QString &key) const;
    // The key of a service genre string, or an empty string.
    Q_INVOKABLE QString canonicalKey(const QString &genre) const
    {
        return GenreAssets::canonicalKey(genre).value_or(QString());
    }
    Q_INVOKABLE QString serviceDisplayName(const QString &name) const { return GenreDisplayMapper::displayName(name); }
};
