/*
 * Downloads audio over HTTP into a size-limited cache folder and hands out local file URLs. The
 * list methods gather address strings for fetchAudioFiles, which starts one fetchAudioFile for
 * each valid one; that returns a cached file that passes the check, or waits in waitFor for a
 * download run by runDownload. Callers asking for the same address share one AudioDownload. The
 * index, its byte total, the downloads in flight and the check results are keyed by or follow the
 * cache file name, and are changed without locks on one thread; the file check alone runs on the
 * thread pool.
 */
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"

#include "Core/AudioFetcher/AudioDownload.h"
#include "Core/Logging/Logging.h"
#include "Core/Music/BPMResolutionHelper.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <vector>

Q_LOGGING_CATEGORY(lcAudioFetcher, "com.melvaron.core.audio-fetcher")

namespace {

using Kind = TrackAudioFileFetcher::FetcherError::Kind;

// Main thread: set once at start, read when a check begins.
TrackAudioFileFetcher::FileCheck &fileCheck()
{
    static TrackAudioFileFetcher::FileCheck check;
    return check;
}

// Sample URLs may be signed: the log never shows a query, a fragment or credentials.
QString forLog(const QString &urlString)
{
    return Logging::redacted(QUrl(urlString));
}

// An error text with the address (in any of its spellings) shown as forLog shows it.
QString forLog(QString text, const QString &urlString)
{
    const QUrl url(urlString);
    const QString safe = Logging::redacted(url);
    // A FetcherError's text holds the fully encoded address, which can differ from the caller's
    // string, for instance by percent codes in place of a non-ASCII letter. Replacing one spelling
    // alone could leave a signed query in the log.
    for (const QString &spelling : {urlString, url.toString(QUrl::FullyEncoded), url.toString()})
        text.replace(spelling, safe);
    return text;
}

bool isCacheFileName(const QString &name)
{
    // Matches the names cacheFilePath makes: 32 hash bytes as 64 hex digits, then an optional
    // short extension. Other files in the folder are neither counted nor evicted, so a change to
    // the naming must be made in both places.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}(\\.[A-Za-z0-9]{1,5})?$"));
    return pattern.match(name).hasMatch();
}

void appendSamplePaths(QStringList &list, const V3Sample &sample)
{
    // Empty entries are dropped here, so they do not show up later as failed addresses. Duplicates
    // stay in the list and end up sharing one download or one cached file.
    for (const QString &path : sample.paths) {
        if (!path.isEmpty())
            list.append(path);
    }
    if (sample.outroPath && !sample.outroPath->isEmpty())
        list.append(*sample.outroPath);
}

} // namespace

TrackAudioFileFetcher::FetcherError::FetcherError(Kind kind, QUrl url, QString reason)
    : std::runtime_error(std::string())
    , m_kind(kind)
    , m_url(std::move(url))
    , m_reason(std::move(reason))
{
    // The base class is constructed before the members that the text is made from, so it starts
    // empty and is replaced once kind, address and reason are in place.
    static_cast<std::runtime_error &>(*this) = std::runtime_error(localizedDescription().toStdString());
}

QString TrackAudioFileFetcher::FetcherError::localizedDescription() const
{
    return describe(m_url.toString(QUrl::FullyEncoded));
}

QString TrackAudioFileFetcher::FetcherError::userText() const
{
    // Leaves out the query and the user info, which may carry a signature or a password.
    // localizedDescription keeps both, so its text has to go through forLog before it is logged
    // with an address.
    return describe(m_url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveUserInfo));
}

QString TrackAudioFileFetcher::FetcherError::describe(const QString &url) const
{
    switch (m_kind) {
    case Kind::failedToCreateStorage: return QStringLiteral("Failed to create storage: ") + m_reason;
    case Kind::failedToDownload: return QStringLiteral("Failed to download ") + url + QStringLiteral(": ") + m_reason;
    case Kind::failedToSaveToCache:
        return QStringLiteral("Failed to save ") + url + QStringLiteral(" to cache: ") + m_reason;
    case Kind::failedToGetCachePath: return QStringLiteral("Failed to get cache path: ") + url;
    }
    return m_reason;
}

TrackAudioFileFetcher::TrackAudioFileFetcher(QString folder, qint64 sizeLimit, AudioTransferLimits limits,
                                             QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_sizeLimit(sizeLimit)
    , m_limits(limits)
    , m_network(new QNetworkAccessManager(this))
{
    // Redirects are followed, but not from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    try {
        ensureStorage();
    } catch (const FetcherError &e) {
        // Not fatal: every fetch reports it until the folder becomes usable.
        qCCritical(lcAudioFetcher).noquote() << e.localizedDescription();
    }
}

TrackAudioFileFetcher::~TrackAudioFileFetcher()
{
    for (const auto &download : std::as_const(m_inFlight)) {
        if (download->reply)
            download->reply->abort();
    }
}

TrackAudioFileFetcher &TrackAudioFileFetcher::shared()
{
    static TrackAudioFileFetcher *instance = new TrackAudioFileFetcher(); // lives for the process
    return *instance;
}

void TrackAudioFileFetcher::setFileCheck(FileCheck check)
{
    fileCheck() = std::move(check);
}

QString TrackAudioFileFetcher::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/Melvaron.AudioCache");
}

void TrackAudioFileFetcher::ensureStorage()
{
    const QFileInfo info(m_folder);
    if (info.isDir() && info.isWritable())
        return;
    // The second test catches a folder that exists but cannot be written, for which mkpath still
    // succeeds. Each fetch comes through here, so a folder deleted while the program runs is made
    // again.
    if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isWritable())
        throw FetcherError(Kind::failedToCreateStorage, QUrl(), QStringLiteral("cannot use the folder ") + m_folder);
}

QString TrackAudioFileFetcher::cacheFilePath(const QUrl &url) const
{
    // The whole address is hashed, query included: two addresses that differ only in their query
    // are two cache files.
    const QByteArray key = url.toString(QUrl::FullyEncoded).toUtf8();
    QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    // The extension helps decoders; only a short alphanumeric one is kept.
    static const QRegularExpression extension(QStringLiteral("^[A-Za-z0-9]{1,5}$"));
    // Taken from the path alone, so a query does not end up in the extension: /a/kick.WAV?v=2
    // gives wav.
    const QString suffix = QFileInfo(url.path()).suffix();
    if (extension.match(suffix).hasMatch())
        name += QLatin1Char('.') + suffix.toLower();
    return m_folder + QLatin1Char('/') + name;
}

void TrackAudioFileFetcher::loadIndex()
{
    // The folder is scanned once. After that touch, evict and evictBeyondLimit keep the entries
    // and m_indexBytes in step, and each of them calls this first because the index does not exist
    // until then.
    if (m_index)
        return;
    m_index.emplace();
    m_indexBytes = 0;
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files) {
        if (!isCacheFileName(file.fileName()))
            continue;
        // The modification time serves as the time of last use, which touch writes to the file for
        // this purpose.
        m_index->insert(file.fileName(), {file.size(), file.lastModified().toMSecsSinceEpoch()});
        m_indexBytes += file.size();
    }
}

qint64 TrackAudioFileFetcher::cachedBytes()
{
    loadIndex();
    return m_indexBytes;
}

void TrackAudioFileFetcher::touch(const QString &path)
{
    loadIndex();
    const QFileInfo info(path);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The modification time carries recency across runs.
    QFile file(path);
    // The file must be open for its time to be set, and ReadWrite opens it without truncating, as
    // WriteOnly would. If it cannot be opened, the use is still recorded in the index for this
    // run.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(now, QFileDevice::FileModificationTime);
    auto it = m_index->find(info.fileName());
    if (it == m_index->end()) {
        m_index->insert(info.fileName(), {info.size(), now.toMSecsSinceEpoch()});
        m_indexBytes += info.size();
    } else {
        // Adds the difference, since the old size is already in the total: a file that grew from 4
        // MB to 5 MB adds 1 MB.
        m_indexBytes += info.size() - it->size;
        *it = {info.size(), now.toMSecsSinceEpoch()};
    }
}

void TrackAudioFileFetcher::evictBeyondLimit(const QString &keep)
{
    loadIndex();
    // Removes the least recently used file until the total fits; a total equal to the limit is
    // allowed. With a limit of 100 and files of 60, 30 and 40, oldest first, removing the 60
    // leaves 70 and ends the loop. The last remaining file stays even if it alone is over the
    // limit.
    while (m_indexBytes > m_sizeLimit && m_index->size() > 1) {
        auto oldest = m_index->end();
        for (auto it = m_index->begin(); it != m_index->end(); ++it) {
            // The file just fetched is about to be handed to its callers, and a name in flight may
            // be in the middle of being replaced or checked, so neither may be chosen.
            if (it.key() != keep && !m_inFlight.contains(it.key())
                && (oldest == m_index->end() || it->lastUsed < oldest->lastUsed))
                oldest = it;
        }
        // What remains is spared by the test above, so the cache stays over its limit until a
        // later call.
        if (oldest == m_index->end())
            return;
        QFile::remove(m_folder + QLatin1Char('/') + oldest.key());
        m_indexBytes -= oldest->size;
        m_index->erase(oldest);
    }
}

void TrackAudioFileFetcher::evict(const QString &name)
{
    loadIndex();
    QFile::remove(m_folder + QLatin1Char('/') + name);
    if (auto it = m_index->find(name); it != m_index->end()) {
        m_indexBytes -= it->size;
        m_index->erase(it);
    }
    // The remembered check result belongs to the removed file and goes with it.
    m_checked.remove(name);
}

QCoro::Task<bool> TrackAudioFileFetcher::passesCheck(QString path)
{
    // Copied once, so the pool thread works on its own copy and a later setFileCheck does not
    // affect a check under way. With no check set, any file passes.
    const FileCheck check = fileCheck();
    if (!check)
        co_return true;
    const QString name = QFileInfo(path).fileName();
    // Size and modification time identify the content that was checked. A remembered pass counts
    // while both still match; any change leads to a new check.
    const auto now = [&path] {
        const QFileInfo info(path);
        return Checked{info.size(), info.lastModified()};
    };
    if (auto it = m_checked.constFind(name); it != m_checked.constEnd() && *it == now())
        co_return true;
    // The fetcher can be destroyed while the check runs, and this pointer then reads null. Members
    // must not be used after the co_await without testing it.
    QPointer<TrackAudioFileFetcher> self(this);
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    QFuture<bool> checking = QtConcurrent::run([check, path] { return check(path); });
    const bool passed = co_await checking;
    // Only a pass is remembered, so a file that failed is checked again the next time it is asked
    // for.
    if (passed && self)
        m_checked.insert(name, now());
    co_return passed;
}

QCoro::Task<QUrl> TrackAudioFileFetcher::fetchAudioFile(QUrl url, CancellationToken token)
{
    token.throwIfCancelled();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        || url.host().isEmpty())
        throw FetcherError(Kind::failedToDownload, url, QStringLiteral("Only http and https addresses are fetched"));
    ensureStorage();

    const QString path = cacheFilePath(url);
    const QString name = QFileInfo(path).fileName();
    // A missing file has size 0, so missing and empty files both count as not cached. A name in
    // flight is excluded because runDownload puts the file in place before checking it: such a
    // caller has to wait for the outcome.
    if (QFileInfo(path).size() > 0 && !m_inFlight.contains(name)) {
        QPointer<TrackAudioFileFetcher> self(this);
        const bool passed = co_await passesCheck(path);
        // Tested before any member is used, as the fetcher may have gone during the check.
        if (!self)
            throw FetcherError(Kind::failedToGetCachePath, url, QString());
        token.throwIfCancelled();
        if (passed) {
            touch(path);
            // touch has just changed the modification time, so the remembered stamp no longer
            // matches. Without this line the next request would decode the file again.
            m_checked.insert(name, {QFileInfo(path).size(), QFileInfo(path).lastModified()});
            co_return QUrl::fromLocalFile(path);
        }
        // Damaged from outside (disk, another program): fetched once more.
        qCWarning(lcAudioFetcher, "Cached file does not decode, fetching it again: %s",
                  qUtf8Printable(forLog(url.toString())));
        // During the check another caller may have found the same damage and begun a download. The
        // file at this path could then be its new copy, so it is left alone and the download is
        // joined below.
        if (!m_inFlight.contains(name))
            evict(name);
    }

    std::shared_ptr<AudioDownload> download = m_inFlight.value(name);
    if (!download) {
        download = std::make_shared<AudioDownload>();
        // Entered before runDownload is called, because a coroutine task runs at once up to its
        // first suspension and may even finish there, for example when the file cannot be opened.
        // It then removes its own entry; inserting afterwards would leave a finished download in
        // the map for good.
        m_inFlight.insert(name, download);
        runDownload(download, url);
    }
    co_return co_await waitFor(download, token);
}

QCoro::Task<QUrl> TrackAudioFileFetcher::waitFor(std::shared_ptr<AudioDownload> download, CancellationToken token)
{
    if (!download->done) {
        ++download->waiters;
        AudioDownloadWaiter waiter;
        // One wake signal serves both the end of the download and cancellation. Both are queued,
        // so a wake sent before the co_await below has connected is still delivered from the event
        // loop.
        connect(download.get(), &AudioDownload::finished, &waiter, &AudioDownloadWaiter::wake, Qt::QueuedConnection);
        auto registration = token.onCancel(
            [&waiter] { QMetaObject::invokeMethod(&waiter, &AudioDownloadWaiter::wake, Qt::QueuedConnection); });
        co_await qCoro(&waiter, &AudioDownloadWaiter::wake);
        // The callback refers to the waiter in this frame, so the registration is given up as soon
        // as the wait is over.
        registration.reset();
        --download->waiters;
        // Not done means the wake came from cancellation. If the download ended as well by now,
        // its result is used and the cancellation is ignored.
        if (!download->done) {
            // The last caller gone ends the transfer.
            if (download->waiters == 0 && download->reply)
                download->reply->abort();
            throw CancelledError();
        }
    }
    // The stored exception is thrown again for each waiter, so all callers of a shared download
    // see the same failure.
    if (download->error)
        std::rethrow_exception(download->error);
    // A copy: a returned lvalue would be moved from, emptying it for the other waiters.
    co_return QUrl(*download->file);
}

QCoro::Task<> TrackAudioFileFetcher::runDownload(std::shared_ptr<AudioDownload> download, QUrl url)
{
    // Nobody awaits this coroutine, so no exception may leave it: failures are stored in the
    // download, and finish is reached on both outcomes. It can also outlive the fetcher, hence the
    // tests of self after each co_await that is followed by use of members.
    QPointer<TrackAudioFileFetcher> self(this);
    const QString path = cacheFilePath(url);
    const QString name = QFileInfo(path).fileName();
    try {
        // The body goes to a temporary file that takes the final name in commit, so a partial
        // transfer is never found under the cache path.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw FetcherError(Kind::failedToSaveToCache, url, file.errorString());

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Asked for by Qt, a gzip answer is decompressed without its length, and a cut stream passes for whole.
        request.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply *reply = m_network->get(request);
        // Published so that waitFor can abort the transfer when its last caller leaves, and the
        // destructor when the fetcher goes.
        download->reply = reply;
        // Copied because the handlers and the timer read the limits while the transfer runs, when
        // the fetcher may no longer exist.
        const AudioTransferLimits limits = m_limits;
        bool writeFailed = false;
        QString limitBroken; // why the transfer was ended early
        qint64 received = 0;
        qint64 receivedAtLastCheck = 0;
        // Queued: an abort emits finished at once, which would resume this coroutine
        // inside the reply's own signal handler.
        auto stop = [reply, &limitBroken](const QString &why) {
            // The first reason is kept; later calls neither replace it nor queue another abort.
            if (!limitBroken.isEmpty())
                return;
            limitBroken = why;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        const QString tooLarge = QStringLiteral("Body larger than the limit of %1 bytes").arg(limits.maxFileBytes);
        // Streamed to the temporary file: a large body never sits in memory whole.
        auto keep = [&](const QByteArray &chunk) {
            received += chunk.size();
            if (!limitBroken.isEmpty())
                return;
            // A body of exactly the limit passes. Once a reason is set, further chunks are counted
            // but not written.
            if (received > limits.maxFileBytes)
                stop(tooLarge);
            else if (file.write(chunk) != chunk.size())
                writeFailed = true;
        };
        connect(reply, &QNetworkReply::readyRead, reply, [reply, &keep] { keep(reply->readAll()); });
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, &limits, &stop, &tooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // An announced length over the limit ends the transfer before its body is taken.
            // Without the header the running count in keep is what enforces the limit.
            if (length.isValid() && length.toLongLong() > limits.maxFileBytes)
                stop(tooLarge);
        });
        // The handlers above hold this frame's locals, and the reply outlives the frame until its
        // deferred delete: a signal already queued by the network thread would reach them freed.
        const auto unhook = qScopeGuard([watched = QPointer<QNetworkReply>(reply)] {
            // The reply may be gone already: its deferred delete can run while the file check
            // below is awaited.
            if (watched)
                QObject::disconnect(watched, nullptr, watched, nullptr);
        });
        QTimer stallCheck;
        stallCheck.setInterval(limits.stallTimeout);
        connect(&stallCheck, &QTimer::timeout, reply, [&] {
            // Compares the bytes of one interval, not the total, so a long but steady transfer
            // goes on. With a minimum of 1000, a count that moves from 5000 to 5600 between two
            // ticks ends it.
            if (received - receivedAtLastCheck < limits.stallMinimumBytes)
                stop(QStringLiteral("Fewer than %1 bytes arrived in %2 ms")
                         .arg(limits.stallMinimumBytes)
                         .arg(limits.stallTimeout.count()));
            receivedAtLastCheck = received;
        });
        stallCheck.start();
        co_await qCoro(reply).waitForFinished();
        stallCheck.stop();
        // The deletion waits for the event loop, so the reply can still be read below. Its last
        // use must stay ahead of the next co_await.
        reply->deleteLater();
        // Takes in bytes that no readyRead has delivered. It comes before the test of limitBroken
        // because this remainder can itself exceed the limit.
        if (reply->bytesAvailable() > 0)
            keep(reply->readAll());
        QObject::disconnect(reply, nullptr, reply, nullptr);
        // Tested before the reply's own error: the abort sets one too, and its general text would
        // hide the real reason.
        if (!limitBroken.isEmpty()) {
            file.cancelWriting();
            throw FetcherError(Kind::failedToDownload, url, limitBroken);
        }

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status no HTTP answer arrived, as when the host cannot be reached.
        if (!status.isValid()) {
            file.cancelWriting();
            throw FetcherError(Kind::failedToDownload, url,
                               reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                        : QStringLiteral("Not an HTTP response"));
        }
        const int code = status.toInt();
        // Comes ahead of the error test because Qt also reports an error for codes such as 404,
        // and the number tells more than its text.
        if (code < 200 || code > 299) {
            file.cancelWriting();
            throw FetcherError(Kind::failedToDownload, url,
                               QStringLiteral("HTTP Status Code: ") + QString::number(code));
        }
        // Covers a good status followed by a broken transfer, such as a connection lost halfway
        // through the body.
        if (reply->error() != QNetworkReply::NoError) {
            file.cancelWriting();
            throw FetcherError(Kind::failedToDownload, url, reply->errorString());
        }
        // An empty file would be treated as not cached by fetchAudioFile, so it is refused here
        // and not stored.
        if (file.pos() == 0) {
            file.cancelWriting();
            throw FetcherError(Kind::failedToDownload, url, QStringLiteral("Empty response body"));
        }
        // After a failed write commit is not called, and the temporary file is discarded when the
        // QSaveFile goes out of scope.
        if (writeFailed || !file.commit())
            throw FetcherError(Kind::failedToSaveToCache, url, file.errorString());
        if (!self)
            throw FetcherError(Kind::failedToGetCachePath, url, QString());
        // The check needs the file under its final path. The entry in m_inFlight keeps other
        // callers from taking it until the result is known.
        const bool decodes = co_await passesCheck(path);
        if (!self)
            throw FetcherError(Kind::failedToGetCachePath, url, QString());
        if (!decodes) {
            QFile::remove(path);
            throw FetcherError(Kind::failedToDownload, url,
                               QStringLiteral("The file received is not audio that decodes"));
        }
        // The file enters the index only after it has passed. The stamp is taken after touch,
        // which changes the modification time, and eviction comes last so that the new size counts
        // towards the limit.
        touch(path);
        m_checked.insert(name, {QFileInfo(path).size(), QFileInfo(path).lastModified()});
        evictBeyondLimit(name);
        download->file = QUrl::fromLocalFile(path);
    } catch (...) {
        download->error = std::current_exception();
    }
    // Removed before the waiters are woken, so a caller that retries after a failure starts a new
    // download and does not join this one.
    if (self)
        m_inFlight.remove(name);
    // Also runs when the fetcher is gone, as the waiters are connected to the download itself and
    // would otherwise wait forever.
    download->finish();
}

QCoro::Task<QMap<QString, QUrl>> TrackAudioFileFetcher::fetchAudioFiles(QStringList urlStrings, CancellationToken token)
{
    std::vector<std::pair<QString, QCoro::Task<QUrl>>> children;
    QStringList failures;
    for (const QString &string : urlStrings) {
        // Strict parsing refuses a malformed address where the default mode would try to correct
        // it.
        const QUrl url(string, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            qCCritical(lcAudioFetcher, "Invalid URL string: %s", qUtf8Printable(forLog(string)));
            failures.append(string);
            continue;
        }
        // The task starts running here, so the transfers overlap; the loop below merely collects
        // them in order. An exception stays in the task until it is awaited.
        children.emplace_back(string, fetchAudioFile(url, token));
    }
    QMap<QString, QUrl> result;
    for (auto &[string, child] : children) {
        // Caught for each file on its own, so one failure does not lose the others. The result
        // then lacks that address, and callers learn of the failure by its absence.
        try {
            const QUrl file = co_await child;
            // Keyed by the string exactly as it was passed in, so duplicates in the list become
            // one entry.
            result.insert(string, file);
        } catch (const std::exception &e) { // a FetcherError's what() is its localizedDescription()
            qCCritical(lcAudioFetcher, "Failed to fetch %s: %s", qUtf8Printable(forLog(string)),
                       qUtf8Printable(forLog(QString::fromUtf8(e.what()), string)));
            failures.append(string);
        }
    }
    qCInfo(lcAudioFetcher, "Successfully fetched %lld out of %lld files",
           static_cast<long long>(urlStrings.size() - failures.size()), static_cast<long long>(urlStrings.size()));
    if (!failures.isEmpty()) {
        QStringList shown;
        // Five addresses at most are listed, while the count gives the full number of failures.
        for (const QString &f : failures.mid(0, 5))
            shown.append(forLog(f));
        qCCritical(lcAudioFetcher, "Failed URLs (%lld): %s", static_cast<long long>(failures.size()),
                   qUtf8Printable(shown.join(QStringLiteral(", "))));
    }
    co_return result;
}

QCoro::Task<QMap<QString, QUrl>> TrackAudioFileFetcher::refetchAudioFiles(QStringList urlStrings,
                                                                          CancellationToken token)
{
    for (const QString &string : std::as_const(urlStrings)) {
        const QUrl url(string, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue; // refused and logged by the fetch below
        const QString name = QFileInfo(cacheFilePath(url)).fileName();
        // A fresh copy is already on its way, and the fetch below joins it.
        if (m_inFlight.contains(name))
            continue;
        qCWarning(lcAudioFetcher, "Cached file does not decode where it is used, fetching it again: %s",
                  qUtf8Printable(forLog(string)));
        // Clearing the file first makes the fetch below miss the cache; with it in place, a file
        // that passes the check would be returned again.
        evict(name);
    }
    co_return co_await fetchAudioFiles(std::move(urlStrings), std::move(token));
}

QCoro::Task<QMap<QString, QUrl>> TrackAudioFileFetcher::fetchAudioFiles(V3Project project, CancellationToken token)
{
    qCInfo(lcAudioFetcher, "Starting audio file fetch for project: %s", qUtf8Printable(project.name));
    QStringList strings;
    // Takes the paths of all samples in all tracks, used or not, while fetchCompositionAudioFiles
    // is limited to what the composition plays.
    for (const V3Track &track : project.trackData.tracks) {
        for (const V3Sample &sample : track.samples)
            appendSamplePaths(strings, sample);
    }
    qCInfo(lcAudioFetcher, "Files to fetch: %lld", static_cast<long long>(strings.size()));
    co_return co_await fetchAudioFiles(strings, token);
}

QCoro::Task<QMap<QString, QUrl>> TrackAudioFileFetcher::fetchCompositionAudioFiles(V3Project project,
                                                                                   CancellationToken token)
{
    qCInfo(lcAudioFetcher, "Starting composition audio file fetch for project: %s", qUtf8Printable(project.name));
    const QStringList strings = compositionAudioURLs(project);
    qCInfo(lcAudioFetcher, "Composition files to fetch: %lld", static_cast<long long>(strings.size()));
    co_return co_await fetchAudioFiles(strings, token);
}

QCoro::Task<QMap<QString, QUrl>> TrackAudioFileFetcher::fetchSampleAudioFiles(QList<V3Sample> samples,
                                                                              CancellationToken token)
{
    qCInfo(lcAudioFetcher, "Starting sample audio file fetch for %lld samples", static_cast<long long>(samples.size()));
    QStringList strings;
    for (const V3Sample &sample : samples)
        appendSamplePaths(strings, sample);
    co_return co_await fetchAudioFiles(strings, token);
}

QStringList TrackAudioFileFetcher::compositionAudioURLs(const V3Project &project)
{
    if (!project.composition) {
        qCCritical(lcAudioFetcher, "No composition data available for project");
        return {};
    }
    // The set answers whether a path is known and the list keeps the order of first use, so files
    // are requested in the order the blocks are visited.
    QSet<QString> needed;
    QStringList ordered;
    auto need = [&](const QString &path) {
        if (!path.isEmpty() && !needed.contains(path)) {
            needed.insert(path);
            ordered.append(path);
        }
    };
    project.forEachAudibleBlock([&](const V3Track &track, const V3CompositionEntry &block, const V3Sample &sample) {
        const int r = rawValue(block.strength);
        // A strength outside the sample's paths adds no main file, for example raw value 1 with a
        // single path. The block's outro and fills are still collected.
        if (r >= 0 && r < sample.paths.size() && !sample.paths[r].isEmpty()) {
            // Stems with tempo versions need the file that belongs to the project's tempo; the
            // others use the path as it stands.
            const bool tempoPath = hasTempoVersions(track.stem);
            need(tempoPath ? BPMResolutionHelper::resolvedPath(sample.paths[r], sample, project.bpm, track.stem)
                           : sample.paths[r]);
        }
        if (sample.outroPath)
            need(*sample.outroPath);
        // The paths of a fill are taken for all strengths, and each is resolved with the fill's
        // own stem and not the track's. A sample without fills gives an empty list.
        for (const V3Sample &fill : sample.fills.value_or(QList<V3Sample>{})) {
            for (const QString &path : fill.paths) {
                if (!path.isEmpty())
                    need(BPMResolutionHelper::resolvedPath(path, fill, project.bpm, fill.stemId));
            }
        }
    });
    return ordered;
}
