/*
 * Derives what the project list shows from its data: the texts and identity of an alert, and the
 * row, genres and copy name of a project. The alert methods branch on the variant held in value,
 * and id() builds on kind() and project(). The functions in MyProjectSummary keep no state: they
 * walk the tracks and samples of the project passed in, and makeSummary() takes its genre from
 * primaryGenre().
 */
#include "MyProjectFeature/MyProjectListTypes.h"

#include "Core/Environment/Localized.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "FeatureSupport/Assets/GenreAssets.h"

#include <QDateTime>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

QString MyProjectAlertState::kind() const
{
    return std::visit(
        [](const auto &c) -> QString {
            using T = std::decay_t<decltype(c)>;
            // The last branch takes whatever is left, so a case added to the variant needs a
            // branch of its own here or it would be named "deleteAlreadyDeleted".
            if constexpr (std::is_same_v<T, Duplicate>)
                return QStringLiteral("duplicate");
            else if constexpr (std::is_same_v<T, Delete>)
                return QStringLiteral("delete");
            else if constexpr (std::is_same_v<T, DeleteConflict>)
                return QStringLiteral("deleteConflict");
            else
                return QStringLiteral("deleteAlreadyDeleted");
        },
        value);
}

QString MyProjectAlertState::id() const
{
    // This case carries only a name, so project() is null for it and the name completes the id, as
    // in "deleteAlreadyDeleted_Demo". The other three cases have a project, which makes the
    // dereference below valid.
    if (const auto *gone = std::get_if<DeleteAlreadyDeleted>(&value))
        return kind() + u'_' + gone->projectName;
    return kind() + u'_' + project()->id;
}

QString MyProjectAlertState::title() const
{
    using Localization::localized;
    if (std::holds_alternative<Duplicate>(value))
        return localized(QStringLiteral("Duplicate Project"), QStringLiteral("プロジェクトを複製"));
    if (std::holds_alternative<Delete>(value))
        return localized(QStringLiteral("Delete Project"), QStringLiteral("プロジェクトを削除"));
    if (std::holds_alternative<DeleteConflict>(value))
        return localized(QStringLiteral("Project Has Been Modified"), QStringLiteral("プロジェクトが変更されました"));
    return localized(QStringLiteral("Project Already Deleted"), QStringLiteral("プロジェクトはすでに削除されています"));
}

const PresentedProject *MyProjectAlertState::project() const
{
    if (const auto *c = std::get_if<Duplicate>(&value))
        return &c->project;
    if (const auto *c = std::get_if<Delete>(&value))
        return &c->project;
    if (const auto *c = std::get_if<DeleteConflict>(&value))
        return &c->project;
    return nullptr;
}

namespace MyProjectSummary {

std::optional<V3ProjectSummary> makeSummary(const V3PersistedProjectResponse &response)
{
    if (!response.etag)
        return std::nullopt;
    const V3Project &project = response.project;
    V3ProjectSummary summary;
    summary.remoteId = response.remoteId;
    summary.name = project.name;
    summary.version = *response.etag;
    summary.key = project.key;
    summary.bpm = project.bpm;
    summary.trackCount = project.trackData.tracks.size();
    for (const V3Track &track : project.trackData.tracks)
        summary.sampleCount += track.samples.size();
    summary.hasComposition = project.composition && !project.composition->isEmpty();
    summary.primaryGenre = primaryGenre(project);
    // Read once, so a response with neither date gets the same time for both.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    summary.createdAt = response.createdAt.value_or(now);
    summary.updatedAt = response.updatedAt.value_or(now);
    return summary;
}

std::optional<QString> primaryGenre(const V3Project &project)
{
    QMap<QString, int> counts; // sorted, so a tie goes to the first key
    for (const V3Track &track : project.trackData.tracks)
        for (const V3Sample &sample : track.samples)
            for (auto it = sample.genres.cbegin(); it != sample.genres.cend(); ++it)
                ++counts[it.key()];
    std::optional<QString> best;
    int bestCount = 0;
    // Only a higher count replaces the best so far, and the keys come in sorted order: with house
    // 3, jazz 3 and rock 2, house is kept. Without any genre the result stays empty.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    return best;
}

std::optional<QStringList> selectedGenreKeys(const V3Project &project)
{
    QStringList keys;
    for (const V3Track &track : project.trackData.tracks) {
        if (track.samples.isEmpty())
            continue;
        const V3Sample &first = track.samples.first();
        for (auto it = first.genres.cbegin(); it != first.genres.cend(); ++it) {
            // The map's key is tried first and its value only if the key has no canonical form; an
            // entry where both fail is left out.
            std::optional<QString> key = GenreAssets::canonicalKey(it.key());
            if (!key)
                key = GenreAssets::canonicalKey(it.value());
            if (key && !keys.contains(*key))
                keys.append(*key);
        }
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

namespace {
// The first `count` user-perceived characters of `text`.
QString leadingCharacters(const QString &text, qsizetype count)
{
    // Steps by whole graphemes, so a cut never splits an emoji or a letter from its combining
    // mark. A text shorter than count comes back whole, and a count of 0 gives an empty string.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}
} // namespace

QString makeDuplicateName(const QString &name, const QSet<QString> &taken)
{
    // Each n gives a different candidate and taken is finite, so the loop ends after at most one
    // try more than there are taken names.
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QStringLiteral(" - copy") : QStringLiteral(" - copy %1").arg(n);
        // Room is made for the suffix before the name is cut: with a limit of 255, " - copy" takes
        // 7 and leaves 248 characters, while " - copy 2" takes 9 and leaves 246.
        const QString candidate =
            leadingCharacters(name, std::max<qsizetype>(0, ProjectNameValidator::maximumLength - suffix.size()))
            + suffix;
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace MyProjectSummary
