/*
 * Loads the genre tags and their tempo ranges, keeps the user's pick, and turns both into three
 * card lists and a project request. The setters of the loading state, the genres and the creating
 * flag, like toggleTag, end in refreshCards, which rebuilds the lists and announces canGoNext.
 * Loading and creating run as separate coroutines that check their token after an await before
 * touching the model. A generation number additionally discards tag loads that a language change
 * has overtaken.
 */
#include "TagSelectionFeature/TagSelectionViewModel.h"

#include "Core/Environment/Localized.h"
#include "Core/Error/WrappingError.h"
#include "Core/Music/ExcludedPackHistoryHelper.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIError.h"

#include <algorithm>
#include <limits>

namespace {

// The ranges, or none when their request failed or was cancelled: a range
// failure never fails the load.
QCoro::Task<std::optional<QList<V3GenreGroupBpmRange>>> loadRanges(V3APIClient api)
{
    try {
        co_return co_await api.getGenreGroupsBpmsKeys();
    } catch (...) {
        // Cancellation ends here too, so awaiting this task after cancelling it does not throw
        // into runLoad.
        co_return std::nullopt;
    }
}

// Both ends belong to a range, so touching counts: 90–120 and 120–140 share 120 and overlap.
bool overlaps(const TagSelectionViewModel::BpmRange &a, const TagSelectionViewModel::BpmRange &b)
{
    return std::min(a.max, b.max) >= std::max(a.min, b.min);
}

// A key without an image of its own gets the pop card.
QUrl cardImage(const QString &key)
{
    return GenreAssets::cardImages().value(key, AppImageResource::Images::popCard()).url();
}

} // namespace

TagSelectionViewModel::TagSelectionViewModel(QObject *parent)
    : QObject(parent)
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_userDefaults(Dependencies::current().get<UserDefaultsClient>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_notifications(Dependencies::current().get<NotificationClient>())
    , m_instrumentTags(V3InstrumentTags::empty())
{
    // Switching the app language refetches the tags through reloadForLanguage.
    m_languageObserver = NotificationCenter::defaultCenter().observe(
        Notifications::appLanguageDidChange, this, [this](const Notification &) { reloadForLanguage(); });
}

TagSelectionViewModel::~TagSelectionViewModel()
{
    // Cut before the members go, so that a language change cannot start a reload on a model being
    // torn down.
    QObject::disconnect(m_languageObserver);
}

void TagSelectionViewModel::loadTags()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Genres already held are enough: the state goes to loaded and no request is sent. A caller
    // that wants new tags must empty them first, as reloadForLanguage does.
    if (!m_genreTags.isEmpty()) {
        setLoadingState(LoadingState::loaded);
        return;
    }
    // Taken before the coroutine starts, so the load carries the number that was current when it
    // was asked for.
    const int generation = m_tagLoadGeneration;
    setLoadingState(LoadingState::loadingTags);
    m_loadTask.start([this, generation](CancellationToken token) { return runLoad(token, generation); });
}

// Requests tags and ranges side by side. Failed tags end in tagsError, while failed ranges still
// end in loaded. Every write to the model comes after a check of the token and of the generation.
QCoro::Task<> TagSelectionViewModel::runLoad(CancellationToken token, int generation)
{
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    // The range request has its own source, so that a failed tags request can stop it alone.
    CancellationSource rangeSource;
    const CancellationRegistration forwardCancel = token.onCancel([rangeSource] { rangeSource.cancel(); });
    // A QCoro task starts running at once, so the range request is under way before the tags are
    // awaited below.
    auto ranges = loadRanges(V3APICancellation::bind(m_api, rangeSource.token()));

    std::optional<V3TagsResponse> tags;
    try {
        tags = co_await api.getTags();
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        // The error itself is not shown: the screen offers its refresh.
    }
    // Handled after the try block because C++ forbids co_await inside a catch handler.
    if (!tags) {
        rangeSource.cancel();
        // The range task is awaited even though its result is dropped, so that it has ended before
        // this coroutine does.
        co_await ranges;
        token.throwIfCancelled();
        // An overtaken load must not empty the genres or show its error over the newer load.
        if (m_tagLoadGeneration == generation) {
            setGenreTags({});
            setInstrumentTags(V3InstrumentTags::empty());
            setLoadingState(LoadingState::tagsError);
        }
        co_return;
    }
    token.throwIfCancelled();
    if (m_tagLoadGeneration != generation) {
        rangeSource.cancel();
        co_await ranges;
        co_return;
    }
    // The genres go in before the ranges arrive. While the state is loadingTags the shown list
    // keeps its placeholders, but the selected and unselected lists already take the new cards.
    setGenreTags(tags->genres);
    setInstrumentTags(tags->instruments);

    const std::optional<QList<V3GenreGroupBpmRange>> received = co_await ranges;
    token.throwIfCancelled();
    // Checked again because the language may have changed during the second await.
    if (m_tagLoadGeneration != generation)
        co_return;
    // Without an answer the ranges of an earlier load stay in force. The map is later searched by
    // genre key, so a range counts only where its group name equals such a key.
    if (received) {
        QHash<QString, BpmRange> map;
        for (const V3GenreGroupBpmRange &range : *received)
            map.insert(range.genreGroup, BpmRange{range.minBpm, range.maxBpm});
        m_genreBpmRanges = map;
        emit genreBpmRangesChanged();
    }
    // Must follow the assignment of the ranges: storing them does not rebuild the cards, the
    // change of state does.
    setLoadingState(LoadingState::loaded);
}

// While idle nothing has been requested, so there is nothing to renew. The picked keys are kept;
// only the texts are fetched again.
void TagSelectionViewModel::reloadForLanguage()
{
    if (m_loadingState == LoadingState::idle)
        return;
    // Raised before loadTags reads it: a load started under 3 finds 4 when it resumes and leaves
    // the model alone.
    ++m_tagLoadGeneration;
    // Needed for the reload, since loadTags sends no request while genres are held.
    setGenreTags({});
    setInstrumentTags(V3InstrumentTags::empty());
    loadTags();
}

void TagSelectionViewModel::toggleTag(const QString &key)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Tested before the limit, so that a genre can still be dropped when five are picked. A
    // refused sixth pick leaves the set as it was and emits nothing.
    if (m_selectedTags.contains(key)) {
        m_selectedTags.remove(key);
    } else if (m_selectedTags.size() >= maxTagSelection) {
        m_notifications.warning(tagLimitText());
        return;
    } else {
        m_selectedTags.insert(key);
    }
    emit selectedTagsChanged();
    refreshCards();
}

QString TagSelectionViewModel::tagLimitText()
{
    const QString limit = QString::number(maxTagSelection);
    return Localization::localized(QStringLiteral("You can select up to ") + limit + QStringLiteral(" tags only"),
                                   QStringLiteral("選択できるタグは") + limit + QStringLiteral("個までです"));
}

QString TagSelectionViewModel::createFailedText()
{
    return Localization::localized(QStringLiteral("Failed to create project"),
                                   QStringLiteral("プロジェクトの作成に失敗しました"));
}

void TagSelectionViewModel::createProject()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_selectedTags.isEmpty() || m_isCreatingProject || m_loadingState == LoadingState::loadingProject)
        return;
    // A copy, so that toggling tags while the request runs changes neither the request nor the
    // analytics events.
    QStringList genres = selectedTagList();
    setCreatingProject(true);
    setLoadingState(LoadingState::loadingProject);
    m_createTask.start([this, genres](CancellationToken token) { return runCreate(token, genres); });
}

// Sends the request, publishes the project, then records the events and the pack history. Both
// success and failure finish by releasing the creating flag, which createProject tests before
// starting another.
QCoro::Task<> TagSelectionViewModel::runCreate(CancellationToken token, QStringList genres)
{
    // Read once: the same history picks the packs to exclude and is the base for the updated one
    // below.
    const QStringList history = m_userDefaults.excludedPackHistory();
    const V3ProjectCreateRequest request{genres, std::nullopt,
                                         ExcludedPackHistoryHelper::excludedPacks(history, genres)};
    // A language change may have moved the state on meanwhile; only the state this
    // creation set is taken back.
    const auto finish = [this] {
        if (m_loadingState == LoadingState::loadingProject || m_loadingState == LoadingState::projectError)
            setLoadingState(LoadingState::loaded);
        setCreatingProject(false);
    };
    V3ProjectResponse response;
    try {
        response = co_await V3APICancellation::bind(m_api, token).createProject(request);
        token.throwIfCancelled();
    } catch (const CancelledError &) {
        // Only the model's end cancels a creation; it may be gone already.
        throw;
    } catch (...) {
        // The service's own text is preferred when such an error is found inside the caught one;
        // otherwise the general message is shown.
        const std::optional<V3APIError> apiError = findWrapped<V3APIError>(std::current_exception());
        // projectError lasts only until finish() below returns the state to loaded, so observers
        // notice it through the signal rather than by reading the state later.
        if (m_loadingState == LoadingState::loadingProject)
            setLoadingState(LoadingState::projectError);
        m_notifications.error(apiError ? apiError->userText() : createFailedText());
        finish();
        co_return;
    }
    // Published while the creating flag is still set; finish() releases it only after the events
    // and the history are done.
    setSelectedProject(response.project.normalizingCompositionLengths());
    m_analytics.track(AnalyticsEvent::ProjectGenerated{genres});
    for (const QString &genre : std::as_const(genres))
        m_analytics.track(AnalyticsEvent::ProjectGeneratedWithGenre{genre});
    const QStringList newHistory = ExcludedPackHistoryHelper::updatedHistory(history, response.project);
    if (newHistory != history)
        m_userDefaults.setExcludedPackHistory(newHistory);
    finish();
}

QStringList TagSelectionViewModel::selectedTagList() const
{
    QStringList list(m_selectedTags.begin(), m_selectedTags.end());
    // A set has no fixed order; sorting gives the same list for the same pick.
    list.sort();
    return list;
}

void TagSelectionViewModel::setViewType(ViewType type)
{
    if (m_viewType == type)
        return;
    m_viewType = type;
    emit viewTypeChanged();
}

void TagSelectionViewModel::setSheetToPresent(SheetType sheet)
{
    if (m_sheetToPresent == sheet)
        return;
    m_sheetToPresent = sheet;
    emit sheetToPresentChanged();
}

// An equal project emits nothing, so the held one must be cleared before the same project can be
// announced again.
void TagSelectionViewModel::setSelectedProject(const std::optional<V3Project> &project)
{
    if (m_selectedProject == project)
        return;
    m_selectedProject = project;
    emit selectedProjectChanged();
}

// Worked out afresh at each call. It depends on the state, the creating flag and the pick, so a
// change to one of these must reach refreshCards for canGoNextChanged to be emitted.
bool TagSelectionViewModel::canGoNext() const
{
    switch (m_loadingState) {
    case LoadingState::loadingTags:
    case LoadingState::loadingProject:
    case LoadingState::tagsError: return false;
    default: return !m_isCreatingProject && !m_selectedTags.isEmpty();
    }
}

void TagSelectionViewModel::setLoadingState(LoadingState state)
{
    if (m_loadingState == state)
        return;
    m_loadingState = state;
    emit loadingStateChanged();
    refreshCards();
}

void TagSelectionViewModel::setGenreTags(const QMap<QString, QString> &tags)
{
    if (m_genreTags == tags)
        return;
    m_genreTags = tags;
    emit genreTagsChanged();
    refreshCards();
}

void TagSelectionViewModel::setInstrumentTags(const V3InstrumentTags &tags)
{
    if (m_instrumentTags == tags)
        return;
    m_instrumentTags = tags;
    emit instrumentTagsChanged();
}

void TagSelectionViewModel::setCreatingProject(bool creating)
{
    if (m_isCreatingProject == creating)
        return;
    m_isCreatingProject = creating;
    emit isCreatingProjectChanged();
    refreshCards();
}

// Splits one computed list into selected and unselected, so order and texts agree between them.
// Callers emit their own signal first, so a slot directly connected to it still finds the old
// lists here.
void TagSelectionViewModel::refreshCards()
{
    const QList<CardItem> cards = cardItems();
    m_shownCards.setCards(m_loadingState == LoadingState::loadingTags ? placeholderCards() : cards);
    QList<CardItem> selected, unselected;
    for (const CardItem &card : cards)
        (card.isSelected ? selected : unselected).append(card);
    m_selectedCards.setCards(selected);
    m_unselectedCards.setCards(unselected);
    const bool next = canGoNext();
    // m_canGoNext holds the last announced value and serves only this comparison.
    if (next != m_canGoNext) {
        m_canGoNext = next;
        emit canGoNextChanged();
    }
}

// Intersects the ranges of the picks; picks without a known range do not narrow it. 90–120 with
// 110–140 gives 110–120. Adding 150–170 makes low 150 and high 120, which yields none, as does a
// pick with no known range at all.
std::optional<TagSelectionViewModel::BpmRange> TagSelectionViewModel::selectedBpmRange() const
{
    if (m_selectedTags.isEmpty())
        return std::nullopt;
    qint64 low = std::numeric_limits<qint64>::min();
    qint64 high = std::numeric_limits<qint64>::max();
    bool anyRange = false;
    for (const QString &key : m_selectedTags) {
        const auto it = m_genreBpmRanges.constFind(key);
        if (it == m_genreBpmRanges.cend())
            continue;
        anyRange = true;
        low = std::max(low, it->min);
        high = std::min(high, it->max);
    }
    if (!anyRange || high < low)
        return std::nullopt;
    return BpmRange{low, high};
}

QSet<QString> TagSelectionViewModel::incompatibleGenreKeys() const
{
    QSet<QString> keys;
    const std::optional<BpmRange> selected = selectedBpmRange();
    if (!selected)
        return keys;
    for (auto it = m_genreBpmRanges.cbegin(); it != m_genreBpmRanges.cend(); ++it) {
        // Picked genres are left out, so their cards are not disabled by their own pick. With no
        // common range the set is empty and no card is disabled.
        if (!m_selectedTags.contains(it.key()) && !overlaps(it.value(), *selected))
            keys.insert(it.key());
    }
    return keys;
}

// Compares the genre with each pick separately, not with their intersection, to find the ones to
// name. For 125–130 against picks of 90–120 and 110–140, only the first is named.
QStringList TagSelectionViewModel::conflictingTags(const QString &key) const
{
    QStringList names;
    const auto range = m_genreBpmRanges.constFind(key);
    if (range == m_genreBpmRanges.cend())
        return names;
    for (const QString &selected : m_selectedTags) {
        const auto other = m_genreBpmRanges.constFind(selected);
        // A pick without a loaded title cannot be named, so it is passed over.
        if (other == m_genreBpmRanges.cend() || overlaps(*other, *range) || !m_genreTags.contains(selected))
            continue;
        // Composed form, so that equal-looking titles are encoded alike when the names are sorted.
        names.append(m_genreTags.value(selected).normalized(QString::NormalizationForm_C));
    }
    names.sort();
    return names;
}

QList<CardItem> TagSelectionViewModel::cardItems() const
{
    const QSet<QString> incompatible = incompatibleGenreKeys();
    QList<std::pair<QString, QString>> pairs;
    for (auto it = m_genreTags.cbegin(); it != m_genreTags.cend(); ++it)
        pairs.append({it.key(), it.value()});
    // The map yields its pairs by key and the sort is stable, so titles that rank equal stay in
    // key order and the cards do not change places between refreshes.
    std::stable_sort(pairs.begin(), pairs.end(), GenreAssets::isOrderedBefore);
    QList<CardItem> cards;
    cards.reserve(pairs.size());
    for (const auto &[key, title] : pairs) {
        CardItem card{key,         title, cardImage(key), m_selectedTags.contains(key), incompatible.contains(key),
                      std::nullopt};
        if (card.isDisabled) {
            const QStringList names = conflictingTags(key);
            // Stays without a message when no conflicting pick has a title to show; the card is
            // disabled all the same.
            if (!names.isEmpty())
                card.conflictMessage = Localization::localized(
                    QStringLiteral("Incompatible with ") + names.join(QStringLiteral(", ")),
                    names.join(QStringLiteral("、")) + QStringLiteral("とは組み合わせられません"));
        }
        cards.append(card);
    }
    return cards;
}

QList<CardItem> TagSelectionViewModel::selectedCardItems() const
{
    return m_selectedCards.cards();
}

QList<CardItem> TagSelectionViewModel::unselectedCardItems() const
{
    return m_unselectedCards.cards();
}

// The ids are fixed, "loading-0" to "loading-8", so refreshing during a load leaves the
// placeholder rows untouched.
QList<CardItem> TagSelectionViewModel::placeholderCards()
{
    QList<CardItem> cards;
    for (int i = 0; i < placeholderCount; ++i)
        cards.append(CardItem{QStringLiteral("loading-") + QString::number(i), QStringLiteral("Loading"),
                              AppImageResource::Images::popCard().url(), false, false, std::nullopt});
    return cards;
}

void TagSelectionViewModel::setBPM(int bpm)
{
    // The first call emits even for 120, the value bpm() gives while unset, because an empty
    // optional differs from any number. The value is stored as given, without clamping to
    // promptBpmRange.
    if (m_promptBpm == bpm)
        return;
    m_promptBpm = bpm;
    emit promptBpmChanged();
}

QCoro::Task<ClosedRange> TagSelectionViewModel::bpmRange()
{
    co_return promptBpmRange;
}

void TagSelectionViewModel::setSemitoneOffset(int offset)
{
    if (m_promptKeySemitoneOffset != offset) {
        m_promptKeySemitoneOffset = offset;
        emit promptKeySemitoneOffsetChanged();
    }
    // Transposed from C major each time, not from the current key, so offsets do not add up: 2 and
    // then 3 ends three semitones above C. The key is compared separately because a first call
    // with offset 0 leaves the offset alone but still sets the key.
    const ScaleKey key = KeyStepperHelper::transpose(ScaleKey(ScaleKey::cMajor), offset);
    if (m_promptKey != key) {
        m_promptKey = key;
        emit promptKeyChanged();
    }
}

QCoro::Task<ClosedRange> TagSelectionViewModel::semitoneRange()
{
    co_return promptSemitoneRange;
}
