#pragma once

#include "AudioSequencer/AudioSequencing.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Task/Cancellation.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "SampleSelectionFeature/SampleAudioResolver.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The audio side of the sample selection screen: the preview sequencer it
// makes and the fetches of sample files. Tests give fakes.
struct SampleSelectionAudio {
    // Every sample file of the project, by audio path; throws the fetcher's error.
    std::function<QCoro::Task<QMap<QString, QUrl>>(V3Project, CancellationToken)> fetchProjectFiles;
    // A batch of paths; failures are left out.
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList, CancellationToken)> fetchFiles;
    // The paths' cached files did not decode: fetched once more, failures left out. Empty: no second try.
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList, CancellationToken)> refetchFiles;
    // A fresh eight-slot preview sequencer at the tempo and key; throws SequencerError.
    std::function<std::shared_ptr<AudioSequencing>(double bpm, ScaleKey key)> makeSequencer;
    // The interruption and output-loss notices.
    std::function<AudioSessionListenerToken(AudioSessionListenerCallbacks)> addSessionListener;
    std::function<void(AudioSessionListenerToken)> removeSessionListener;

    // The shared fetcher, the real sequencer on the default output and the shared coordinator.
    static SampleSelectionAudio live();
};

// The preview sequencer of sample selection and what its eight slots hold: the sample files
// fetched so far, which track plays in which slot, and the audition slot the add sheet
// reserves, with the sample auditioned there. A later audition supersedes an earlier one, and
// the slot counts as holding a sample only once its audition loaded it. Main thread only.
class SampleSelectionPreviewAudio : public QObject {
    Q_OBJECT

public:
    SampleSelectionPreviewAudio(SampleSelectionAudio audio, AnalyticsClient analytics, QObject *parent = nullptr);
    // A sequencer left behind (the screen went without its tear-down) is stopped and released.
    ~SampleSelectionPreviewAudio() override;

    // --- the sequencer ---
    const std::shared_ptr<AudioSequencing> &sequencer() const { return m_sequencer; }
    // A fresh sequencer; `onInterruption` runs (queued) on an interruption or a lost output.
    void makeSequencer(double bpm, ScaleKey key, std::function<void()> onInterruption);
    // The sequencer leaves this part (the caller stops and cleans it up); its notices stop.
    std::shared_ptr<AudioSequencing> takeSequencer();
    bool hasSessionListener() const { return m_sessionListener.has_value(); }

    // --- files and slots ---
    const SampleAudioResolver &resolver() const { return m_resolver; }
    const std::optional<QMap<QString, QUrl>> &files() const { return m_files; }
    void setFiles(std::optional<QMap<QString, QUrl>> files);
    void mergeFetchedFiles(const QMap<QString, QUrl> &fetched);
    QCoro::Task<> fetchProjectFiles(V3Project project, CancellationToken token);
    // The sample's file for the tempo put into the slot (the fetched files kept); false when no
    // file resolves.
    QCoro::Task<bool> replaceSlotWithSample(std::shared_ptr<AudioSequencing> sequencer, int slot, V3Sample sample,
                                            qint64 bpm, CancellationToken token);
    // Runs `load` on the sample file `url` (a value of `files`). When the file cannot be read (damaged
    // in the cache after the fetcher's check, say), it is fetched once more, `files` takes the fresh
    // copy and `load` runs again on it; a second failure is thrown.
    QCoro::Task<> loadFetchingAgainOnce(QUrl url, QMap<QString, QUrl> &files, std::function<QCoro::Task<>(QUrl)> load,
                                        CancellationToken token);
    const QMap<QString, int> &trackIndexMapping() const { return m_trackIndexMapping; }
    void setTrackSlot(const QString &trackId, int slot);
    bool removeTrackSlot(const QString &trackId);
    bool isSlotTaken(int slot) const;
    void clearTrackSlots();

    // --- auditions ---
    const std::optional<int> &previewSlotIndex() const { return m_previewSlotIndex; }
    // Another slot (or none) holds no auditioned sample.
    void setPreviewSlotIndex(std::optional<int> slot);
    const std::optional<V3Sample> &previewSample() const { return m_previewSample; }
    void clearPreviewSample();
    const std::optional<QString> &loadingSampleId() const { return m_loadingSampleId; }
    void setLoadingSampleId(std::optional<QString> id);
    bool isPreviewing(const V3Sample &sample) const;
    bool isLoadingSample(const V3Sample &sample) const;
    // Plays the sample in the audition slot (there must be one) at `bpm`.
    void audition(const V3Sample &sample, qint64 bpm);
    void cancelAudition() { m_auditionTask.cancel(); }
    // The audition slot plays this sample: its audition is over and loaded it.
    bool playsInPreviewSlot(int slot, const QString &sampleId) const;
    void markLoadedInPreviewSlot(int slot, const QString &sampleId);
    // The audition stops and its slot is emptied; the first free slot becomes the audition slot.
    void stopAudition();
    // The add sheet closes: the audition stops and its slot goes.
    void endAuditions();
    // The audio error toast for a sample whose file could not be loaded (`failure` null: none fetched).
    static void reportMissingAudio(const std::exception_ptr &failure);
    static QCoro::Task<> silenceSlot(std::shared_ptr<AudioSequencing> sequencer, int slot);

signals:
    void sequencerChanged();
    void filesChanged();
    void trackIndexMappingChanged();
    void previewSlotIndexChanged();
    void previewSampleChanged();
    void loadingSampleIdChanged();

private:
    QCoro::Task<> auditionInSlot(V3Sample sample, int slot, qint64 bpm, CancellationToken token);
    void removeSessionListener();

    const SampleSelectionAudio m_audio;
    const AnalyticsClient m_analytics;
    const SampleAudioResolver m_resolver;
    std::shared_ptr<AudioSequencing> m_sequencer;
    std::optional<AudioSessionListenerToken> m_sessionListener;
    std::optional<QMap<QString, QUrl>> m_files;
    QMap<QString, int> m_trackIndexMapping;
    std::optional<int> m_previewSlotIndex;
    std::optional<V3Sample> m_previewSample;
    std::optional<QString> m_loadingSampleId;
    // The sample whose audio the preview slot holds, once its audition loaded it.
    struct PreviewLoad {
        int slot = 0;
        QString sampleId;
        bool operator==(const PreviewLoad &) const = default;
    };
    std::optional<PreviewLoad> m_previewLoaded;
    TaskScope m_tasks{lcSampleSelection};
    TaskHandle m_auditionTask;
};
