#pragma once

// State of the prompt sample search of one stem: what the results area shows, the row
// marks, the selection and the paging trigger. The lists, the prompt and the search live
// in the owner's model (SampleSelectable); this holds only what the view adds.

#include "CoreUI/Common/SampleList/SampleListModel.h"
#include "CoreUI/Common/SampleList/SampleWidgetController.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class PromptSampleSearchController : public SampleWidgetController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SampleListModel *samples READ samples CONSTANT)
    Q_PROPERTY(QString promptText READ promptText WRITE setPromptText NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(bool canClear READ canClear NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)
    Q_PROPERTY(bool promptIsBlank READ promptIsBlank NOTIFY changed)
    Q_PROPERTY(QStringList suggestionTags READ suggestionTags NOTIFY changed)
    Q_PROPERTY(QStringList highlightTerms READ highlightTerms NOTIFY changed)
    Q_PROPERTY(ResultsState resultsState READ resultsState NOTIFY changed)
    Q_PROPERTY(QString resultsHeader READ resultsHeader NOTIFY changed)
    Q_PROPERTY(bool showsLoadingMoreRow READ showsLoadingMoreRow NOTIFY changed)
    Q_PROPERTY(QString selectedSampleId READ selectedSampleIdText NOTIFY changed)
    Q_PROPERTY(bool canSelect READ canSelect NOTIFY changed)
public:
    enum class ResultsState { Loading, List, Empty };
    Q_ENUM(ResultsState)

    explicit PromptSampleSearchController(QObject *parent = nullptr);

    // Called by select() with the chosen sample.
    std::function<void(const V3Sample &)> onSampleSelected;

    SampleListModel *samples() { return &m_samples; }
    QString promptText() const;
    void setPromptText(const QString &text);
    bool isSearching() const;
    bool promptIsBlank() const;
    bool canClear() const { return !promptIsBlank(); }
    bool canSearch() const { return !promptIsBlank() && !isSearching(); }
    QStringList suggestionTags() const;
    QStringList highlightTerms() const;
    ResultsState resultsState() const;
    QString resultsHeader() const;
    bool showsLoadingMoreRow() const;
    std::optional<QString> playingSampleId() const { return m_playingId; }
    std::optional<QString> selectedSampleId() const { return m_selectedId; }
    QString selectedSampleIdText() const { return m_selectedId.value_or(QString()); }
    // Only a sample that is on show can be handed over.
    bool canSelect() const;
    int lastPaginationTriggerIndex() const { return m_lastTrigger; }
    QList<V3Sample> displayedSamples() const;

    // The view came on screen (and again for every new stem).
    Q_INVOKABLE void appear();
    // The text field's submit and the search button.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void addTag(const QString &tag);
    Q_INVOKABLE void tapRow(int row);
    // A row came into view: near the end of the suggested samples it asks for the next page.
    Q_INVOKABLE void rowShown(int row);
    Q_INVOKABLE void select();

signals:
    void sampleSelected(const QString &sampleId);
    // Submit, search and clear take the focus from the prompt.
    void promptFocusReleased();

protected:
    void restart() override { appear(); }
    void modelChanged() override;
    void rebuild() override;

private:
    void resetMarks();
    bool hasCachedSearch() const;

    SampleListModel m_samples;
    std::optional<QString> m_playingId;
    std::optional<QString> m_selectedId;
    int m_lastTrigger = -1;
    int m_seenInvalidation = 0;
    QString m_seenPrompt;
};
