/*
 * Decides what the prompt search shows for the current stem and keeps the row marks, while the
 * lists, the prompt and the search stay in the model. User actions are passed to the model, and
 * its cache changes come back through modelChanged(), which ends in rebuild(). That refills the
 * rows and emits changed(), on which QML reads the derived properties again. A cached search for
 * the stem switches the list from the suggested samples to the search results.
 */
#include "PromptSampleSearchController.h"

#include "Core/Environment/Localized.h"
#include "Core/Environment/LanguageState.h"

PromptSampleSearchController::PromptSampleSearchController(QObject *parent)
    : SampleWidgetController(parent)
{
    connect(&LanguageState::shared(), &LanguageState::changed, this, &PromptSampleSearchController::changed);
}

QString PromptSampleSearchController::promptText() const
{
    return model() ? model()->promptText() : QString();
}

void PromptSampleSearchController::setPromptText(const QString &text)
{
    // Text equal to the model's is not written again, so a field bound both ways does not send the
    // model its own value back.
    if (model() && text != model()->promptText())
        model()->setPromptText(text);
}

bool PromptSampleSearchController::isSearching() const
{
    return model() && model()->isSearchingByPrompt();
}

bool PromptSampleSearchController::promptIsBlank() const
{
    return promptText().trimmed().isEmpty();
}

QStringList PromptSampleSearchController::suggestionTags() const
{
    if (!model())
        return {};
    const QString prompt = model()->promptText();
    QStringList out;
    // A tag is no longer offered once the prompt contains it, in any letter case and even inside a
    // longer word: the prompt "Hip Hop beat" removes "hop".
    for (const QString &tag : model()->searchTags(stem()))
        if (!prompt.contains(tag, Qt::CaseInsensitive))
            out.append(tag);
    return out;
}

QStringList PromptSampleSearchController::highlightTerms() const
{
    return model() ? model()->tagsInPrompt(stem()) : QStringList();
}

bool PromptSampleSearchController::hasCachedSearch() const
{
    return model() && model()->promptCacheByStem().contains(stem());
}

QList<V3Sample> PromptSampleSearchController::displayedSamples() const
{
    if (!model())
        return {};
    return hasCachedSearch() ? model()->promptSearchResults() : model()->defaultSamplesByStem().value(stem());
}

PromptSampleSearchController::ResultsState PromptSampleSearchController::resultsState() const
{
    // Loading of suggested samples counts only while no search is cached, since otherwise the
    // search results are on show. The rows counted below are those of the last rebuild().
    if (isSearching() || (!hasCachedSearch() && model() && model()->isLoadingDefaultSamples(stem())))
        return ResultsState::Loading;
    return m_samples.rowCount() > 0 ? ResultsState::List : ResultsState::Empty;
}

QString PromptSampleSearchController::resultsHeader() const
{
    if (!model())
        return {};
    // Held in a local so that the iterator and the end it is compared with belong to the same
    // container.
    const auto cache = model()->promptCacheByStem();
    if (const auto entry = cache.constFind(stem()); entry != cache.constEnd())
        return Localization::localized(QStringLiteral("Results for '%1'").arg(entry->prompt),
                                       QStringLiteral("「%1」の検索結果").arg(entry->prompt));
    if (!model()->defaultSamplesByStem().value(stem()).isEmpty())
        return Localization::localized(QStringLiteral("Suggested"), QStringLiteral("おすすめ"));
    return {};
}

bool PromptSampleSearchController::showsLoadingMoreRow() const
{
    return model() && !hasCachedSearch() && model()->isLoadingMoreDefaultSamples(stem());
}

bool PromptSampleSearchController::canSelect() const
{
    // The mark can outlive its row when the list changes, so the id is looked up again among the
    // rows.
    return !isLoadingSelection() && m_selectedId && m_samples.sampleWithId(*m_selectedId).has_value();
}

void PromptSampleSearchController::resetMarks()
{
    m_playingId.reset();
    m_selectedId.reset();
    // -1 lies below every row index, so the next row near the end may ask for a page again.
    m_lastTrigger = -1;
}

void PromptSampleSearchController::appear()
{
    resetMarks();
    if (SampleSelectable *m = model()) {
        m_seenInvalidation = m->invalidationCounter();
        m->stopSamplePreview();
        m->cancelPromptSearch();
        m->loadDefaultSamples(stem());
        m->restoreCachedPrompt(stem());
        // Noted after restoreCachedPrompt(), so that modelChanged() does not later take the
        // restored text for an edit.
        m_seenPrompt = m->promptText();
    }
    rebuild();
}

void PromptSampleSearchController::submit()
{
    emit promptFocusReleased();
    if (model())
        model()->performPromptSearch(stem());
}

void PromptSampleSearchController::clear()
{
    emit promptFocusReleased();
    if (model())
        model()->clearPromptSearch(stem());
    resetMarks();
    rebuild();
}

void PromptSampleSearchController::addTag(const QString &tag)
{
    if (model())
        model()->appendPromptText(tag);
}

void PromptSampleSearchController::tapRow(int row)
{
    const V3Sample *tapped = m_samples.sample(row);
    if (!tapped || !model())
        return;
    // Copied, because a preview call may make the owner emit samplePreviewChanged(), and the
    // rebuild that follows rewrites the rows this pointer leads into.
    const V3Sample sample = *tapped;
    // What the row showed when it was tapped decides, as the user saw it.
    if (m_samples.rows()[row].isPreviewing) {
        model()->stopSamplePreview();
        m_playingId.reset();
    } else {
        model()->startSamplePreview(sample);
        m_playingId = sample.id;
    }
    m_selectedId = sample.id;
    rebuild();
}

void PromptSampleSearchController::rowShown(int row)
{
    if (!model() || hasCachedSearch())
        return;
    // Only the last three rows trigger paging: with 20 rows, row 17 is the first that does.
    if (row < m_samples.rowCount() - 3)
        return;
    // Each index asks at most once until the trigger is reset, so scrolling back over row 17 asks
    // for nothing, while row 18 still can.
    if (m_lastTrigger < row) {
        m_lastTrigger = row;
        model()->loadMoreDefaultSamples(stem());
    }
}

void PromptSampleSearchController::select()
{
    if (!canSelect())
        return;
    // canSelect() has checked that the id is set and among the rows, so both optionals hold a
    // value here.
    const std::optional<V3Sample> sample = m_samples.sampleWithId(*m_selectedId);
    if (onSampleSelected)
        onSampleSelected(*sample);
    emit sampleSelected(sample->id);
}

void PromptSampleSearchController::modelChanged()
{
    SampleSelectable *m = model();
    if (!m)
        return;
    if (const int counter = m->invalidationCounter(); counter != m_seenInvalidation) {
        m_seenInvalidation = counter;
        // The list is loaded afresh, so its low row numbers must be able to trigger paging again.
        m_lastTrigger = -1;
        if (!hasCachedSearch())
            m->loadDefaultSamples(stem());
    }
    if (const QString prompt = m->promptText(); prompt != m_seenPrompt) {
        // Stored before clearPromptSearch(), whose cache signals may enter this method again; the
        // nested call then finds the prompt unchanged.
        m_seenPrompt = prompt;
        // Emptying the prompt returns to the suggested samples, as the clear button does.
        if (prompt.trimmed().isEmpty() && hasCachedSearch()) {
            m->clearPromptSearch(stem());
            resetMarks();
        }
    }
    rebuild();
}

void PromptSampleSearchController::rebuild()
{
    if (SampleSelectable *m = model()) {
        const QList<V3Sample> shown = displayedSamples();
        m_samples.setRows(sampleRows(shown, SampleRowTitles::titles(shown, false), m_playingId, m_selectedId, *m));
    } else {
        m_samples.setRows({});
    }
    emit changed();
}
