/*
 * Keeps the account's download usage and records accepted drops against it. A drop enters through
 * chargeDrop(), which either settles it at once as a duplicate or starts record(), a coroutine
 * that asks the service and then updates the project's charge cache, the usage and analytics.
 * m_pending holds keys with a request under way, and m_unanswered keeps the idempotency key for a
 * later retry. The destructor cancels m_lifetime, which tells a suspended record() not to touch
 * the object again.
 */
#include "SampleSelectionFeature/Screen/TrackExportCharge.h"

#include "Core/Environment/Localized.h"
#include "Core/Client/NotificationClient.h"
#include "ProjectService/VorlDownloadHelper.h"
#include "V3APIClient/V3APICancellation.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcExportCharge, "com.melvaron.sampleselection.export")

using Localization::localized;

TrackExportCharge::TrackExportCharge(V3APIClient api, AnalyticsClient analytics, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_analytics(std::move(analytics))
{
}

void TrackExportCharge::track(AnalyticsEvent::LoopEditorDragExport event, qint64 creditsUsed,
                              qint64 dedupedCredits) const
{
    if (!m_analytics.track)
        return;
    event.creditsUsed = creditsUsed;
    event.dedupedCredits = dedupedCredits;
    // Read from m_usage at this moment, so record() stores the new usage first and the event then
    // carries the allowance after the charge.
    event.downloadsRemaining = m_usage ? m_usage->downloadsRemaining : std::nullopt;
    m_analytics.track(event);
}

void TrackExportCharge::setUsage(std::optional<V3VorlDownloadUsageResponse> usage)
{
    if (usage == m_usage)
        return;
    m_usage = std::move(usage);
    emit usageChanged();
}

bool TrackExportCharge::canExport() const
{
    if (!m_usage)
        return false;
    // Unlimited means that neither number is given. A limit of 10 with no remaining count is not
    // unlimited: it falls through and counts as 0 left.
    if (!m_usage->downloadsLimit && !m_usage->downloadsRemaining)
        return true; // no limit
    return m_usage->downloadsRemaining.value_or(0) > 0;
}

QString TrackExportCharge::chargeFailedText()
{
    return localized(QStringLiteral("The download could not be counted. Please try again."),
                     QStringLiteral("ダウンロードを記録できませんでした。もう一度お試しください。"));
}

QString TrackExportCharge::noDownloadsLeftText()
{
    return localized(QStringLiteral("No downloads left this period."),
                     QStringLiteral("今期間のダウンロード回数が残っていません。"));
}

void TrackExportCharge::refreshUsage()
{
    m_usageTask.start([this](CancellationToken token) -> QCoro::Task<> {
        const V3APIClient api = V3APICancellation::bind(m_api, token);
        std::optional<V3VorlDownloadUsageResponse> usage;
        try {
            usage = co_await api.getVorlDownloadUsage();
        } catch (const CancelledError &) {
            // Rethrown so that a cancelled request ends the task here instead of reaching
            // setUsage() with an empty value and clearing what is known.
            throw;
        } catch (const std::exception &e) {
            qCWarning(lcExportCharge) << "download usage unavailable:" << e.what();
        }
        token.throwIfCancelled();
        // After an ordinary failure usage is still empty, so the earlier value is dropped and
        // canExport() turns false.
        setUsage(std::move(usage));
    });
}

void TrackExportCharge::chargeDrop(V3ProjectState &state, const V3DownloadChargeKey &key,
                                   AnalyticsEvent::LoopEditorDragExport event)
{
    // Already charged or being charged: the event reports 0 credits used and 1 deduplicated, and
    // chargeFinished is emitted before this call returns.
    if (state.downloadChargeCache().chargedKeys(V3VorlDownloadKind::singleTrackWav).contains(key)
        || m_pending.contains(key)) {
        track(event, 0, 1);
        emit chargeFinished();
        return;
    }
    // Must precede record(), which runs at once up to its first suspension and removes the key
    // when its answer is in.
    m_pending.insert(key);
    record(QPointer<V3ProjectState>(&state), key, event, m_lifetime.token());
}

// Parameters are taken by value because the coroutine outlives the call that started it; the
// project is held weakly since it may close during the wait.
QCoro::Task<> TrackExportCharge::record(QPointer<V3ProjectState> state, V3DownloadChargeKey key,
                                        AnalyticsEvent::LoopEditorDragExport event, CancellationToken alive)
{
    const V3APIClient api = m_api;
    // A charge that got no answer goes again under its key: the service may have counted it.
    const QString idempotencyKey = m_unanswered.value(key, QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_unanswered.insert(key, idempotencyKey);
    const VorlDownloadOutcome outcome =
        co_await VorlDownloadHelper::record(V3VorlDownloadKind::singleTrackWav, 1, idempotencyKey, api, alive);
    // The object may be destroyed during the wait, so no member may be used before this check.
    if (alive.isCancelled())
        co_return;
    m_pending.remove(key);
    // A recorded or refused charge is a definite answer, so a later attempt gets a new idempotency
    // key. Unavailable leaves the old one for the next drop.
    if (!std::holds_alternative<VorlDownloadOutcomes::Unavailable>(outcome))
        m_unanswered.remove(key);
    if (const auto *recorded = std::get_if<VorlDownloadOutcomes::Recorded>(&outcome)) {
        if (state)
            state->downloadChargeCache().recordCharge({key}, V3VorlDownloadKind::singleTrackWav);
        setUsage(recorded->usage);
    } else if (const auto *refused = std::get_if<VorlDownloadOutcomes::QuotaExceeded>(&outcome)) {
        // The allowance ran out elsewhere meanwhile: no more drags until it is known again.
        V3VorlDownloadUsageResponse usage = m_usage.value_or(V3VorlDownloadUsageResponse{});
        // Works even when no usage was known: a remaining count of 0 is then set on a blank
        // response, and canExport() returns false.
        usage.downloadsRemaining = refused->remaining;
        setUsage(usage);
        Dependencies::current().get<NotificationClient>().error(noDownloadsLeftText());
    } else {
        Dependencies::current().get<NotificationClient>().error(chargeFailedText());
    }
    track(event, std::holds_alternative<VorlDownloadOutcomes::Recorded>(outcome) ? 1 : 0, 0);
    emit chargeFinished();
}
