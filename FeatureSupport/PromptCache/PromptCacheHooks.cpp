/*
 * Connects a sample picker's prompt cache to the search service and to the model that holds the
 * picker's samples. setPromptCacheHooks fills the manager's callbacks with small lambdas; the
 * asynchronous ones pass what they need by value to free coroutines, whose frames keep it while
 * the work runs. A weak pointer to the owner guards the raw model pointer and has to be tested
 * before the model is used. Once the owner is gone, a search or page ends as cancelled, tags come
 * back empty and the project is absent.
 */
#include "FeatureSupport/PromptCache/PromptCacheHooks.h"

#include "Core/Client/NotificationClient.h"
#include "Core/Environment/Localized.h"
#include "V3APIClient/V3PromptSearch.h"

#include <QPointer>

namespace {
// Free coroutines, not coroutine lambdas: what they use after a wait is in their own
// frame, not in a closure that the cache drops with its owner.
QCoro::Task<QList<V3Sample>> searchAndTrack(QPointer<QObject> owner, V3APIClient api,
                                            std::function<void(const AnalyticsEvent &)> track,
                                            AnalyticsEvent::Editor editor, V3StemSearchQueryRequest request,
                                            CancellationToken token)
{
    if (!owner)
        throw CancelledError();
    const QList<V3Sample> samples = co_await searchPromptSamples(api, request, token);
    // Tested again because the owner may have been destroyed during the wait; the late result is
    // then dropped and not tracked.
    if (!owner)
        throw CancelledError();
    // Calling an empty std::function throws, hence the test. A search that throws does not get
    // this far, so a tracked search is a finished one, even with 0 samples.
    if (track)
        track(AnalyticsEvent::PromptSearched{request.query, request.stem, qint64(samples.size()), editor});
    co_return samples;
}

QCoro::Task<QList<V3Sample>> fetchPage(QPointer<QObject> owner, SampleSelectable *samples, V3Stem stem,
                                       std::optional<QStringList> genres, std::optional<QStringList> instruments,
                                       std::optional<qint64> page, std::optional<qint64> pageSize,
                                       CancellationToken token)
{
    // Must come before `samples` is dereferenced: the model is the owner and dies with it.
    if (!owner)
        throw CancelledError();
    co_return co_await samples->fetchSamples(stem, std::move(genres), std::move(instruments), page, pageSize,
                                             std::move(token));
}
} // namespace

QString promptSearchFailedText()
{
    return Localization::localized(QStringLiteral("Search failed. Please try again."),
                                   QStringLiteral("検索に失敗しました。もう一度お試しください。"));
}

void setPromptCacheHooks(PromptCacheManager &manager, QObject *owner, SampleSelectable &samples,
                         PromptCacheSource source)
{
    const QPointer<QObject> self(owner);
    SampleSelectable *const model = &samples;
    manager.searchStemsByQuery = [self, api = std::move(source.api), track = std::move(source.track),
                                  editor = source.editor](V3StemSearchQueryRequest request, CancellationToken token) {
        // The captures are copied, not moved, so the hook can be called again for the next search.
        return searchAndTrack(self, api, track, editor, std::move(request), std::move(token));
    };
    manager.fetchSamples = [self, model](V3Stem stem, std::optional<QStringList> genres,
                                         std::optional<QStringList> instruments, std::optional<qint64> page,
                                         std::optional<qint64> pageSize, CancellationToken token) {
        return fetchPage(self, model, stem, std::move(genres), std::move(instruments), page, pageSize,
                         std::move(token));
    };
    manager.getTagsForStem = [self, model](V3Stem stem) { return self ? model->searchTags(stem) : QStringList(); };
    manager.getProjectContext =
        [self, context = std::move(source.projectContext)]() -> std::optional<PromptCacheManager::ProjectContext> {
        return self ? context() : std::nullopt;
    };
    // The client is looked up once, when the hooks are set, and kept in the lambda. No owner test
    // is needed, as the model is not touched.
    manager.onSearchError = [notices = Dependencies::current().get<NotificationClient>()] {
        notices.error(promptSearchFailedText());
    };
}
