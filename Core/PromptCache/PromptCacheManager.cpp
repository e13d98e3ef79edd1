/*
 * Runs two kinds of asynchronous work for a sample picker: a text search whose last good result is
 * kept per stem, and the paged default list of each stem. A public call raises a generation,
 * stores a cancellation source and starts a coroutine, which applies its reply only if the manager
 * still exists and no newer generation has been given out. Prompt searches share one generation
 * and one source, while default lists have one of each per stem. Slots and closures can run in
 * place, so flags and sources are stored before the work they describe is started.
 */
#include "Core/PromptCache/PromptCacheManager.h"

#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/StaticSampleQueryBuilder.h"
#include "Core/Task/MainThread.h"

#include <QPointer>

#include <algorithm>

PromptCacheManager::PromptCacheManager(QObject *parent)
    : QObject(parent)
{
}

PromptCacheManager::~PromptCacheManager()
{
    // A cancel can end its task at once, inside this destructor (an aborted reply answers
    // there): the tasks are taken out before they are cancelled, and no one hears of their end,
    // for the owner of this manager may be half gone by now. Later, the tasks find the manager gone.
    blockSignals(true);
    if (const auto search = std::exchange(m_promptSearchTask, {}))
        search->cancel();
    const auto tasks = std::exchange(m_defaultSamplesTasks, {});
    for (const auto &task : tasks)
        task->cancel();
}

// The text is kept as given, outer spaces included; trimming is left to the search. An equal text
// emits nothing, which keeps a two-way binding from looping.
void PromptCacheManager::setPromptText(const QString &text)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_promptText == text)
        return;
    m_promptText = text;
    emit promptTextChanged();
}

void PromptCacheManager::setPromptSearchResults(const QList<V3Sample> &results)
{
    if (m_promptSearchResults == results)
        return;
    m_promptSearchResults = results;
    emit promptSearchResultsChanged();
}

void PromptCacheManager::setIsSearchingByPrompt(bool searching)
{
    if (m_isSearchingByPrompt == searching)
        return;
    m_isSearchingByPrompt = searching;
    emit isSearchingByPromptChanged();
}

// Puts the stem in the set or takes it out, and emits the signal only if the set changed, so
// callers can clear a flag without testing it first. Both std::set calls report the change:
// insert() by its bool, erase() by the number removed, 0 or 1.
template <typename Set>
void PromptCacheManager::setMember(Set &set, V3Stem stem, bool member, void (PromptCacheManager::*signal)())
{
    const bool changed = member ? set.insert(stem).second : set.erase(stem) > 0;
    if (changed)
        emit(this->*signal)();
}

// None means that no page has been applied yet, which differs from 0, the first page.
std::optional<qint64> PromptCacheManager::defaultSamplesPage(V3Stem stem) const
{
    auto it = m_defaultSamplesPage.constFind(stem);
    if (it == m_defaultSamplesPage.constEnd())
        return std::nullopt;
    return *it;
}

// Prompt search

std::optional<V3StemSearchProgressionFilter> PromptCacheManager::progressionFilter(const QList<V3Track> &others)
{
    // Only the first track of each stem is looked at. With two bass tracks, the first of them
    // without samples, the loop moves on to chords and does not try the second bass.
    for (V3Stem stem : {V3Stem::bass, V3Stem::chords, V3Stem::melody}) {
        auto track = std::find_if(others.cbegin(), others.cend(), [stem](const V3Track &t) { return t.stem == stem; });
        if (track == others.cend() || track->samples.isEmpty())
            continue;
        const auto &chords = track->samples.first().chordProgression;
        if (!chords || !chords->progressionDegrees)
            continue;
        return V3StemSearchProgressionFilter{chords->progressionDegrees,
                                             StaticSampleQueryBuilder::chordsPerBlock(chords->progression)};
    }
    return std::nullopt;
}

V3StemSearchQueryRequest PromptCacheManager::makeSearchRequest(const QString &query, V3Stem stem,
                                                               const ProjectContext &context)
{
    V3StemSearchQueryRequest request;
    request.query = query;
    request.topK = topK;
    request.stem = stem;
    // Tracks of the searched stem do not count as context: a bass search in a project of bass and
    // drums sends neither key nor progression.
    QList<V3Track> others;
    for (const V3Track &t : context.tracks) {
        if (t.stem != stem)
            others.append(t);
    }
    auto has = [&others](V3Stem s) {
        return std::any_of(others.cbegin(), others.cend(), [s](const V3Track &t) { return t.stem == s; });
    };
    // Drums are matched by tempo alone. Other stems get the key once another track is chords, bass
    // or melody, and every stem but melody also asks for a progression when that track is chords
    // or bass. A chords search beside a lone melody therefore sends the key only.
    if (stem == V3Stem::drums) {
        request.bpm = context.bpm;
    } else if (has(V3Stem::chords) || has(V3Stem::bass)) {
        request.keyDegrees = KeyStepperHelper::triadVector(context.key);
        if (stem != V3Stem::melody)
            request.progression = progressionFilter(others);
    } else if (has(V3Stem::melody)) {
        request.keyDegrees = KeyStepperHelper::triadVector(context.key);
    }
    return request;
}

void PromptCacheManager::performPromptSearch(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const QString query = m_promptText.trimmed();
    // These early returns come before the cancel below, so a blank prompt or an absent project
    // leaves a running search and the shown results as they are.
    if (query.isEmpty() || !getProjectContext)
        return;
    const std::optional<ProjectContext> context = getProjectContext();
    if (!context)
        return;
    if (m_promptSearchTask)
        m_promptSearchTask->cancel();
    // From here on an older search fails the generation test in runPromptSearch(), even if its
    // reply still arrives.
    const quint64 generation = ++m_promptSearchGeneration;
    m_promptSearchTask = std::make_shared<CancellationSource>();
    runPromptSearch(query, stem, *context, generation, m_promptSearchTask->token());
}

// The arguments are taken by value because the coroutine outlives the call: references to the
// caller's locals would dangle after the first suspension.
QCoro::Task<> PromptCacheManager::runPromptSearch(QString query, V3Stem stem, ProjectContext context,
                                                  quint64 generation, CancellationToken token)
{
    // Becomes null if the manager is destroyed during the wait, so it has to be tested before
    // members are used again.
    QPointer<PromptCacheManager> self(this);
    setIsSearchingByPrompt(true);
    bool cancelled = false;
    bool failed = false;
    QList<V3Sample> results;
    try {
        // A slot on the searching signal may already have cancelled this search; then no request
        // is built or sent.
        token.throwIfCancelled();
        const V3StemSearchQueryRequest request = makeSearchRequest(query, stem, context);
        if (!searchStemsByQuery) {
            if (generation == m_promptSearchGeneration)
                setIsSearchingByPrompt(false);
            co_return;
        }
        // The closure is copied into the coroutine frame, so its captures stay alive during the
        // wait even if the member is replaced or the manager is destroyed.
        auto search = searchStemsByQuery;
        results = co_await search(request, token);
        // A reply may come in spite of a cancel; throwing here keeps it out of the results and the
        // cache.
        token.throwIfCancelled();
    } catch (const CancelledError &) {
        cancelled = true;
    } catch (...) {
        // A failure that comes from cancelling (an aborted reply) is a cancellation.
        if (token.isCancelled())
            cancelled = true;
        else
            failed = true;
    }
    // The manager is tested first, since the generation is read through it.
    if (!self || generation != m_promptSearchGeneration)
        co_return; // a newer search owns the results and the flags
    // A cancelled search keeps the results already shown and only lowers the flag.
    if (cancelled) {
        setIsSearchingByPrompt(false);
        co_return;
    }
    // A failure empties the shown results but not the stem's cache entry, so restoreCachedPrompt()
    // can still bring back the last good search.
    if (failed) {
        setPromptSearchResults({});
        if (onSearchError)
            onSearchError();
        // The error callback may have destroyed the manager.
        if (self)
            setIsSearchingByPrompt(false);
        co_return;
    }
    setPromptSearchResults(results);
    m_promptCacheByStem.insert(stem, PromptCacheEntry{query, results});
    emit promptCacheByStemChanged();
    setIsSearchingByPrompt(false);
}

void PromptCacheManager::cancelPromptSearch()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_promptSearchTask) {
        m_promptSearchTask->cancel();
        m_promptSearchTask.reset();
    }
    setIsSearchingByPrompt(false);
}

void PromptCacheManager::clearPromptSearch(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    clearPromptSearch();
    if (m_promptCacheByStem.remove(stem) > 0)
        emit promptCacheByStemChanged();
}

// The search is cancelled before the results are emptied; otherwise its reply could fill them
// again.
void PromptCacheManager::clearPromptSearch()
{
    MELVARON_ASSERT_MAIN_THREAD();
    cancelPromptSearch();
    setPromptText(QString());
    setPromptSearchResults({});
}

void PromptCacheManager::appendPromptText(const QString &text)
{
    MELVARON_ASSERT_MAIN_THREAD();
    const QString trimmed = m_promptText.trimmed();
    // A blank prompt is replaced rather than joined: "dark " plus "pad" gives "dark pad", and "  "
    // plus "pad" gives "pad".
    setPromptText(trimmed.isEmpty() ? text : trimmed + QLatin1Char(' ') + text);
}

QStringList PromptCacheManager::tagsInPrompt(V3Stem stem) const
{
    if (!getTagsForStem)
        return {};
    QStringList found;
    for (const QString &tag : getTagsForStem(stem)) {
        // This is a substring test, not a word test: the tag "pop" is found in "Popcorn".
        if (m_promptText.contains(tag, Qt::CaseInsensitive))
            found.append(tag);
    }
    return found;
}

void PromptCacheManager::restoreCachedPrompt(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    auto it = m_promptCacheByStem.constFind(stem);
    if (it != m_promptCacheByStem.constEnd()) {
        // Copied because a slot on the signals below may change the cache and invalidate the
        // iterator.
        const PromptCacheEntry entry = *it;
        setPromptText(entry.prompt);
        setPromptSearchResults(entry.results);
    } else {
        setPromptText(QString());
        setPromptSearchResults({});
    }
}

// Default lists

quint64 PromptCacheManager::nextDefaultSamplesGeneration(V3Stem stem)
{
    // The first fetch of a stem gets 1, so the 0 that isCurrent() reads for an unknown stem
    // matches no fetch. The numbers are not reset by invalidate(), which keeps late replies from
    // matching a newer fetch.
    const quint64 next = m_defaultSamplesGeneration.value(stem, 0) + 1;
    m_defaultSamplesGeneration.insert(stem, next);
    return next;
}

void PromptCacheManager::loadDefaultSamples(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // An empty list also counts as loaded; only a missing list or a refresh mark leads to a fetch.
    if (m_defaultSamplesByStem.contains(stem) && !needsRefresh(stem))
        return;
    if (isLoadingDefaultSamples(stem))
        return;
    setMember(m_defaultSamplesNeedsRefresh, stem, false, &PromptCacheManager::defaultSamplesNeedsRefreshChanged);
    setMember(m_loadingDefaultStems, stem, true, &PromptCacheManager::loadingDefaultStemsChanged);
    startFetch(stem, nextDefaultSamplesGeneration(stem), 0, FetchKind::firstPage);
}

void PromptCacheManager::loadMoreDefaultSamples(V3Stem stem)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The first page must be in before paging goes on, and one request per stem runs at a time, or
    // the same page could be appended twice.
    if (!hasMoreDefaultSamples(stem) || isLoadingMoreDefaultSamples(stem) || isLoadingDefaultSamples(stem))
        return;
    setMember(m_loadingMoreDefaultStems, stem, true, &PromptCacheManager::loadingMoreDefaultStemsChanged);
    const quint64 generation = nextDefaultSamplesGeneration(stem);
    // Pages count from 0: after page 0 this asks for page 1. The stored page moves only on
    // success, so a failed request is repeated for the same page.
    startFetch(stem, generation, m_defaultSamplesPage.value(stem, 0) + 1, FetchKind::nextPage);
}

void PromptCacheManager::startFetch(V3Stem stem, quint64 generation, qint64 page, FetchKind kind)
{
    // An older task of the stem is superseded by its generation, not cancelled.
    auto source = std::make_shared<CancellationSource>();
    // Stored before the coroutine starts, because a fetch that ends without suspending removes its
    // entry in finishFetch(); a later insert would leave a finished task behind.
    m_defaultSamplesTasks.insert(stem, source);
    runFetch(stem, generation, page, kind, source->token());
}

QCoro::Task<> PromptCacheManager::runFetch(V3Stem stem, quint64 generation, qint64 page, FetchKind kind,
                                           CancellationToken token)
{
    QPointer<PromptCacheManager> self(this);
    if (!fetchSamples) {
        finishFetch(stem, generation, kind);
        co_return;
    }
    std::optional<QList<V3Sample>> samples;
    bool failed = false;
    try {
        auto fetch = fetchSamples;
        samples = co_await fetch(stem, std::nullopt, std::nullopt, page, pageSize, token);
        token.throwIfCancelled();
    } catch (...) {
        // A cancelled fetch is not counted as a failure, whatever was thrown.
        failed = !token.isCancelled();
        samples.reset();
    }
    if (!self)
        co_return;
    if (samples && isCurrent(stem, generation)) {
        QList<V3Sample> list = *samples;
        if (kind == FetchKind::nextPage)
            list = m_defaultSamplesByStem.value(stem) + *samples;
        // A missing stem reads as an empty list, so the contains() test is needed to record an
        // empty first page; without it loadDefaultSamples() would fetch again each time.
        if (m_defaultSamplesByStem.value(stem) != list || !m_defaultSamplesByStem.contains(stem)) {
            m_defaultSamplesByStem.insert(stem, list);
            emit defaultSamplesByStemChanged();
        }
        m_defaultSamplesPage.insert(stem, page);
        emit defaultSamplesPageChanged();
        // A full page of 20 suggests another one, while 19 ends the list. A list of exactly 20
        // costs one more request, which returns nothing and turns paging off.
        m_defaultSamplesHasMore.insert(stem, samples->size() >= pageSize);
        emit defaultSamplesHasMoreChanged();
    }
    // The old list stays on show after a failed silent refresh; the mark makes the next
    // loadDefaultSamples() fetch despite that list.
    if (failed && kind == FetchKind::silentRefresh && isCurrent(stem, generation))
        setMember(m_defaultSamplesNeedsRefresh, stem, true, &PromptCacheManager::defaultSamplesNeedsRefreshChanged);
    finishFetch(stem, generation, kind);
}

// A superseded fetch must not touch the loading flags or the stored source, which by then belong
// to the newer one.
void PromptCacheManager::finishFetch(V3Stem stem, quint64 generation, FetchKind kind)
{
    if (!isCurrent(stem, generation))
        return;
    if (kind == FetchKind::firstPage)
        setMember(m_loadingDefaultStems, stem, false, &PromptCacheManager::loadingDefaultStemsChanged);
    else if (kind == FetchKind::nextPage)
        setMember(m_loadingMoreDefaultStems, stem, false, &PromptCacheManager::loadingMoreDefaultStemsChanged);
    m_defaultSamplesTasks.remove(stem);
}

void PromptCacheManager::invalidate(std::optional<V3Stem> except, InvalidationMode mode)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The stems are gathered in a separate set because the loop below changes all four containers
    // they come from.
    std::set<V3Stem> affected(m_loadingDefaultStems.cbegin(), m_loadingDefaultStems.cend());
    affected.insert(m_loadingMoreDefaultStems.cbegin(), m_loadingMoreDefaultStems.cend());
    for (auto it = m_defaultSamplesByStem.cbegin(); it != m_defaultSamplesByStem.cend(); ++it)
        affected.insert(it.key());
    for (auto it = m_defaultSamplesTasks.cbegin(); it != m_defaultSamplesTasks.cend(); ++it)
        affected.insert(it.key());
    if (except)
        affected.erase(*except);

    for (V3Stem stem : affected) {
        // Taken out before it is cancelled, since the cancelled fetch can end in place and remove
        // the same entry in finishFetch().
        if (auto task = m_defaultSamplesTasks.take(stem))
            task->cancel();
        if (m_defaultSamplesPage.remove(stem) > 0)
            emit defaultSamplesPageChanged();
        // With this gone, loadMoreDefaultSamples() does nothing until page 0 has been applied
        // again, so no page is appended to the outdated list.
        if (m_defaultSamplesHasMore.remove(stem) > 0)
            emit defaultSamplesHasMoreChanged();
        setMember(m_loadingDefaultStems, stem, false, &PromptCacheManager::loadingDefaultStemsChanged);
        setMember(m_loadingMoreDefaultStems, stem, false, &PromptCacheManager::loadingMoreDefaultStemsChanged);
        setMember(m_defaultSamplesNeedsRefresh, stem, false, &PromptCacheManager::defaultSamplesNeedsRefreshChanged);
        if (mode == InvalidationMode::silentRefresh && m_defaultSamplesByStem.contains(stem)) {
            startFetch(stem, nextDefaultSamplesGeneration(stem), 0, FetchKind::silentRefresh);
        } else if (m_defaultSamplesByStem.remove(stem) > 0) {
            emit defaultSamplesByStemChanged();
        }
    }
    // Counts every call, even one that affected no stem.
    ++m_invalidationCounter;
    emit invalidationCounterChanged();
}
