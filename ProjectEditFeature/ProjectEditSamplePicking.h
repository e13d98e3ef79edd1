#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Samples.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Task/Cancellation.h"
#include "ProjectEditFeature/ProjectEditPresentationState.h"
#include "ProjectEditFeature/SamplePreview.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class TimelineViewContext;

// The song editor's sample picker for one block: the tags and facets it offers,
// the preview of a sample on its own looping player (the song pauses for it and
// resumes when the picker closes), and the replacement of the track's sample,
// one undo step, which a player that refuses it undoes at once. Main thread only.
class ProjectEditSamplePicking : public QObject {
    Q_OBJECT

public:
    // What it works through: the editor's working copy, its player loads, transport and history.
    struct Editor {
        std::function<const std::optional<V3Project> &()> project;
        // Writes the working copy (the editor keeps its views and the shared state in step).
        std::function<void(const V3Project &)> setProject;
        // The project into the player, in the editor's key; throws the player's error.
        std::function<QCoro::Task<>(V3Project)> loadIntoPlayer;
        std::function<void()> applyOutroStates;
        std::function<void(const V3Project &)> syncMuteState;
        // One step in the editor's history from `before` to `after`.
        std::function<void(const V3Project &before, const V3Project &after)> registerUndo;
        std::function<double()> playheadSeconds;
        std::function<void(bool)> setIsPlaying;
        std::function<void()> watchPlayback;
        // The block whose menu opened the picker.
        std::function<void(int blockIndex)> selectBlock;
        std::function<void(const ProjectEditModalType &)> setModal;
        // A replacement changed the chord progression: the prompt suggestions refresh quietly.
        std::function<void()> chordsChanged;
        std::function<void(std::exception_ptr, const char *function)> report;
        std::function<void(const AnalyticsEvent &)> track;
    };

    // Tag requests are cancelled when `alive` fires.
    ProjectEditSamplePicking(std::shared_ptr<AudioPlayerService> player, TimelineViewContext &timeline, V3APIClient api,
                             SamplePreviewAudio previewAudio, CancellationToken alive, Editor editor,
                             QObject *parent = nullptr);

    // Before the picker opens: the song pauses where it played, to resume there.
    void prepare();
    QCoro::Task<> open(QString trackId, int blockIndex);
    QCoro::Task<> loadTagsIfNeeded();
    // Replaces (or appends at the sample count) the track's sample; a failed
    // player load restores the project it had and rethrows.
    QCoro::Task<> select(QString trackId, int sampleIndex, V3Sample sample);
    // The picker closed: the preview stops, the song resumes if it played.
    void end();

    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                              std::optional<QStringList> instruments, std::optional<qint64> page,
                                              std::optional<qint64> pageSize, CancellationToken token);
    QStringList tagsForStem(const QStringList &labels, V3Stem stem) const;
    QStringList searchTags(V3Stem stem) const;
    bool usesPlaceholderTags(V3Stem stem) const;

    void startPreview(const V3Sample &sample);
    void stopPreview();
    bool isPreviewing(const V3Sample &sample) const { return m_previewingSampleId == sample.id; }
    bool isLoadingSample(const V3Sample &sample) const { return m_previewLoadingSampleId == sample.id; }

    bool isSelectingSample() const { return m_isSelectingSample; }
    const QMap<QString, QString> &genreTags() const { return m_genreTags; }
    const V3InstrumentTags &instrumentTags() const { return m_instrumentTags; }
    const QMap<V3Stem, V3SamplesFacets> &facetsByStem() const { return m_facetsByStem; }
    const std::optional<V3CompositionEntry::Strength> &strengthFilter() const { return m_strengthFilter; }
    bool didReplaceSample() const { return m_didReplaceSample; }
    bool shouldResumePlayback() const { return m_shouldResumePlayback; }
    const std::optional<double> &resumePosition() const { return m_resumePosition; }
    const std::optional<QString> &previewingSampleId() const { return m_previewingSampleId; }
    const std::optional<QString> &previewLoadingSampleId() const { return m_previewLoadingSampleId; }

signals:
    void isSelectingSampleChanged();
    void tagsChanged();
    void facetsByStemChanged();
    void previewChanged();
    // The block's filter, the replacement made or the resume point changed.
    void selectionChanged();

private:
    void setIsSelectingSample(bool selecting);
    QCoro::Task<> runPreview(V3Sample sample, CancellationToken token);
    QCoro::Task<> playPreview(V3Sample sample, CancellationToken token);
    const V3Track *findTrack(const QString &trackId) const;

    const std::shared_ptr<AudioPlayerService> m_player;
    TimelineViewContext &m_timeline;
    const V3APIClient m_api;
    const SamplePreviewAudio m_previewAudio;
    const CancellationToken m_alive;
    const Editor m_editor;
    bool m_isSelectingSample = false;
    QMap<QString, QString> m_genreTags;
    V3InstrumentTags m_instrumentTags;
    QMap<V3Stem, V3SamplesFacets> m_facetsByStem;
    std::unique_ptr<SamplePreviewPlayer> m_previewPlayer;
    TaskHandle m_previewTask;
    std::optional<QString> m_previewLoadingSampleId;
    std::optional<QString> m_previewingSampleId;
    QMap<QString, QUrl> m_previewFileCache;
    std::optional<V3CompositionEntry::Strength> m_strengthFilter;
    bool m_shouldResumePlayback = false;
    std::optional<double> m_resumePosition;
    bool m_didReplaceSample = false;
};
