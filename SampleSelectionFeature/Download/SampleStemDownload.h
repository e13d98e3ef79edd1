#pragma once

#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/Cancellation.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "V3APIClient/V3APIClient.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The stem download of sample selection: renders the sample stems and offers the archive to
// the screen's save dialog; once the user has chosen where it goes, records the download with
// the service (charged once per sample, the project state's charge cache says which were) and
// writes it there. A cancel in the dialog costs nothing; what the service did not count is
// never handed over as if it had been. Main thread only.
class SampleStemDownload : public QObject {
    Q_OBJECT

public:
    // `project` gives the project as it is now (the export and its analytics read it).
    SampleStemDownload(std::shared_ptr<V3ProjectState> projectState, std::function<V3Project()> project,
                       V3APIClient api, V3AudioExporter exporter, AnalyticsClient analytics, QObject *parent = nullptr);
    ~SampleStemDownload() override;

    // Nothing while one runs; an allowance known to be too small is a toast and no render.
    void start(AudioExportFormat format);
    // The running download stops (its archive removed) and any archive offered goes.
    void cancel();
    bool isDownloading() const { return m_isDownloading; }
    const std::optional<QUrl> &downloadedFileURL() const { return m_downloadedFileURL; }
    // The save panel's outcome for the offered archive: success is told only once the copy is
    // made, a failure with its reason, a cancel not at all. The archive goes either way.
    void finishOffer(const SavePanel::Result &result);
    // The user chose `destination`: the download charged, the archive copied there, then
    // finished as above; true when it was written.
    QCoro::Task<bool> saveDownloadedFile(QUrl destination);
    void cleanupDownloadedFile();
    const std::optional<V3VorlDownloadUsageResponse> &usage() const { return m_usage; }
    void setUsage(std::optional<V3VorlDownloadUsageResponse> usage);

    static QString succeededText();
    static QString failedText();
    static QString quotaText();

signals:
    void downloadChanged();
    void usageChanged();

private:
    void setIsDownloading(bool value);
    void handleQuotaExceeded();
    QCoro::Task<> perform(qint64 credits, AudioExportFormat format, CancellationToken token);
    // Records a charge; false when it was refused or did not reach the service (shown).
    QCoro::Task<bool> record(V3VorlDownloadKind kind, qint64 credits, QString idempotencyKey, CancellationToken token);

    const std::shared_ptr<V3ProjectState> m_projectState;
    const std::function<V3Project()> m_project;
    const V3APIClient m_api;
    const V3AudioExporter m_exporter;
    const AnalyticsClient m_analytics;
    const NotificationClient m_notifications;
    bool m_isDownloading = false;
    std::optional<QUrl> m_downloadedFileURL;
    std::optional<V3VorlDownloadUsageResponse> m_usage;
    // A download whose charge got no answer is retried under the same key; the key
    // covers only that charge (the same samples and credits), never another download.
    struct UnansweredCharge {
        QString idempotencyKey;
        V3DownloadChargeKeySet keys;
        qint64 credits = 0;
    };
    std::optional<UnansweredCharge> m_unansweredCharge;
    // What the offered archive charges once a destination is chosen.
    struct PendingCharge {
        V3DownloadChargeKeySet uncharged;
        qint64 used = 0;
        qint64 deduplicated = 0;
        AudioExportFormat format = AudioExportFormat::wav;
    };
    PendingCharge m_pendingCharge;
    TaskScope m_tasks{lcSampleSelection};
    TaskHandle m_task;
};
