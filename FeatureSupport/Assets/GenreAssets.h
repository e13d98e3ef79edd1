#pragma once

// Fixed knowledge of the sixteen pictured genres: card images, English display names,
// display order, and the service genre names that map onto each key.

#include "FeatureSupport/Assets/AppImageResource.h"

#include <QHash>
#include <QString>
#include <QStringList>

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
