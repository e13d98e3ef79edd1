/*
 * Renders the sample stems into an archive, keeps it until the user picks a destination, then
 * charges the download and copies the archive there. start() counts the samples not yet charged
 * and runs perform(), which leaves the archive URL and a matching m_pendingCharge.
 * saveDownloadedFile() then goes through record() to the service, updates the project's charge
 * cache, copies, and ends in finishOffer(). m_isDownloading covers both halves, so neither can
 * begin while the other runs. Coroutines check a lifetime token after an await before they touch
 * members.
 */
#include "SampleSelectionFeature/Download/SampleStemDownload.h"

#include "Core/Environment/Localized.h"
#include "Core/Task/MainThread.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Error/ErrorHandler.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "ProjectService/VorlDownloadHelper.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"
#include "V3APIClient/V3APICancellation.h"

#include <QUuid>

SampleStemDownload::SampleStemDownload(std::shared_ptr<V3ProjectState> projectState, std::function<V3Project()> project,
                                       V3APIClient api, V3AudioExporter exporter, AnalyticsClient analytics,
                                       QObject *parent)
    : QObject(parent)
    , m_projectState(std::move(projectState))
    , m_project(std::move(project))
    , m_api(std::move(api))
    , m_exporter(std::move(exporter))
    , m_analytics(std::move(analytics))
    , m_notifications(Dependencies::current().get<NotificationClient>())
{
}

SampleStemDownload::~SampleStemDownload()
{
    // Suspended coroutines hold a token of this scope as `alive`. Once it is cancelled, they leave
    // on resuming instead of using the destroyed object.
    m_tasks.cancel();
    m_task.cancel();
}

QString SampleStemDownload::succeededText()
{
    return Localization::localized(QStringLiteral("Download Successful"), QStringLiteral("ダウンロード完了"));
}

QString SampleStemDownload::failedText()
{
    return Localization::localized(QStringLiteral("Download Failed"), QStringLiteral("ダウンロード失敗"));
}

QString SampleStemDownload::quotaText()
{
    return Localization::localized(QStringLiteral("You've used all your downloads. Upgrade to download more."),
                                   QStringLiteral("ダウンロードの上限に達しました。アップグレードしてください。"));
}

void SampleStemDownload::setIsDownloading(bool value)
{
    if (m_isDownloading == value)
        return;
    m_isDownloading = value;
    emit downloadChanged();
}

void SampleStemDownload::setUsage(std::optional<V3VorlDownloadUsageResponse> usage)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_usage == usage)
        return;
    m_usage = std::move(usage);
    emit usageChanged();
}

// With m_usage empty, start() skips its local check and perform() fetches a fresh count when the
// download costs something.
void SampleStemDownload::handleQuotaExceeded()
{
    // The next download asks the service again.
    setUsage(std::nullopt);
    m_notifications.warning(quotaText());
}

void SampleStemDownload::cleanupDownloadedFile()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_downloadedFileURL)
        return;
    if (!ExportFiles::removeExport(*m_downloadedFileURL))
        qCCritical(lcSampleSelection, "Failed to clean up temp file: %s",
                   qUtf8Printable(m_downloadedFileURL->toLocalFile()));
    // Cleared even when the deletion failed, so the offer ends either way.
    m_downloadedFileURL.reset();
    emit downloadChanged();
}

// Ends the render and withdraws the offer, but does not cancel a charge being recorded: that runs
// under m_tasks, and saveDownloadedFile() finds the archive gone when it resumes.
void SampleStemDownload::cancel()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_task.cancel();
    setIsDownloading(false);
    cleanupDownloadedFile();
}

void SampleStemDownload::start(AudioExportFormat format)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_isDownloading)
        return;
    cleanupDownloadedFile();
    const V3Project project = m_project();
    const V3DownloadChargeKeySet keys = V3DownloadChargeKeys::trackKeys(project);
    qint64 credits = 0;
    // Without keys nothing can be matched against the cache, so the whole track count is taken as
    // the cost.
    if (keys.isEmpty()) {
        credits = VorlDownloadCredits::trackCount(project);
    } else {
        // Samples already charged are free: with keys A, B, C and A in the cache, credits is 2.
        const V3DownloadChargeKeySet charged =
            m_projectState->downloadChargeCache().chargedKeys(V3VorlDownloadKind::sampleStems);
        for (const V3DownloadChargeKey &key : keys)
            if (!charged.contains(key))
                ++credits;
    }
    // Refuses before rendering if the known allowance is too small: 1 left for 2 credits stops
    // here, 2 left for 2 goes on. An unknown allowance passes and is looked up in perform().
    if (credits > 0 && m_usage && m_usage->downloadsRemaining && *m_usage->downloadsRemaining < credits) {
        handleQuotaExceeded();
        return;
    }
    setIsDownloading(true);
    m_task.start([this, credits, format](CancellationToken token) { return perform(credits, format, token); });
}

QCoro::Task<> SampleStemDownload::perform(qint64 credits, AudioExportFormat format, CancellationToken token)
{
    // `alive` stands for this object and `token` for this one download. After a cancelled `token`
    // the object still exists, so the downloading flag has to be reset by hand.
    const CancellationToken alive = m_tasks.token();
    if (credits > 0 && !m_usage) {
        std::optional<V3VorlDownloadUsageResponse> fetched;
        try {
            fetched = co_await V3APICancellation::bind(m_api, token).getVorlDownloadUsage();
        } catch (...) {
            // Unknown: the service still counts the download when it is recorded.
        }
        alive.throwIfCancelled();
        // A failed request stores an empty usage, which lets the check below pass.
        setUsage(fetched);
        if (token.isCancelled()) {
            setIsDownloading(false);
            co_return;
        }
        if (m_usage && m_usage->downloadsRemaining && *m_usage->downloadsRemaining < credits) {
            setIsDownloading(false);
            handleQuotaExceeded();
            co_return;
        }
    }
    const V3AudioExporter exporter = m_exporter;
    // Read again, because the project may have changed while the usage was being fetched.
    const V3Project project = m_project();
    std::optional<V3StemsExportResult> result;
    std::exception_ptr failure;
    try {
        result = co_await exporter.exportSampleStems(project, format);
    } catch (...) {
        // Held back until the cancel checks are done, so a cancelled download shows no failure
        // toast.
        failure = std::current_exception();
    }
    alive.throwIfCancelled();
    const auto discard = [](const std::optional<V3StemsExportResult> &made) {
        if (made)
            ExportFiles::removeExport(made->url);
    };
    if (token.isCancelled()) {
        discard(result);
        setIsDownloading(false);
        co_return;
    }
    if (failure) {
        setIsDownloading(false);
        qCCritical(lcSampleSelection, "Sample stem download failed: %s",
                   qUtf8Printable(ErrorHandler::describe(failure)));
        m_notifications.error(failedText());
        co_return;
    }
    // The charge is worked out from what was really rendered, which may differ from the estimate
    // made in start().
    const V3DownloadChargeKeySet charged =
        m_projectState->downloadChargeCache().chargedKeys(V3VorlDownloadKind::sampleStems);
    V3DownloadChargeKeySet uncharged;
    for (const V3DownloadChargeKey &key : result->billableKeys)
        if (!charged.contains(key))
            uncharged.insert(key);
    // With billable keys A, B, C and A already charged, used is 2 and deduped is 1. Without keys,
    // used is the plain sample count and deduped is 0.
    const qint64 used = result->billableKeys.isEmpty() ? result->billableSamples : uncharged.size();
    const qint64 deduped = result->billableKeys.size() - uncharged.size();
    m_pendingCharge = PendingCharge{uncharged, used, deduped, format};
    // Must be cleared before the archive is offered, since saveDownloadedFile() refuses while the
    // flag is set.
    setIsDownloading(false);
    // Offered to the save dialog; charged once a destination is chosen, success told once
    // the copy is made.
    m_downloadedFileURL = result->url;
    emit downloadChanged();
}

// Turns the service's outcome into true (counted) or false (message shown unless cancelled). An
// outcome that is neither recorded nor over quota keeps m_unansweredCharge, so a retry of the same
// charge reuses its key.
QCoro::Task<bool> SampleStemDownload::record(V3VorlDownloadKind kind, qint64 credits, QString idempotencyKey,
                                             CancellationToken token)
{
    const CancellationToken alive = m_tasks.token();
    const VorlDownloadOutcome outcome =
        co_await VorlDownloadHelper::record(kind, credits, idempotencyKey, m_api, token);
    alive.throwIfCancelled();
    if (const auto *recorded = std::get_if<VorlDownloadOutcomes::Recorded>(&outcome)) {
        setUsage(recorded->usage);
        co_return true;
    }
    if (std::holds_alternative<VorlDownloadOutcomes::QuotaExceeded>(outcome)) {
        m_unansweredCharge.reset(); // refused, not lost: a new download is a new request
        handleQuotaExceeded();
    } else if (!token.isCancelled()) {
        // Not counted: nothing is handed over as if it had been.
        m_notifications.error(failedText());
    }
    co_return false;
}

void SampleStemDownload::finishOffer(const SavePanel::Result &result)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Deletes the source archive, so this may run only after the copy has ended.
    cleanupDownloadedFile();
    if (result.savedTo)
        m_notifications.success(succeededText());
    else if (result.failure)
        m_notifications.error(*result.failure);
}

QCoro::Task<bool> SampleStemDownload::saveDownloadedFile(QUrl destination)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_downloadedFileURL || m_isDownloading)
        co_return false;
    const CancellationToken alive = m_tasks.token();
    // Local copies, because a cancel or a new offer can replace the members during the awaits
    // below.
    const QUrl file = *m_downloadedFileURL;
    const PendingCharge charge = m_pendingCharge;
    // A place that cannot take the archive is said before anything is charged.
    if (const auto refused = SavePanel::unwritable(file, destination)) {
        finishOffer(*refused);
        co_return false;
    }
    setIsDownloading(true);
    // Zero means the samples were all charged before: the service is not asked and the copy
    // follows directly.
    if (charge.used > 0) {
        // The same charge as one left unanswered goes under its key: the service may have
        // counted it. Other samples are another charge, and a key of their own.
        if (!m_unansweredCharge || m_unansweredCharge->keys != charge.uncharged
            || m_unansweredCharge->credits != charge.used)
            m_unansweredCharge =
                UnansweredCharge{QUuid::createUuid().toString(QUuid::WithoutBraces), charge.uncharged, charge.used};
        bool recorded = false;
        try {
            recorded = co_await record(V3VorlDownloadKind::sampleStems, charge.used, m_unansweredCharge->idempotencyKey,
                                       alive);
        } catch (const CancelledError &) {
            co_return false; // the model has gone
        }
        // Cancelled meanwhile: the archive has gone with the offer.
        if (alive.isCancelled() || m_downloadedFileURL != file)
            co_return false;
        if (!recorded) {
            setIsDownloading(false);
            cleanupDownloadedFile();
            co_return false;
        }
    }
    m_unansweredCharge.reset();
    // Done before the copy, so if writing fails the next download of these samples still counts
    // them as paid.
    if (!charge.uncharged.isEmpty())
        m_projectState->downloadChargeCache().recordCharge(charge.uncharged, V3VorlDownloadKind::sampleStems);
    const SavePanel::Result result = co_await SavePanel::copyTo(file, destination);
    if (alive.isCancelled())
        co_return false;
    if (result.savedTo && m_analytics.track)
        m_analytics.track(AnalyticsEvent::LoopEditorExport{
            charge.format == AudioExportFormat::wav ? AnalyticsEvent::ExportFormat::wav
                                                    : AnalyticsEvent::ExportFormat::m4a,
            charge.used, charge.deduplicated, m_usage ? m_usage->downloadsRemaining : std::nullopt,
            m_project().analyticsTrackCount()});
    setIsDownloading(false);
    finishOffer(result);
    co_return result.savedTo.has_value();
}
