/*
 * Runs a project's full-mix and stems downloads: it checks the allowance, exports the audio or
 * reuses a retained export, asks where to save, records the charge, copies the file there and
 * removes the export. The charge comes after the dialog and before the copy, so a dismissed dialog
 * costs nothing. m_activeDownload admits one download at a time. An export whose charge got no
 * clear answer waits in m_retained with its idempotency key for a retry of the same kind and
 * format. The destructor cancels the tasks, so after an await the coroutines must look at the
 * token before they touch the model, and they clean up through copies held in their own frames.
 */
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"

#include "Core/Client/NotificationClient.h"
#include "Core/Environment/Localized.h"
#include "Core/Task/CancellationScope.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "Core/Environment/LanguageState.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "ProjectService/VorlDownloadHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcV3Download, "com.melvaron.ProjectEditFeature.V3Download")

namespace {

AnalyticsEvent::ExportFormat analyticsFormat(AudioExportFormat format)
{
    return format == AudioExportFormat::wav ? AnalyticsEvent::ExportFormat::wav : AnalyticsEvent::ExportFormat::m4a;
}

// Lower-cased first, so "WAV" and "wav" name the same format. With no match the download calls
// that take a name do nothing.
std::optional<AudioExportFormat> formatNamed(const QString &name)
{
    return fromRawValue<AudioExportFormat>(name.toLower());
}

// Also used after the model has gone, so it takes the file client by value.
void removeExport(const FileClient &files, const QUrl &url)
{
    // Failures are logged and go no further, because the destructor and cancelled tasks call this
    // and have nobody to report to. The folder's turn comes only once the file's removal has
    // succeeded.
    try {
        files.removeItem(url);
        // The exporter made a folder for it alone.
        if (const std::optional<QString> folder = ExportFiles::ownFolder(url))
            files.removeItem(QUrl::fromLocalFile(*folder));
    } catch (const std::exception &e) {
        qCCritical(lcV3Download) << "Failed to clean up temp file:" << e.what();
    }
}

void showToast(Notice::Style style, const QString &text)
{
    Dependencies::current().get<NotificationClient>().show(Notice{style, text});
}

} // namespace

QString V3DownloadViewModel::DownloadType::id() const
{
    // Kind and format joined, such as "fullMix.wav" or "stems.m4a"; a null string when nothing is
    // downloading.
    switch (kind) {
    case Kind::none: return {};
    case Kind::fullMix: return QStringLiteral("fullMix.") + rawValue(format);
    case Kind::stems: return QStringLiteral("stems.") + rawValue(format);
    }
    return {};
}

V3DownloadViewModel::Download V3DownloadViewModel::DownloadType::download() const
{
    const bool wav = format == AudioExportFormat::wav;
    switch (kind) {
    case Kind::none: return Download::None;
    case Kind::fullMix: return wav ? Download::FullMixWav : Download::FullMixM4a;
    case Kind::stems: return wav ? Download::StemsWav : Download::StemsM4a;
    }
    return Download::None;
}

// The exporter and clients are looked up once, here, and the project is kept as a copy, so one
// model works with the same project throughout. An empty chooser falls back to the window's save
// panel.
V3DownloadViewModel::V3DownloadViewModel(V3Project project, std::shared_ptr<V3ProjectState> projectState,
                                         Chooser chooser, QObject *parent)
    : QObject(parent)
    , m_exporter(Dependencies::current().get<V3AudioExporter>())
    , m_fileClient(Dependencies::current().get<FileClient>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_chooser(chooser ? std::move(chooser) : Chooser(&V3DownloadViewModel::chooseInWindow))
    , m_project(std::move(project))
    , m_projectState(std::move(projectState))
{
    // These texts are built in the current language when they are read, so a language change has
    // to announce them although no data changed.
    connect(&LanguageState::shared(), &LanguageState::changed, this,
            &V3DownloadViewModel::remainingDownloadsTextChanged);
    connect(&LanguageState::shared(), &LanguageState::changed, this, &V3DownloadViewModel::costsChanged);
}

V3DownloadViewModel::~V3DownloadViewModel()
{
    // A running task notices the cancellation and removes its own file.
    m_downloadTask.cancel();
    m_usageTask.cancel();
    // A retained export belongs to no running task, since takeRetained moves it out before a task
    // uses it. It must therefore be removed here.
    dropRetained();
}

// --- state ---

void V3DownloadViewModel::setActiveDownload(DownloadType type)
{
    // The setters signal on a real change only, so setting the rest state again is harmless to
    // callers and quiet for the view.
    if (m_activeDownload == type)
        return;
    m_activeDownload = type;
    emit activeDownloadChanged();
}

void V3DownloadViewModel::setUsage(std::optional<V3VorlDownloadUsageResponse> usage)
{
    if (m_usage == usage)
        return;
    m_usage = std::move(usage);
    emit usageChanged();
    // The text is derived from the usage, so it has to be announced together with it.
    emit remainingDownloadsTextChanged();
}

void V3DownloadViewModel::setDownloadedFileURL(std::optional<QUrl> url)
{
    if (m_downloadedFileURL == url)
        return;
    m_downloadedFileURL = std::move(url);
    emit downloadedFileURLChanged();
}

void V3DownloadViewModel::setSavedFileURL(const QUrl &url)
{
    if (m_savedFileURL == url)
        return;
    m_savedFileURL = url;
    emit savedFileURLChanged();
}

std::optional<QUrl> V3DownloadViewModel::retainedExportURL() const
{
    if (!m_retained)
        return std::nullopt;
    return m_retained->url;
}

// --- texts ---

QString V3DownloadViewModel::quotaExceededText()
{
    return Localization::localized(QStringLiteral("You've used all your downloads. Upgrade to download more."),
                                   QStringLiteral("ダウンロードの上限に達しました。アップグレードしてください。"));
}

// The figures fill the placeholders in order: needed 3 and remaining 1 read "this one needs 3, you
// have 1". With nothing left, the shorter text without figures is used.
QString V3DownloadViewModel::quotaExceededText(qint64 needed, qint64 remaining)
{
    if (remaining < 1)
        return quotaExceededText();
    return Localization::localized(
               QStringLiteral("Not enough downloads left: this one needs %1, you have %2. Upgrade to download more."),
               QStringLiteral("ダウンロードが足りません（必要：%1、残り：%2）。アップグレードしてください。"))
        .arg(needed)
        .arg(remaining);
}

QString V3DownloadViewModel::costText(qint64 credits)
{
    // Zero credits means that what the download contains has been charged before.
    if (credits < 1)
        return Localization::localized(QStringLiteral("Already downloaded: uses no downloads"),
                                       QStringLiteral("ダウンロード済み：消費なし"));
    if (credits == 1)
        return Localization::localized(QStringLiteral("Uses 1 download"), QStringLiteral("1ダウンロードを使用"));
    return Localization::localized(QStringLiteral("Uses %1 downloads"), QStringLiteral("%1ダウンロードを使用"))
        .arg(credits);
}

QString V3DownloadViewModel::downloadFailedText()
{
    return Localization::localized(QStringLiteral("Download Failed"), QStringLiteral("ダウンロード失敗"));
}

QString V3DownloadViewModel::notRecordedText()
{
    return Localization::localized(QStringLiteral("The download could not be confirmed. Please try again."),
                                   QStringLiteral("ダウンロードを確認できませんでした。もう一度お試しください。"));
}

QString V3DownloadViewModel::successText()
{
    return Localization::localized(QStringLiteral("Download Successful"), QStringLiteral("ダウンロード完了"));
}

std::optional<QString> V3DownloadViewModel::remainingDownloadsText() const
{
    // No text while the usage is unknown or carries no figure, which differs from a known zero.
    if (!m_usage || !m_usage->downloadsRemaining)
        return std::nullopt;
    const qint64 n = *m_usage->downloadsRemaining;
    QString text;
    if (n < 1)
        text = Localization::localized(QStringLiteral("No downloads remaining"),
                                       QStringLiteral("残りダウンロードがありません"));
    else if (n == 1)
        text = Localization::localized(QStringLiteral("1 download remaining"), QStringLiteral("残り1ダウンロード"));
    else
        text = Localization::localized(QString::number(n) + QStringLiteral(" downloads remaining"),
                                       QStringLiteral("残り") + QString::number(n) + QStringLiteral("ダウンロード"));
    // `text` is already in the current language. It goes into both variants and localized() picks
    // the one that matches, so the two languages never mix.
    if (const auto date = m_usage->formattedResetDate())
        return Localization::localized(text + QStringLiteral(" · resets ") + *date,
                                       text + QStringLiteral("・") + *date + QStringLiteral("にリセット"));
    return text;
}

bool V3DownloadViewModel::remainingDownloadsLow() const
{
    // An unknown allowance does not count as low; a known 1 or 0 does.
    return m_usage && m_usage->downloadsRemaining && *m_usage->downloadsRemaining <= 1;
}

// Looks at the first sample of a track and skips tracks without samples. The first recognised name
// wins: tracks in project order, then genres in key order, with the key tried before its value.
std::optional<QString> V3DownloadViewModel::genreKey() const
{
    for (const V3Track &track : m_project.trackData.tracks) {
        if (track.samples.isEmpty())
            continue;
        const QMap<QString, QString> &genres = track.samples.first().genres;
        // QMap iterates its keys in ascending order.
        for (auto it = genres.cbegin(); it != genres.cend(); ++it) {
            if (auto key = GenreAssets::canonicalKey(it.key()))
                return key;
            if (auto key = GenreAssets::canonicalKey(it.value()))
                return key;
        }
    }
    return std::nullopt;
}

// --- allowance ---

void V3DownloadViewModel::loadUsage()
{
    m_usageTask.start([this](CancellationToken token) -> QCoro::Task<> {
        std::optional<V3VorlDownloadUsageResponse> usage;
        try {
            // The operation is copied into this frame: its closure must outlive a model that goes meanwhile.
            const auto getUsage = m_api.getVorlDownloadUsage;
            auto call = withCancellation(token, [&] { return getUsage(); });
            usage = co_await std::move(call);
        } catch (const std::exception &) {
        }
        // The catch above also swallows a cancellation, so the token is tested again before the
        // model is touched. A request that merely failed goes on and clears the usage.
        token.throwIfCancelled();
        setUsage(std::move(usage));
    });
}

// Gives the remaining count when it is known and too small: 1 left for 3 credits gives 1, while 3
// left for 3 gives none. An unknown allowance also gives none, which leaves the decision to the
// service when the charge is recorded.
std::optional<qint64> V3DownloadViewModel::insufficientRemaining(qint64 credits) const
{
    if (m_usage && m_usage->downloadsRemaining && *m_usage->downloadsRemaining < credits)
        return *m_usage->downloadsRemaining;
    return std::nullopt;
}

// Takes remaining before needed, while quotaExceededText takes needed first. Both are qint64, so
// the compiler does not notice a swap.
void V3DownloadViewModel::handleQuotaExceeded(qint64 remaining, qint64 needed)
{
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::LimitReached{AnalyticsEvent::LimitSnapshot::downloads(remaining, needed),
                                                       AnalyticsScreen::downloadSheet});
    // The remaining line stays, with the figure the refusal gave.
    V3VorlDownloadUsageResponse kept = m_usage.value_or(V3VorlDownloadUsageResponse{});
    kept.downloadsRemaining = remaining;
    setUsage(kept);
    showToast(Notice::Style::warning, quotaExceededText(needed, remaining));
}

// Returns true at once when a usage is loaded, because the download methods compare it before they
// start the task. Otherwise it fetches one. A failed request also lets the download go on, since
// without a figure nothing counts as insufficient. On false the caller just returns: either the
// sheet is already back at rest, or the task was cancelled.
QCoro::Task<bool> V3DownloadViewModel::ensureDownloadAllowed(qint64 credits, CancellationToken token)
{
    if (m_usage)
        co_return true;
    std::optional<V3VorlDownloadUsageResponse> usage;
    try {
        const auto getUsage = m_api.getVorlDownloadUsage;
        auto call = withCancellation(token, [&] { return getUsage(); });
        usage = co_await std::move(call);
    } catch (const std::exception &) {
    }
    // Cancelled by cancelDownload() or by the model's end: touch nothing.
    if (token.isCancelled())
        co_return false;
    setUsage(std::move(usage));
    if (const auto remaining = insufficientRemaining(credits)) {
        setActiveDownload(DownloadType::none());
        handleQuotaExceeded(*remaining, credits);
        co_return false;
    }
    co_return true;
}

QCoro::Task<V3DownloadViewModel::RecordResult>
V3DownloadViewModel::recordDownload(V3VorlDownloadKind kind, qint64 credits, QString idempotencyKey,
                                    std::function<void()> onRecorded, CancellationToken token)
{
    auto recording = VorlDownloadHelper::record(kind, credits, idempotencyKey, m_api, token);
    const VorlDownloadOutcome outcome = co_await std::move(recording);
    // A cancellation is reported as refused, so callers must test the token before they act on the
    // result.
    if (token.isCancelled())
        co_return RecordResult::refused;
    if (const auto *recorded = std::get_if<VorlDownloadOutcomes::Recorded>(&outcome)) {
        // The answer carries the new allowance, which updates the remaining line without another
        // request.
        setUsage(recorded->usage);
        if (onRecorded) {
            // Must run before costsChanged: the costs are computed from the charge cache when they
            // are read, so the cache has to hold the new charge by then.
            onRecorded();
            emit costsChanged(); // what it charged is free now
        }
        co_return RecordResult::delivered;
    }
    if (const auto *refused = std::get_if<VorlDownloadOutcomes::QuotaExceeded>(&outcome)) {
        handleQuotaExceeded(refused->remaining, refused->needed);
        co_return RecordResult::refused;
    }
    // Neither confirmed nor refused, so the charge may or may not have been taken. The caller
    // keeps the export instead of deleting it.
    co_return RecordResult::notRecorded;
}

QCoro::Task<std::optional<V3DownloadViewModel::RetainedExport>>
V3DownloadViewModel::exportOrReuse(DownloadType type, std::function<QCoro::Task<V3StemsExportResult>()> exporting,
                                   const char *failureLog, CancellationToken token)
{
    // A retained export returns with its first idempotency key, so a repeated charge is sent under
    // the same key as the unanswered one.
    if (auto retained = takeRetained(type))
        co_return retained;
    const FileClient files = m_fileClient;
    V3StemsExportResult result;
    try {
        auto task = withCancellation(token, exporting);
        result = co_await std::move(task);
    } catch (const std::exception &e) {
        // exportFailed changes the model and shows a message, so it is left out after a
        // cancellation, when the model may be gone.
        if (!token.isCancelled())
            exportFailed(failureLog, e);
        co_return std::nullopt;
    }
    // Every early exit from here removes the export; a cancelled model is not touched.
    if (token.isCancelled()) {
        // The cancellation came after the export had finished; this frame alone holds the URL, so
        // it has to remove the file.
        removeExport(files, result.url);
        co_return std::nullopt;
    }
    // A new export gets a key of its own, and the full stems result stays with it because runStems
    // needs the billable keys on a retry too.
    co_return RetainedExport{type, result.url, QUuid::createUuid().toString(QUuid::WithoutBraces), result};
}

// Settles the export according to the charge's outcome. True leaves the file in place for copying.
// On false the file has been dealt with: removed after a cancellation or refusal, kept in
// m_retained when the answer is unclear. `files` is passed by value so the cleanup does not depend
// on the model.
QCoro::Task<bool> V3DownloadViewModel::recordExport(RetainedExport exported, V3VorlDownloadKind kind, qint64 credits,
                                                    std::function<void()> onRecorded, FileClient files,
                                                    CancellationToken token)
{
    auto recording = recordDownload(kind, credits, exported.idempotencyKey, std::move(onRecorded), token);
    const RecordResult recorded = co_await std::move(recording);
    // Cancelled: the model may be gone; only the file is touched.
    if (token.isCancelled()) {
        removeExport(files, exported.url);
        co_return false;
    }
    if (recorded == RecordResult::notRecorded) {
        keepForRetry(std::move(exported));
        co_return false;
    }
    if (recorded == RecordResult::refused) {
        removeExport(files, exported.url);
        setActiveDownload(DownloadType::none());
        co_return false;
    }
    co_return true;
}

// --- files ---

V3DownloadChargeCache *V3DownloadViewModel::chargeCache() const
{
    // Null without a project state; callers then treat everything as not yet charged. The pointer
    // is borrowed and relies on m_projectState.
    return m_projectState ? &m_projectState->downloadChargeCache() : nullptr;
}

void V3DownloadViewModel::dropRetained()
{
    if (m_retained)
        removeExport(m_fileClient, m_retained->url);
    m_retained.reset();
}

// Hands over the retained export if kind and format match, otherwise removes it. With stems as wav
// retained, asking for stems as m4a deletes the wav export.
std::optional<V3DownloadViewModel::RetainedExport> V3DownloadViewModel::takeRetained(DownloadType type)
{
    // The project is this model's fixed copy, so the same kind and format is the same export.
    if (m_retained && m_retained->type == type)
        return std::exchange(m_retained, std::nullopt);
    dropRetained();
    return std::nullopt;
}

void V3DownloadViewModel::keepForRetry(RetainedExport retained)
{
    qCCritical(lcV3Download) << "Download not recorded; kept for a retry";
    // The assignment would not remove an older export's file. There is none at this point, because
    // exportOrReuse went through takeRetained, which leaves the member empty.
    m_retained = std::move(retained);
    setActiveDownload(DownloadType::none());
    showToast(Notice::Style::error, notRecordedText());
}

// The reason goes to the log, prefixed with `what`; the user sees the general failure text.
void V3DownloadViewModel::exportFailed(const char *what, const std::exception &error)
{
    setActiveDownload(DownloadType::none());
    qCCritical(lcV3Download).noquote() << what << error.what();
    showToast(Notice::Style::error, downloadFailedText());
}

// --- downloads ---

void V3DownloadViewModel::downloadFullMix(const QString &format)
{
    if (const auto f = formatNamed(format))
        downloadFullMix(*f);
}

void V3DownloadViewModel::downloadStems(const QString &format)
{
    if (const auto f = formatNamed(format))
        downloadStems(*f);
}

// All or nothing: 0 when the cache's fingerprint equals this project's sample keys, otherwise the
// fixed full-mix price. Without a cache it is the full price.
qint64 V3DownloadViewModel::fullMixCost() const
{
    const V3DownloadChargeCache *cache = chargeCache();
    const bool alreadyCharged =
        cache && cache->isFullMixFingerprintEqual(V3DownloadChargeKeys::compositionSampleKeys(m_project));
    return alreadyCharged ? 0 : fullMixCredits;
}

// The price shown before the export: the project's keys minus those already charged for stems.
// With keys {a, b, c} and {a} charged it is 2. Without a cache or without keys it is the used
// sample count. runStems counts again from the keys the export itself reports.
qint64 V3DownloadViewModel::stemsCost() const
{
    const V3DownloadChargeKeySet keys = V3DownloadChargeKeys::compositionKeys(m_project);
    const V3DownloadChargeCache *cache = chargeCache();
    if (cache && !keys.isEmpty())
        return qint64((keys - cache->chargedKeys(V3VorlDownloadKind::stems)).size());
    return VorlDownloadCredits::usedSampleCount(m_project);
}

void V3DownloadViewModel::downloadFullMix(AudioExportFormat format)
{
    // The busy guard: a second request is dropped, not queued.
    if (!m_activeDownload.isNone())
        return;
    V3DownloadChargeKeySet keys = V3DownloadChargeKeys::compositionSampleKeys(m_project);
    const V3DownloadChargeCache *cache = chargeCache();
    // Decided once at the start; the allowance checks, the charge and the analytics event all use
    // this value, so they cannot disagree.
    const bool alreadyCharged = cache && cache->isFullMixFingerprintEqual(keys);
    // A mix that was charged before skips the allowance check, so it can be downloaded again with
    // nothing left.
    if (!alreadyCharged) {
        if (const auto remaining = insufficientRemaining(fullMixCredits)) {
            handleQuotaExceeded(*remaining, fullMixCredits);
            return;
        }
    }
    setActiveDownload(DownloadType::fullMix(format));
    m_downloadTask.start([this, format, alreadyCharged, keys = std::move(keys)](CancellationToken token) {
        return runFullMix(format, alreadyCharged, keys, token);
    });
}

QCoro::Task<> V3DownloadViewModel::runFullMix(AudioExportFormat format, bool alreadyCharged,
                                              V3DownloadChargeKeySet keys, CancellationToken token)
{
    const DownloadType type = DownloadType::fullMix(format);
    if (!alreadyCharged && !co_await ensureDownloadAllowed(fullMixCredits, token))
        co_return;

    // Copied before any await: a cancelled task must not read the model after it.
    const FileClient files = m_fileClient;
    auto exporting = exportOrReuse(
        type,
        [exportFullMix = m_exporter.exportFullMix, project = m_project, format]() -> QCoro::Task<V3StemsExportResult> {
            const QUrl url = co_await exportFullMix(project, false, format);
            // The full mix has a fixed price, so it reports no samples and no keys; the wrapper
            // merely gives both kinds of export the same result type.
            co_return V3StemsExportResult{url, 0, {}};
        },
        "Full mix download failed:", token);
    const std::optional<RetainedExport> exported = co_await std::move(exporting);
    if (!exported)
        co_return;
    // Left empty for a mix already charged, which makes finishDownload go straight from the dialog
    // to the copy.
    Charge charge;
    if (!alreadyCharged)
        charge = [this, exported = *exported, keys, files, token](QUrl file) -> QCoro::Task<bool> {
            RetainedExport offered = exported;
            // finishDownload may have renamed the file since the export. The copy that could be
            // retained has to carry the current path, or a later retry or removal would look for
            // the old one.
            offered.url = offered.stems.url = file;
            V3DownloadChargeCache *cache = chargeCache();
            auto recording = recordExport(
                offered, V3VorlDownloadKind::fullMix, fullMixCredits,
                [cache, keys] {
                    if (cache)
                        cache->setFullMixFingerprint(keys);
                },
                files, token);
            co_return co_await std::move(recording);
        };
    auto finishing = finishDownload(
        exported->url, std::move(charge),
        [this, format, alreadyCharged] {
            // Called after the charge and the copy, so the remaining figure is the one the
            // recording returned. A repeated mix reports 0 credits used and its full price as
            // deduplicated.
            return AnalyticsEvent::SongEditorExport{AnalyticsEvent::ExportType::unmasteredMix,
                                                    analyticsFormat(format),
                                                    alreadyCharged ? 0 : fullMixCredits,
                                                    alreadyCharged ? fullMixCredits : 0,
                                                    m_usage ? m_usage->downloadsRemaining : std::nullopt,
                                                    m_project.analyticsTrackCount()};
        },
        token);
    co_await std::move(finishing);
}

void V3DownloadViewModel::downloadStems(AudioExportFormat format)
{
    if (!m_activeDownload.isNone())
        return;
    const qint64 credits = stemsCost();
    // Zero credits means all keys were charged before, so an empty allowance must not block the
    // download.
    if (credits >= 1) {
        if (const auto remaining = insufficientRemaining(credits)) {
            handleQuotaExceeded(*remaining, credits);
            return;
        }
    }
    setActiveDownload(DownloadType::stems(format));
    m_downloadTask.start([this, format, credits](CancellationToken token) { return runStems(format, credits, token); });
}

QCoro::Task<> V3DownloadViewModel::runStems(AudioExportFormat format, qint64 credits, CancellationToken token)
{
    const DownloadType type = DownloadType::stems(format);
    if (credits >= 1 && !co_await ensureDownloadAllowed(credits, token))
        co_return;

    const FileClient files = m_fileClient;
    auto exporting = exportOrReuse(
        type,
        [exportStems = m_exporter.exportStems, project = m_project, format] { return exportStems(project, format); },
        "Stems download failed:", token);
    const std::optional<RetainedExport> exported = co_await std::move(exporting);
    if (!exported)
        co_return;
    const V3StemsExportResult result = exported->stems;

    // What this export charges: the billable keys not charged before, or, for an export that
    // names none, its sample count.
    V3DownloadChargeCache *cache = chargeCache();
    qint64 creditsUsed = 0;
    qint64 deduplicated = 0;
    std::function<void()> onRecorded;
    // Without keys there is nothing to compare or remember: the sample count is charged and
    // onRecorded stays empty, so the cache is unchanged.
    if (result.billableKeys.isEmpty()) {
        creditsUsed = result.billableSamples;
    } else {
        const V3DownloadChargeKeySet charged =
            cache ? cache->chargedKeys(V3VorlDownloadKind::stems) : V3DownloadChargeKeySet();
        // Billable {a, b, c} with {b} charged leaves {a, c}: 2 credits used and 1 deduplicated.
        const V3DownloadChargeKeySet fresh = result.billableKeys - charged;
        creditsUsed = qint64(fresh.size());
        deduplicated = qint64(result.billableKeys.size()) - creditsUsed;
        // Runs once the service has confirmed the charge, so a refused or unanswered one does not
        // mark its keys as paid.
        onRecorded = [cache, fresh] {
            if (cache)
                cache->recordCharge(fresh, V3VorlDownloadKind::stems);
        };
    }
    Charge charge;
    // Everything charged before: no service call.
    if (result.billableKeys.isEmpty() || creditsUsed > 0)
        charge = [this, exported = *exported, creditsUsed, onRecorded, files, token](QUrl file) -> QCoro::Task<bool> {
            RetainedExport offered = exported;
            offered.url = offered.stems.url = file;
            auto recording = recordExport(offered, V3VorlDownloadKind::stems, creditsUsed, onRecorded, files, token);
            co_return co_await std::move(recording);
        };
    auto finishing = finishDownload(
        result.url, std::move(charge),
        [this, format, creditsUsed, deduplicated] {
            return AnalyticsEvent::SongEditorExport{AnalyticsEvent::ExportType::stems,
                                                    analyticsFormat(format),
                                                    creditsUsed,
                                                    deduplicated,
                                                    m_usage ? m_usage->downloadsRemaining : std::nullopt,
                                                    m_project.analyticsTrackCount()};
        },
        token);
    co_await std::move(finishing);
}

QString V3DownloadViewModel::offeredFileName(const QString &exportedName)
{
    // The exporter keeps dots of the project's name; runs of them and leading ones go, so the
    // save panel never proposes ".." or a hidden file.
    static const QRegularExpression dotRuns(QStringLiteral("\\.{2,}"));
    static const QRegularExpression leadingDots(QStringLiteral("^\\.+"));
    // "..my..song.wav" becomes ".my.song.wav" and then "my.song.wav". The runs are collapsed
    // first, the leading dot goes second.
    QString name = exportedName;
    name.replace(dotRuns, QStringLiteral("."));
    name.remove(leadingDots);
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(QStringLiteral("untitled"));
    return name;
}

QUrl V3DownloadViewModel::renamedForOffer(const QUrl &file) const
{
    const QFileInfo info(file.toLocalFile());
    const QString name = offeredFileName(info.fileName());
    if (name == info.fileName())
        return file;
    // The new name stays in the same folder, so removing the export later still clears the folder
    // made for it.
    const QUrl renamed = QUrl::fromLocalFile(info.dir().filePath(name));
    try {
        m_fileClient.moveItem(file, renamed, false);
        return renamed;
    } catch (const std::exception &e) {
        qCCritical(lcV3Download) << "Failed to name the export:" << e.what();
        // A failed rename does not stop the download; it goes on under the exported name.
        return file;
    }
}

QCoro::Task<std::optional<QUrl>> V3DownloadViewModel::chooseInWindow(QString proposedName)
{
    // Without a window the reason is shown here, because the caller gets the same empty result as
    // for a dismissed dialog and ends the download without a charge.
    if (!SavePanel::shared().hasHost()) {
        showToast(Notice::Style::error, *SavePanel::noDialogResult().failure);
        co_return std::nullopt;
    }
    auto choosing = SavePanel::choose(std::move(proposedName));
    co_return co_await std::move(choosing);
}

QCoro::Task<> V3DownloadViewModel::finishDownload(QUrl file, Charge charge, std::function<AnalyticsEvent()> event,
                                                  CancellationToken token)
{
    // Renamed before `finish` copies the URL and before the charge step receives it, so both act
    // on the path the file really has.
    file = renamedForOffer(file);
    setDownloadedFileURL(file);
    // Clears the place of the previous download, so a failed or dismissed one does not show an old
    // location.
    setSavedFileURL({});

    const FileClient files = m_fileClient;
    // Leaves the sheet at rest: the export removed, nothing offered.
    const auto finish = [this, files, file](bool touchModel) {
        removeExport(files, file);
        if (!touchModel)
            return;
        setDownloadedFileURL(std::nullopt);
        setActiveDownload(DownloadType::none());
    };
    try {
        // A cancellation during the pause arrives as an exception, unlike in the later steps,
        // which test the token.
        co_await cancellableSleep(savePanelDelay, token);
    } catch (const CancelledError &) {
        finish(false);
        co_return;
    }
    // The sheet stays busy while the dialog is open, so no other download can take this file.
    const Chooser choose = m_chooser;
    auto choosing = choose(QFileInfo(file.toLocalFile()).fileName());
    const std::optional<QUrl> chosen = co_await std::move(choosing);
    if (token.isCancelled()) {
        finish(false);
        co_return;
    }
    // A target that is not a local file ends the download in the same way as a dismissed dialog.
    if (!chosen || !chosen->isLocalFile()) {
        // Cancelled in the dialog: nothing is charged.
        finish(true);
        co_return;
    }
    // A place that cannot take the file is said before anything is charged.
    if (const auto refused = SavePanel::unwritable(file, *chosen)) {
        showToast(Notice::Style::error, *refused->failure);
        finish(true);
        co_return;
    }
    // An empty charge means everything was paid for before, so nothing is recorded.
    if (charge) {
        auto charging = charge(file);
        const bool delivered = co_await std::move(charging);
        if (token.isCancelled())
            co_return; // the charge step has removed the file
        if (!delivered) {
            // Refused (removed) or not answered (kept for a retry): nothing is offered now.
            setDownloadedFileURL(std::nullopt);
            setActiveDownload(DownloadType::none());
            co_return;
        }
    }
    // The charge is settled by now. If the copy fails there is no success message or analytics
    // event, but the charge stands, and keys noted in the charge cache stay paid.
    auto copying = SavePanel::copyTo(file, *chosen);
    const SavePanel::Result result = co_await std::move(copying);
    if (token.isCancelled()) {
        finish(false);
        co_return;
    }
    if (result.savedTo) {
        if (m_analytics.track)
            m_analytics.track(event());
        showToast(Notice::Style::success, successText());
    }
    // A failure with its reason; a replaced file said so.
    if (const auto notice = SavePanel::noticeFor(result))
        Dependencies::current().get<NotificationClient>().show(*notice);
    // An empty URL when nothing was saved.
    setSavedFileURL(result.savedTo.value_or(QUrl()));
    // Removes the temporary export; the copy at the chosen place is the user's and stays.
    finish(true);
}

void V3DownloadViewModel::cancelDownload()
{
    m_usageTask.cancel();
    if (!m_activeDownload.isNone()) {
        // The cancelled task leaves the model alone, so the sheet's state has to be reset here.
        // The guard above skips this when nothing is running.
        m_downloadTask.cancel();
        setActiveDownload(DownloadType::none());
    }
    setDownloadedFileURL(std::nullopt);
    // The idempotency key goes with the file, so the next download exports anew and is recorded
    // under a new key.
    dropRetained();
}
