/*
 * Keeps a short list of the pack and chord pairs that projects used, and builds from it the list
 * to leave out of a new one. updatedHistory() takes a project's pairs from packIds() and returns a
 * new list, newest last; excludedPacks() joins such a list with fixed entries for the genres.
 * Nothing is stored here, so the caller must keep the returned history.
 */
#include "Core/Music/ExcludedPackHistoryHelper.h"

#include "Core/API/Entity/V3Project.h"

namespace ExcludedPackHistoryHelper {

namespace {

QStringList exclusionsOfGenre(const QString &genre)
{
    if (genre == QLatin1StringView("r-b")) {
        // c08 stays available to R&B.
        return {QStringLiteral("christmas:c01"), QStringLiteral("christmas:c02"), QStringLiteral("christmas:c03"),
                QStringLiteral("christmas:c04"), QStringLiteral("christmas:c05"), QStringLiteral("christmas:c06"),
                QStringLiteral("christmas:c07"), QStringLiteral("christmas:c09"), QStringLiteral("christmas:c10")};
    }
    return {};
}

} // namespace

QStringList packIds(const V3Project &project)
{
    QStringList entries;
    for (const V3Track &track : project.trackData.tracks) {
        for (const V3Sample &sample : track.samples) {
            const QString entry = sample.packId + QLatin1Char(':') + sample.chordId;
            if (!entries.contains(entry))
                entries.append(entry);
        }
    }
    return entries;
}

QStringList updatedHistory(const QStringList &history, const V3Project &adding)
{
    QStringList result = history;
    for (const QString &entry : packIds(adding)) {
        // Removing before appending turns a repeat into a move to the newest end. With history a b
        // c d e and a project holding c and f, the list becomes a b d e c, then b d e c f once a
        // is dropped.
        result.removeOne(entry);
        result.append(entry);
        while (result.size() > maximumHistory)
            result.removeFirst();
    }
    return result;
}

std::optional<QStringList> excludedPacks(const QStringList &from, const QStringList &genres)
{
    QStringList result;
    auto add = [&result](const QString &pack) {
        if (!result.contains(pack))
            result.append(pack);
    };
    for (const QString &pack : from)
        add(pack);
    for (const QString &genre : genres) {
        for (const QString &pack : exclusionsOfGenre(genre))
            add(pack);
    }
    // An empty result is reported as no value, so callers never receive an empty list.
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

} // namespace ExcludedPackHistoryHelper
