#pragma once

// Fixed knowledge of the sixteen pictured genres: card images, English display names,
// display order, and the service genre names that map onto each key.

#include "CoreUI/AppImageResource.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

namespace GenreAssets {

const QHash<QString, AppImageResource> &cardImages();
const QHash<QString, QString> &displayNames();
const QStringList &genreOrder();
// Key -> service names, in list order; iteration over keys follows genreOrder().
const QList<std::pair<QString, QStringList>> &serviceGenreNames();

// Sort predicate over (key, name) pairs: known keys by display order, then unknown
// keys by name.
bool isOrderedBefore(const std::pair<QString, QString> &a, const std::pair<QString, QString> &b);

std::optional<QString> canonicalKey(const QString &genre);

} // namespace GenreAssets

namespace GenreDisplayMapper {

const QList<std::pair<QString, QStringList>> &genreGroups();
QString displayName(const QString &serviceName);

} // namespace GenreDisplayMapper

// QML face of the tables.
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
