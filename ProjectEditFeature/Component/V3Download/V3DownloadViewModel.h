#pragma once

// The model of the editor's download sheet: exports the song as a full mix or
// as stems, charges the export against the account's download allowance, and
// hands the file to the save panel. One model per presentation of the sheet.
//
// What a download charged is remembered in the project state's charge cache, so
// the same material downloaded again while the project is open costs nothing.
// A download stays active until its save panel has closed, and each download
// removes only the file it exported. An export the service could not record is
// kept (with its idempotency key) so that pressing the same button again
// records it once and delivers it, without rendering again.
//
// Main thread only. A setter given the value already held emits nothing.

#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/FileClient.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/Cancellation.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class V3DownloadViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName CONSTANT)
    // A key of the genre artwork, empty when the project has no known genre.
    Q_PROPERTY(QString genreKey READ genreKeyText CONSTANT)
    // Empty while no remaining count is known.
    Q_PROPERTY(QString remainingDownloadsText READ remainingDownloadsLine NOTIFY remainingDownloadsTextChanged)
    // What each button costs now, as its caption under the title says it.
    Q_PROPERTY(QString fullMixCostText READ fullMixCostText NOTIFY costsChanged)
    Q_PROPERTY(QString stemsCostText READ stemsCostText NOTIFY costsChanged)
    // One download left, or none.
    Q_PROPERTY(bool remainingDownloadsLow READ remainingDownloadsLow NOTIFY usageChanged)
    // The download running, None at rest.
    Q_PROPERTY(Download activeDownload READ activeDownloadButton NOTIFY activeDownloadChanged)
    Q_PROPERTY(QUrl downloadedFileURL READ downloadedFileURLValue NOTIFY downloadedFileURLChanged)
    // Where the last save panel put its copy; empty when it was cancelled or failed.
    Q_PROPERTY(QUrl savedFileURL READ savedFileURL NOTIFY savedFileURLChanged)

public:
    // The four downloads the sheet offers, as QML tells them apart.
    enum class Download { None, FullMixM4a, FullMixWav, StemsM4a, StemsWav };
    Q_ENUM(Download)

    struct DownloadType {
        enum class Kind { none, fullMix, stems };
        Kind kind = Kind::none;
        AudioExportFormat format = AudioExportFormat::m4a;

        static DownloadType none() { return {}; }
        static DownloadType fullMix(AudioExportFormat f) { return {Kind::fullMix, f}; }
        static DownloadType stems(AudioExportFormat f) { return {Kind::stems, f}; }
        bool isNone() const { return kind == Kind::none; }
        // "fullMix.m4a", "fullMix.wav", "stems.m4a", "stems.wav"; empty at rest.
        QString id() const;
        Download download() const;
        // The format is not part of a value at rest.
        bool operator==(const DownloadType &other) const
        {
            return kind == other.kind && (kind == Kind::none || format == other.format);
        }
    };

    static constexpr qint64 fullMixCredits = 2;
    static constexpr std::chrono::milliseconds savePanelDelay{500};

    // Asks where the file goes, proposing its name; the window's save dialog by default.
    // Nothing chosen is a cancel: nothing is charged or written.
    using Chooser = SavePanel::Chooser;

    V3DownloadViewModel(V3Project project, std::shared_ptr<V3ProjectState> projectState, Chooser chooser = {},
                        QObject *parent = nullptr);
    ~V3DownloadViewModel() override;

    const V3Project &v3Project() const { return m_project; }
    QString projectName() const { return m_project.name; }
    const std::optional<V3VorlDownloadUsageResponse> &usage() const { return m_usage; }
    DownloadType activeDownload() const { return m_activeDownload; }
    QString activeDownloadId() const { return m_activeDownload.id(); }
    Download activeDownloadButton() const { return m_activeDownload.download(); }
    const std::optional<QUrl> &downloadedFileURL() const { return m_downloadedFileURL; }
    QUrl downloadedFileURLValue() const { return m_downloadedFileURL.value_or(QUrl()); }
    QUrl savedFileURL() const { return m_savedFileURL; }
    // The export kept after the service could not record it, if any.
    std::optional<QUrl> retainedExportURL() const;

    std::optional<QString> remainingDownloadsText() const;
    QString remainingDownloadsLine() const { return remainingDownloadsText().value_or(QString()); }
    bool remainingDownloadsLow() const;
    // The credits a full mix or stems download takes from the allowance now: nothing for
    // material this project has already paid for.
    qint64 fullMixCost() const;
    qint64 stemsCost() const;
    QString fullMixCostText() const { return costText(fullMixCost()); }
    QString stemsCostText() const { return costText(stemsCost()); }
    static QString costText(qint64 credits);
    std::optional<QString> genreKey() const;
    QString genreKeyText() const { return genreKey().value_or(QString()); }

    // Asks the service for the allowance; nil on any failure.
    Q_INVOKABLE void loadUsage();
    // Return at once; ignored while a download runs.
    void downloadFullMix(AudioExportFormat format);
    void downloadStems(AudioExportFormat format);
    Q_INVOKABLE void downloadFullMix(const QString &format);
    Q_INVOKABLE void downloadStems(const QString &format);
    // Stops the running download (its task removes what it exported) and drops a kept export.
    Q_INVOKABLE void cancelDownload();

    // Texts shown by this model.
    static QString quotaExceededText();
    // The refusal of a download that needs more than remain: the text above when none remain.
    static QString quotaExceededText(qint64 needed, qint64 remaining);
    static QString downloadFailedText();
    static QString notRecordedText();
    static QString successText();
    // The name the save panel proposes for an exported file: the exporter's name without
    // runs of dots or leading dots.
    static QString offeredFileName(const QString &exportedName);

signals:
    void usageChanged();
    void costsChanged();
    void remainingDownloadsTextChanged();
    void activeDownloadChanged();
    void downloadedFileURLChanged();
    void savedFileURLChanged();

private:
    // An export whose recording the service did not answer.
    struct RetainedExport {
        DownloadType type;
        QUrl url;
        QString idempotencyKey;
        V3StemsExportResult stems; // the stems export's result; only its url for a full mix
    };
    enum class RecordResult { delivered, refused, notRecorded };

    void setActiveDownload(DownloadType type);
    void setUsage(std::optional<V3VorlDownloadUsageResponse> usage);
    void setDownloadedFileURL(std::optional<QUrl> url);
    void setSavedFileURL(const QUrl &url);
    std::optional<qint64> insufficientRemaining(qint64 credits) const;
    void handleQuotaExceeded(qint64 remaining, qint64 needed);
    V3DownloadChargeCache *chargeCache() const;
    // The kept export when it is this download's; otherwise it is removed.
    std::optional<RetainedExport> takeRetained(DownloadType type);
    void dropRetained();

    QCoro::Task<bool> ensureDownloadAllowed(qint64 credits, CancellationToken token);
    QCoro::Task<RecordResult> recordDownload(V3VorlDownloadKind kind, qint64 credits, QString idempotencyKey,
                                             std::function<void()> onRecorded, CancellationToken token);
    // The export kept for a retry of this download, or a new one with a fresh idempotency
    // key; none when it failed (reported) or was cancelled (its file removed).
    QCoro::Task<std::optional<RetainedExport>>
    exportOrReuse(DownloadType type, std::function<QCoro::Task<V3StemsExportResult>()> exporting,
                  const char *failureLog, CancellationToken token);
    // Records an export; false when it is not to be delivered: kept for a retry when the
    // service did not answer, else removed.
    QCoro::Task<bool> recordExport(RetainedExport exported, V3VorlDownloadKind kind, qint64 credits,
                                   std::function<void()> onRecorded, FileClient files, CancellationToken token);
    QCoro::Task<> runFullMix(AudioExportFormat format, bool alreadyCharged, V3DownloadChargeKeySet keys,
                             CancellationToken token);
    QCoro::Task<> runStems(AudioExportFormat format, qint64 credits, CancellationToken token);
    // The pause, the save dialog; once a destination is chosen the charge (`charge`, false
    // when it is not to be delivered: it has dealt with the file), the copy, and the success
    // event and toast once the file is written. The export goes unless kept for a retry.
    using Charge = std::function<QCoro::Task<bool>(QUrl file)>;
    static QCoro::Task<std::optional<QUrl>> chooseInWindow(QString proposedName);
    QCoro::Task<> finishDownload(QUrl file, Charge charge, std::function<AnalyticsEvent()> event,
                                 CancellationToken token);
    // The export under its offered name, in its own folder.
    QUrl renamedForOffer(const QUrl &file) const;
    void exportFailed(const char *what, const std::exception &error);
    // Keeps the export for a retry with the same key and reports the failure.
    void keepForRetry(RetainedExport retained);

    V3AudioExporter m_exporter;
    FileClient m_fileClient;
    AnalyticsClient m_analytics;
    V3APIClient m_api;
    Chooser m_chooser;
    TaskHandle m_downloadTask;
    TaskHandle m_usageTask;
    const V3Project m_project;
    const std::shared_ptr<V3ProjectState> m_projectState;
    DownloadType m_activeDownload;
    std::optional<QUrl> m_downloadedFileURL;
    QUrl m_savedFileURL;
    std::optional<V3VorlDownloadUsageResponse> m_usage;
    std::optional<RetainedExport> m_retained;
};
