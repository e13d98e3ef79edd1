#pragma once

// State of the per-stem sample picker: the tag chips, the paged list fetched through the
// owner's model, the stem's current sample and the selection. Every reset raises a
// generation; a fetch or page load of an older generation changes nothing when it ends.

#include "Core/Task/Cancellation.h"
#include "CoreUI/Common/SampleList/SampleListModel.h"
#include "CoreUI/Common/SampleList/SampleWidgetController.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class StemSampleSelectionController : public SampleWidgetController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
    Q_PROPERTY(bool areTagsLoading READ areTagsLoading NOTIFY changed)
    Q_PROPERTY(QStringList selectedTags READ selectedTags WRITE setSelectedTags NOTIFY changed)
    Q_PROPERTY(SampleListModel *samples READ samples CONSTANT)
    // Zero or one row: the stem's current sample.
    Q_PROPERTY(SampleListModel *currentSampleRow READ currentSampleRow CONSTANT)
    Q_PROPERTY(bool isLoadingSamples READ isLoadingSamples NOTIFY changed)
    Q_PROPERTY(bool isLoadingMoreSamples READ isLoadingMoreSamples NOTIFY changed)
    Q_PROPERTY(bool hasMoreSamples READ hasMoreSamples NOTIFY changed)
    Q_PROPERTY(QString selectedSampleId READ selectedSampleIdText NOTIFY changed)
    Q_PROPERTY(bool canSelect READ canSelect NOTIFY changed)
public:
    static constexpr qint64 pageSize = 10;
    static inline const QStringList placeholderTags{QStringLiteral("Tag 1"), QStringLiteral("Tag 2"),
                                                    QStringLiteral("Tag 3"), QStringLiteral("Tag 4"),
                                                    QStringLiteral("Tag 5")};

    explicit StemSampleSelectionController(QObject *parent = nullptr);
    ~StemSampleSelectionController() override;

    const std::optional<V3Sample> &currentSample() const { return m_currentSample; }
    void setCurrentSample(std::optional<V3Sample> sample);

    // After every row tap, with the tapped sample.
    std::function<void(const V3Sample &)> onSampleSelected;
    // From the Select button.
    std::function<void(const V3Sample &)> onSelectWithSample;

    const QStringList &tags() const { return m_tags; }
    bool areTagsLoading() const { return m_areTagsLoading; }
    const QStringList &selectedTags() const { return m_selectedTags; }
    void setSelectedTags(const QStringList &tags);
    SampleListModel *samples() { return &m_samples; }
    SampleListModel *currentSampleRow() { return &m_currentRow; }
    const QList<V3Sample> &loadedSamples() const { return m_loaded; }
    bool isLoadingSamples() const { return m_isLoadingSamples; }
    bool isLoadingMoreSamples() const { return m_isLoadingMoreSamples; }
    bool hasMoreSamples() const { return m_hasMoreSamples; }
    qint64 currentPage() const { return m_currentPage; }
    quint64 fetchGeneration() const { return m_generation; }
    std::optional<QString> playingSampleId() const { return m_playingId; }
    std::optional<QString> selectedSampleId() const { return m_selectedId; }
    QString selectedSampleIdText() const { return m_selectedId.value_or(QString()); }
    // Only a sample of the browse list can be handed over (the current one is the stem's already).
    bool canSelect() const;

    // On appear: tags, selection and a first page afresh.
    Q_INVOKABLE void appear();
    // On disappear: the preview stops and both loads are cancelled.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void tapRow(int row);
    Q_INVOKABLE void tapCurrentSample();
    // A browse row came into view: the last one asks for the next page.
    Q_INVOKABLE void rowShown(int row);
    Q_INVOKABLE void select();
    void loadMoreSamples();

signals:
    void sampleTapped(const QString &sampleId);
    void sampleSelected(const QString &sampleId);

protected:
    void restart() override;
    void rebuild() override;

private:
    void readTags();
    void resetAndFetch();
    void fetchFirstPage(quint64 generation);
    QCoro::Task<> runFirstPage(quint64 generation, CancellationToken token);
    QCoro::Task<> runNextPage(quint64 generation, CancellationToken token);
    // One page under the chosen tags: the page number as it stands, ten samples.
    QCoro::Task<QList<V3Sample>> fetchCurrentPage(SampleSelectable &model, CancellationToken token);
    std::pair<std::optional<QStringList>, std::optional<QStringList>> searchTagArguments() const;
    void handleRowTap(const V3Sample &sample, bool wasPreviewing);

    std::optional<V3Sample> m_currentSample;
    QStringList m_tags;
    bool m_areTagsLoading = false;
    QStringList m_selectedTags;
    QList<V3Sample> m_loaded;
    SampleListModel m_samples;
    SampleListModel m_currentRow;
    bool m_isLoadingSamples = false;
    bool m_isLoadingMoreSamples = false;
    qint64 m_currentPage = 0;
    bool m_hasMoreSamples = true;
    quint64 m_generation = 0;
    std::optional<QString> m_playingId;
    std::optional<QString> m_selectedId;
    TaskHandle m_fetchTask;
    TaskHandle m_loadMoreTask;
};
