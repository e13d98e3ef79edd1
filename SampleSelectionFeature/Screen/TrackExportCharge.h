#pragma once

// The download allowance behind the Export drag: the account's usage, asked for when
// the screen shows, decides whether a track may be dragged out; a drop a target took
// is recorded against it once per track and sample while the project is open. A
// record that fails or is refused is said so; it never counts as done, and one that got
// no answer goes again under the same idempotency key. Each drop is told to analytics,
// with what it cost. Main thread only.

#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APIClient.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

class TrackExportCharge : public QObject {
    Q_OBJECT
public:
    explicit TrackExportCharge(V3APIClient api, AnalyticsClient analytics = {}, QObject *parent = nullptr);
    ~TrackExportCharge() override { m_lifetime.cancel(); }

    const std::optional<V3VorlDownloadUsageResponse> &usage() const { return m_usage; }
    void setUsage(std::optional<V3VorlDownloadUsageResponse> usage);
    // Known, and either unlimited or with a download left.
    bool canExport() const;

    // Asks the service for the usage; unknown (no export) when it fails.
    void refreshUsage();
    // A drop of the track's file was taken: records one download unless this track
    // and sample were charged already for this project. `event` names the track (its
    // stem, the project's track count); its counts are filled in here.
    void chargeDrop(V3ProjectState &state, const V3DownloadChargeKey &key,
                    AnalyticsEvent::LoopEditorDragExport event = {});

    static QString chargeFailedText();
    static QString noDownloadsLeftText();

signals:
    void usageChanged();
    // A record finished (recorded, refused or failed).
    void chargeFinished();

private:
    QCoro::Task<> record(QPointer<V3ProjectState> state, V3DownloadChargeKey key,
                         AnalyticsEvent::LoopEditorDragExport event, CancellationToken alive);
    void track(AnalyticsEvent::LoopEditorDragExport event, qint64 creditsUsed, qint64 dedupedCredits) const;

    const V3APIClient m_api;
    const AnalyticsClient m_analytics;
    std::optional<V3VorlDownloadUsageResponse> m_usage;
    QSet<V3DownloadChargeKey> m_pending;              // recorded now; a second drop waits for its answer
    QHash<V3DownloadChargeKey, QString> m_unanswered; // the idempotency key of a charge not answered yet
    TaskHandle m_usageTask;
    CancellationSource m_lifetime;
};
