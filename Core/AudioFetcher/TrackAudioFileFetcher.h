#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/Error/UserText.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class AudioDownload;
class QNetworkAccessManager;

// Bounds on one download; either one broken fails it as failedToDownload.
struct AudioTransferLimits {
    // Samples are loops of a few MB; 128 MiB holds over twelve minutes of CD-quality
    // stereo WAV and stays below the whole cache's limit, so one body never evicts it all.
    qint64 maxFileBytes = 128 * 1024 * 1024;
    // A window this long in which fewer than stallMinimumBytes arrive ends the
    // transfer: a silent peer as well as one that trickles a byte at a time.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(30);
    qint64 stallMinimumBytes = 1024;
};

// Turns the remote audio addresses of samples into local files, kept in the
// disk cache "Melvaron.AudioCache" (one file per URL, named by a digest of it)
// and found again in later runs. Only http and https are fetched. A download
// is written to a temporary file and renamed into place, concurrent requests
// of one URL share one download, an empty, failed, stalled or oversized body is
// never cached, and the cache keeps to its size limit by evicting the least
// recently used files. With a file check set, a cached file is checked before
// it is handed out (again whenever its size or time changed): one that fails is
// removed and fetched once more, and a fresh download that fails too is a
// failedToDownload error, never a file. A file that passed but then fails to
// decode where it is used is handed back through refetchAudioFiles.
// Lives on the thread that made it (the main thread for the shared instance).
class TrackAudioFileFetcher : public QObject {
    Q_OBJECT
public:
    class FetcherError : public std::runtime_error, public UserFacingError {
    public:
        enum class Kind { failedToCreateStorage, failedToDownload, failedToSaveToCache, failedToGetCachePath };
        FetcherError(Kind kind, QUrl url, QString reason);
        Kind kind() const { return m_kind; }
        const QUrl &url() const { return m_url; }
        const QString &reason() const { return m_reason; }
        QString localizedDescription() const;
        // The same text with the address's query and user info left out: a signed address's
        // credentials are not for the screen.
        QString userText() const override;

    private:
        QString describe(const QString &url) const;
        Kind m_kind;
        QUrl m_url;
        QString m_reason;
    };

    static constexpr qint64 defaultSizeLimit = 209715200;

    explicit TrackAudioFileFetcher(QString folder = defaultFolder(), qint64 sizeLimit = defaultSizeLimit,
                                   AudioTransferLimits limits = {}, QObject *parent = nullptr);
    ~TrackAudioFileFetcher() override;

    // The one fetcher of the process, made on first use.
    static TrackAudioFileFetcher &shared();

    // Whether a file holds audio that decodes; called off the main thread.
    // Core has no decoder: whoever links one sets it for every fetcher of the process.
    using FileCheck = std::function<bool(const QString &path)>;
    static void setFileCheck(FileCheck check);
    // "Melvaron.AudioCache" in the user's cache folder.
    static QString defaultFolder();

    // The local file of the URL: from the cache, else downloaded. Throws
    // FetcherError, or CancelledError when the token is cancelled first.
    QCoro::Task<QUrl> fetchAudioFile(QUrl url, CancellationToken token = {});

    // The maps hold one entry per string fetched; failures are logged and left out.
    // Every path and outro of every sample of every track.
    QCoro::Task<QMap<QString, QUrl>> fetchAudioFiles(V3Project project, CancellationToken token = {});
    // What the arrangement plays (compositionAudioURLs).
    QCoro::Task<QMap<QString, QUrl>> fetchCompositionAudioFiles(V3Project project, CancellationToken token = {});
    // All at once.
    QCoro::Task<QMap<QString, QUrl>> fetchAudioFiles(QStringList urlStrings, CancellationToken token = {});
    QCoro::Task<QMap<QString, QUrl>> fetchSampleAudioFiles(QList<V3Sample> samples, CancellationToken token = {});
    // A consumer could not decode the cached files of these addresses (damaged after the check
    // passed them, their size and time kept): each is removed and fetched once more, its fresh
    // copy checked. A download already under way is waited for instead. Answers as above.
    QCoro::Task<QMap<QString, QUrl>> refetchAudioFiles(QStringList urlStrings, CancellationToken token = {});

    // Each file the composition plays once: audible blocks' strength paths
    // (drum and fill paths resolved to the project tempo), outros and fills.
    static QStringList compositionAudioURLs(const V3Project &project);

    const QString &folder() const { return m_folder; }
    QString cacheFilePath(const QUrl &url) const;
    // Bytes the cache holds, as this fetcher knows them.
    qint64 cachedBytes();

private:
    struct Entry {
        qint64 size = 0;
        qint64 lastUsed = 0; // ms since the epoch
    };
    void ensureStorage();
    void loadIndex();
    void touch(const QString &name);
    void evictBeyondLimit(const QString &keep);
    void evict(const QString &name);
    // True without a check, or when the file at `path` passes it; remembered while the file stays as it is.
    QCoro::Task<bool> passesCheck(QString path);
    QCoro::Task<> runDownload(std::shared_ptr<AudioDownload> download, QUrl url);
    QCoro::Task<QUrl> waitFor(std::shared_ptr<AudioDownload> download, CancellationToken token);

    QString m_folder;
    qint64 m_sizeLimit;
    AudioTransferLimits m_limits;
    QNetworkAccessManager *m_network;
    QHash<QString, std::shared_ptr<AudioDownload>> m_inFlight; // by cache file name
    std::optional<QHash<QString, Entry>> m_index;              // by cache file name, loaded on first use
    qint64 m_indexBytes = 0;
    struct Checked {
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const Checked &) const = default;
    };
    QHash<QString, Checked> m_checked; // by cache file name: files that passed the check as they were then
};
