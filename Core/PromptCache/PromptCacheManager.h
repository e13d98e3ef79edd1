#pragma once

#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3StemSearch.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Entity/ScaleKey.h"
#include "Core/PromptCache/PromptCacheEntry.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

// Per-stem default sample lists with paging, and the prompt search with its
// per-stem cache, for the shared sample picker. Knows nothing of the service:
// its owner sets the five closures. Main thread only. Work that can be
// superseded carries a generation; only the newest result of a stem, or the
// newest search, is applied, and superseded work is cancelled, not awaited.
class PromptCacheManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString promptText READ promptText WRITE setPromptText NOTIFY promptTextChanged)
    Q_PROPERTY(bool isSearchingByPrompt READ isSearchingByPrompt NOTIFY isSearchingByPromptChanged)
    Q_PROPERTY(int invalidationCounter READ invalidationCounter NOTIFY invalidationCounterChanged)

public:
    struct ProjectContext {
        ScaleKey key;
        qint64 bpm = 0;
        QList<V3Track> tracks; // in project order
    };
    enum class InvalidationMode { hardClear, silentRefresh };

    static constexpr qint64 pageSize = 20;
    static constexpr qint64 topK = 30;

    // The closures get the token of the task that calls them; a closure whose
    // owner is gone throws CancelledError.
    std::function<QCoro::Task<QList<V3Sample>>(V3StemSearchQueryRequest, CancellationToken)> searchStemsByQuery;
    std::function<QCoro::Task<QList<V3Sample>>(V3Stem, std::optional<QStringList> genres,
                                               std::optional<QStringList> instruments, std::optional<qint64> page,
                                               std::optional<qint64> pageSize, CancellationToken)>
        fetchSamples;
    std::function<QStringList(V3Stem)> getTagsForStem;
    std::function<std::optional<ProjectContext>()> getProjectContext;
    std::function<void()> onSearchError;

    explicit PromptCacheManager(QObject *parent = nullptr);
    ~PromptCacheManager() override;

    const QString &promptText() const { return m_promptText; }
    void setPromptText(const QString &text);
    const QList<V3Sample> &promptSearchResults() const { return m_promptSearchResults; }
    bool isSearchingByPrompt() const { return m_isSearchingByPrompt; }
    const QMap<V3Stem, QList<V3Sample>> &defaultSamplesByStem() const { return m_defaultSamplesByStem; }
    const QMap<V3Stem, PromptCacheEntry> &promptCacheByStem() const { return m_promptCacheByStem; }
    int invalidationCounter() const { return m_invalidationCounter; }
    std::optional<qint64> defaultSamplesPage(V3Stem stem) const;
    bool needsRefresh(V3Stem stem) const { return m_defaultSamplesNeedsRefresh.count(stem) > 0; }

    // Starts a search of the trimmed prompt for the stem, replacing a running one.
    void performPromptSearch(V3Stem stem);
    void cancelPromptSearch();
    // Also forgets the stem's cached search.
    void clearPromptSearch(V3Stem stem);
    void clearPromptSearch();
    void appendPromptText(const QString &text);
    // The stem's tags that occur in the prompt, case-insensitively, in the tags' order.
    QStringList tagsInPrompt(V3Stem stem) const;
    void restoreCachedPrompt(V3Stem stem);

    void loadDefaultSamples(V3Stem stem);
    void loadMoreDefaultSamples(V3Stem stem);
    bool isLoadingDefaultSamples(V3Stem stem) const { return m_loadingDefaultStems.count(stem) > 0; }
    bool isLoadingMoreDefaultSamples(V3Stem stem) const { return m_loadingMoreDefaultStems.count(stem) > 0; }
    bool hasMoreDefaultSamples(V3Stem stem) const { return m_defaultSamplesHasMore.value(stem, false); }
    // Makes the lists of every stem but `except` outdated: dropped (hardClear),
    // or kept on show while their first page is fetched again (silentRefresh).
    void invalidate(std::optional<V3Stem> except, InvalidationMode mode);

    // The request of a prompt search for the stem in the project context.
    static V3StemSearchQueryRequest makeSearchRequest(const QString &query, V3Stem stem, const ProjectContext &context);
    // From the first bass, chords or melody track (in that order) whose first
    // sample has progression degrees.
    static std::optional<V3StemSearchProgressionFilter> progressionFilter(const QList<V3Track> &others);

signals:
    void promptTextChanged();
    void promptSearchResultsChanged();
    void isSearchingByPromptChanged();
    void defaultSamplesByStemChanged();
    void promptCacheByStemChanged();
    void invalidationCounterChanged();
    void loadingDefaultStemsChanged();
    void loadingMoreDefaultStemsChanged();
    void defaultSamplesPageChanged();
    void defaultSamplesHasMoreChanged();
    void defaultSamplesNeedsRefreshChanged();

private:
    enum class FetchKind { firstPage, nextPage, silentRefresh };

    void setPromptSearchResults(const QList<V3Sample> &results);
    void setIsSearchingByPrompt(bool searching);
    quint64 nextDefaultSamplesGeneration(V3Stem stem);
    bool isCurrent(V3Stem stem, quint64 generation) const
    {
        return m_defaultSamplesGeneration.value(stem) == generation;
    }
    void startFetch(V3Stem stem, quint64 generation, qint64 page, FetchKind kind);
    QCoro::Task<> runPromptSearch(QString query, V3Stem stem, ProjectContext context, quint64 generation,
                                  CancellationToken token);
    QCoro::Task<> runFetch(V3Stem stem, quint64 generation, qint64 page, FetchKind kind, CancellationToken token);
    void finishFetch(V3Stem stem, quint64 generation, FetchKind kind);
    template <typename Set> void setMember(Set &set, V3Stem stem, bool member, void (PromptCacheManager::*signal)());

    QString m_promptText;
    QList<V3Sample> m_promptSearchResults;
    bool m_isSearchingByPrompt = false;
    QMap<V3Stem, QList<V3Sample>> m_defaultSamplesByStem;
    QMap<V3Stem, PromptCacheEntry> m_promptCacheByStem;
    int m_invalidationCounter = 0;
    std::set<V3Stem> m_loadingDefaultStems;
    std::set<V3Stem> m_loadingMoreDefaultStems;
    QMap<V3Stem, qint64> m_defaultSamplesPage;
    QMap<V3Stem, bool> m_defaultSamplesHasMore;
    std::set<V3Stem> m_defaultSamplesNeedsRefresh;
    QMap<V3Stem, std::shared_ptr<CancellationSource>> m_defaultSamplesTasks;
    QMap<V3Stem, quint64> m_defaultSamplesGeneration;
    std::shared_ptr<CancellationSource> m_promptSearchTask;
    quint64 m_promptSearchGeneration = 0;
};
