#pragma once

#include <QStringList>

#include <optional>

struct V3Project;

// The short history of packs ("packId:chordId") that recent projects used, and
// the packs a new project is asked to leave out.
namespace ExcludedPackHistoryHelper {

constexpr qsizetype maximumHistory = 5;

// The project's entries in track and sample order, each once.
QStringList packIds(const V3Project &project);

// The project's entries moved to the end, oldest dropped down to five.
QStringList updatedHistory(const QStringList &history, const V3Project &adding);

// The history, then each genre's fixed exclusions; each once; none when empty.
std::optional<QStringList> excludedPacks(const QStringList &from, const QStringList &genres);

} // namespace ExcludedPackHistoryHelper
