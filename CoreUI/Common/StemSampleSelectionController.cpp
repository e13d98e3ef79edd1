/*
 * Loads a stem's samples page by page from the owner's model, filtered by the chosen tags, and
 * keeps the playing and selected marks. appear() and a new choice of tags go through
 * resetAndFetch(), which cancels running loads and starts at page 0; rowShown() asks for the pages
 * after it. Each load is a coroutine carrying the generation it began with, and after its wait it
 * changes state only if that generation is still current. rebuild() then refills the rows and
 * emits changed().
 */
#include "StemSampleSelectionController.h"

#include <QPointer>

StemSampleSelectionController::StemSampleSelectionController(QObject *parent)
    : SampleWidgetController(parent)
{
}

StemSampleSelectionController::~StemSampleSelectionController()
{
    // A load that ends while we are torn down must find its generation outdated.
    ++m_generation;
    m_fetchTask.cancel();
    m_loadMoreTask.cancel();
}

// Fetches nothing itself: samples are loaded from appear() or by a change of tags.
void StemSampleSelectionController::restart()
{
    readTags();
    rebuild();
}

void StemSampleSelectionController::setCurrentSample(std::optional<V3Sample> sample)
{
    m_currentSample = std::move(sample);
    rebuild();
}

void StemSampleSelectionController::readTags()
{
    SampleSelectable *m = model();
    m_areTagsLoading = m && m->usesPlaceholderTags(stem());
    m_tags = !m ? QStringList() : m_areTagsLoading ? placeholderTags : m->searchTags(stem());
}

bool StemSampleSelectionController::canSelect() const
{
    if (isLoadingSelection() || !m_selectedId)
        return false;
    // The first page leaves the current sample out, so while only that page is loaded, the current
    // sample's mark does not enable Select.
    return std::any_of(m_loaded.begin(), m_loaded.end(), [this](const V3Sample &s) { return s.id == *m_selectedId; });
}

void StemSampleSelectionController::appear()
{
    m_selectedTags.clear();
    readTags();
    // The current sample starts out marked as playing and selected, though no preview is started
    // here.
    m_playingId = m_currentSample ? std::optional(m_currentSample->id) : std::nullopt;
    m_selectedId = m_playingId;
    resetAndFetch();
}

void StemSampleSelectionController::disappear()
{
    if (model())
        model()->stopSamplePreview();
    m_fetchTask.cancel();
    m_loadMoreTask.cancel();
}

void StemSampleSelectionController::setSelectedTags(const QStringList &tags)
{
    // While placeholder tags are on show a choice is refused, since they are not the model's
    // search tags.
    if (tags == m_selectedTags || m_areTagsLoading)
        return;
    m_selectedTags = tags;
    if (model())
        model()->stopSamplePreview();
    m_playingId.reset();
    // With a current sample the selection survives a change of tags; without one it goes with the
    // old list.
    if (!m_currentSample)
        m_selectedId.reset();
    resetAndFetch();
}

void StemSampleSelectionController::resetAndFetch()
{
    m_fetchTask.cancel();
    m_loadMoreTask.cancel();
    m_currentPage = 0;
    m_hasMoreSamples = true;
    m_loaded.clear();
    // The superseded page load will not come back to clear its mark.
    m_isLoadingMoreSamples = false;
    // Raised before the new load starts, so a superseded one that still resumes changes nothing: a
    // load begun in generation 4 finds 5 here.
    ++m_generation;
    rebuild();
    fetchFirstPage(m_generation);
}

std::pair<std::optional<QStringList>, std::optional<QStringList>>
StemSampleSelectionController::searchTagArguments() const
{
    if (m_selectedTags.isEmpty() || !model())
        return {};
    const QStringList ids = model()->tagsForStem(m_selectedTags, stem());
    // Drums and fills are filtered by genre, the other stems by instrument; the unused side stays
    // unset. With no tags chosen both are unset.
    if (stem() == V3Stem::drums || isFill(stem()))
        return {ids, std::nullopt};
    return {std::nullopt, ids};
}

void StemSampleSelectionController::fetchFirstPage(quint64 generation)
{
    m_fetchTask.start([this, generation](CancellationToken token) { return runFirstPage(generation, token); });
}

QCoro::Task<> StemSampleSelectionController::runFirstPage(quint64 generation, CancellationToken token)
{
    // The controller may be destroyed during the wait, so every path after it, the catch blocks
    // included, tests this pointer before touching a member.
    QPointer<StemSampleSelectionController> self(this);
    SampleSelectable *m = model();
    if (!m)
        co_return;
    m_isLoadingSamples = true;
    rebuild();
    try {
        const QList<V3Sample> page = co_await fetchCurrentPage(*m, token);
        if (!self)
            co_return;
        // A page that arrives after a cancel is dropped, even if the fetch itself ended normally.
        token.throwIfCancelled();
        if (generation == m_generation) {
            if (m_currentPage == 0) {
                m_loaded.clear();
                // The current sample has a row of its own, so the list leaves it out.
                for (const V3Sample &s : page)
                    if (!m_currentSample || s.id != m_currentSample->id)
                        m_loaded.append(s);
                // Read again because the model may have replaced its placeholder tags by the time
                // the page arrives.
                readTags();
            } else {
                m_loaded.append(page);
            }
            // Counts the page as received, not the rows kept: a full page that contained the
            // current sample adds one row fewer, yet more may follow.
            m_hasMoreSamples = page.size() == pageSize;
        }
    } catch (const CancelledError &) {
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        // The owner reports the failure; the picker shows its empty state.
        if (generation == m_generation) {
            if (m_currentPage == 0) {
                m_loaded.clear();
                m_playingId.reset();
                m_selectedId.reset();
                readTags();
            }
            // Keeps rowShown() from asking for more until the next reset.
            m_hasMoreSamples = false;
        }
    }
    // A superseded load leaves the loading mark to its successor. After a plain cancel, as in
    // disappear(), the generation still matches and the mark is cleared here.
    if (generation == m_generation) {
        m_isLoadingSamples = false;
        rebuild();
    }
}

QCoro::Task<QList<V3Sample>> StemSampleSelectionController::fetchCurrentPage(SampleSelectable &model,
                                                                             CancellationToken token)
{
    token.throwIfCancelled();
    const auto [genres, instruments] = searchTagArguments();
    token.throwIfCancelled();
    co_return co_await model.fetchSamples(stem(), genres, instruments, m_currentPage, pageSize, token);
}

void StemSampleSelectionController::rowShown(int row)
{
    if (row == m_loaded.size() - 1 && m_hasMoreSamples && !m_isLoadingMoreSamples)
        loadMoreSamples();
}

void StemSampleSelectionController::loadMoreSamples()
{
    // A next page must wait for the first, because both work with m_currentPage and m_loaded.
    if (!m_hasMoreSamples || m_isLoadingMoreSamples || m_isLoadingSamples || !model())
        return;
    const quint64 generation = m_generation;
    m_loadMoreTask.start([this, generation](CancellationToken token) { return runNextPage(generation, token); });
}

QCoro::Task<> StemSampleSelectionController::runNextPage(quint64 generation, CancellationToken token)
{
    QPointer<StemSampleSelectionController> self(this);
    SampleSelectable *m = model();
    m_isLoadingMoreSamples = true;
    // Raised before the fetch, which reads it, and lowered again on cancel or failure: if page 1
    // fails after page 0, the value returns to 0 and no page is skipped.
    ++m_currentPage;
    rebuild();
    try {
        const QList<V3Sample> page = co_await fetchCurrentPage(*m, token);
        if (!self)
            co_return;
        token.throwIfCancelled();
        if (generation == m_generation) {
            m_loaded.append(page);
            m_hasMoreSamples = page.size() == pageSize;
        }
    } catch (const CancelledError &) {
        if (!self)
            co_return;
        if (generation == m_generation)
            --m_currentPage;
    } catch (...) {
        if (!self)
            co_return;
        if (generation == m_generation) {
            // A failure ends paging until the next reset, whereas a cancel leaves the flag alone,
            // so the last row can ask again.
            m_hasMoreSamples = false;
            --m_currentPage;
        }
    }
    if (generation == m_generation) {
        m_isLoadingMoreSamples = false;
        rebuild();
    }
}

void StemSampleSelectionController::tapRow(int row)
{
    if (row < 0 || row >= m_samples.rowCount())
        return;
    // Copied, because handleRowTap() rebuilds the rows and still uses the sample afterwards.
    const SampleListModel::Row tapped = m_samples.rows()[row];
    handleRowTap(tapped.sample, tapped.isPreviewing);
}

void StemSampleSelectionController::tapCurrentSample()
{
    if (m_currentRow.rowCount() == 1)
        handleRowTap(m_currentRow.rows().first().sample, m_currentRow.rows().first().isPreviewing);
}

void StemSampleSelectionController::handleRowTap(const V3Sample &sample, bool wasPreviewing)
{
    SampleSelectable *m = model();
    if (!m)
        return;
    // Without a current sample a second tap stops the preview and clears the playing mark, but the
    // row stays selected. With one, every tap starts the preview.
    if (!m_currentSample) {
        if (wasPreviewing)
            m->stopSamplePreview();
        else
            m->startSamplePreview(sample);
        m_playingId = m_playingId == sample.id ? std::nullopt : std::optional(sample.id);
    } else {
        m->startSamplePreview(sample);
        m_playingId = sample.id;
    }
    m_selectedId = sample.id;
    rebuild();
    if (onSampleSelected)
        onSampleSelected(sample);
    emit sampleTapped(sample.id);
}

void StemSampleSelectionController::select()
{
    if (!canSelect())
        return;
    // canSelect() has just found this id in m_loaded, so the search cannot reach the end.
    const auto it =
        std::find_if(m_loaded.begin(), m_loaded.end(), [this](const V3Sample &s) { return s.id == *m_selectedId; });
    // Copied, because the callback may start a new fetch that clears m_loaded before the signal
    // below reads the id.
    const V3Sample sample = *it;
    if (onSelectWithSample)
        onSelectWithSample(sample);
    emit sampleSelected(sample.id);
}

void StemSampleSelectionController::rebuild()
{
    if (SampleSelectable *m = model()) {
        // Listed samples always carry a number, while the current sample shows its base title
        // without one.
        m_samples.setRows(sampleRows(m_loaded, SampleRowTitles::titles(m_loaded, true), m_playingId, m_selectedId, *m));
        if (m_currentSample)
            m_currentRow.setRows(sampleRows({*m_currentSample}, {SampleRowTitles::baseTitle(*m_currentSample)},
                                            m_playingId, m_selectedId, *m));
        else
            m_currentRow.setRows({});
    } else {
        m_samples.setRows({});
        m_currentRow.setRows({});
    }
    emit changed();
}
