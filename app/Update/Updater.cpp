/*
 * Runs one update check at a time and reports its outcome through checkFinished. The constructor
 * keeps a feed address only if isAcceptableAddress passes it, and without one checks stay
 * disabled. checkForUpdates switches m_canCheck off and fetches the feed asynchronously; the
 * finished handler tests the reply, compares versions and ends in finish, which permits the next
 * check. An offered version's page stays in m_offeredPage for openDownloadPage.
 */
#include "app/Update/Updater.h"

#include "Core/Json/StrictJson.h"
#include "Core/Task/MainThread.h"

#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcUpdater, "com.melvaron.mac.updater")

namespace {
// https, or http to this machine (the development feed).
bool isAcceptableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

const QString failedText = QStringLiteral("The update information could not be read. Please try again later.");
} // namespace

Updater::Updater(std::optional<QUrl> feedURL, QVersionNumber currentVersion, Opener opener, QObject *parent)
    : QObject(parent)
    , m_current(std::move(currentVersion))
    , m_opener(std::move(opener))
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (feedURL && isAcceptableAddress(*feedURL))
        m_feed = feedURL;
    else if (feedURL)
        qCWarning(lcUpdater) << "update feed ignored: only https (or loopback http) is read";
    // A redirect may not lead from https down to http, which would undo the scheme test made on
    // the feed address.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    setCanCheck(m_feed.has_value());
}

// Only reads the address; the constructor decides whether it is acceptable.
std::optional<QUrl> Updater::feedFromConfiguration(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUpdater) << "update configuration" << path << "is missing";
        return std::nullopt;
    }
    try {
        const Json::Reader reader = Json::Reader::parse(file.readAll());
        reader.rejectUnknownKeys({QStringLiteral("feedURL")});
        if (const std::optional<QString> feed = reader.optString(QStringLiteral("feedURL")))
            return QUrl(*feed);
    } catch (const Json::DecodingError &error) {
        qCWarning(lcUpdater) << "update configuration cannot be read:" << error.what();
    }
    return std::nullopt;
}

void Updater::setCanCheck(bool value)
{
    if (m_canCheck == value)
        return;
    m_canCheck = value;
    emit canCheckForUpdatesChanged();
}

void Updater::checkForUpdates()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_canCheck || !m_feed)
        return;
    // Blocks a second check while this one runs; finish lifts it.
    setCanCheck(false);
    QNetworkRequest request(*m_feed);
    request.setTransferTimeout(15000);
    QNetworkReply *reply = m_network.get(request);
    // Stops an oversized reply early. The abort also ends in finished, with an error set, so the
    // failure is reported there.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maximumFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200 || body.size() > maximumFeedBytes) {
            qCWarning(lcUpdater) << "update check failed:" << reply->error() << status;
            finish(Outcome::failed, {}, failedText);
            return;
        }
        try {
            const Json::Reader reader = Json::Reader::parse(body);
            // Parsing stops at a suffix, so "1.2.3-beta" reads as 1.2.3; text without a leading
            // number gives a null version.
            const QVersionNumber offered = QVersionNumber::fromString(reader.string(QStringLiteral("version")));
            const QUrl page(reader.string(QStringLiteral("downloadPage")));
            if (offered.isNull() || !isAcceptableAddress(page))
                throw Json::DecodingError(Json::DecodingError::Kind::invalidValue, QStringLiteral("version"),
                                          QStringLiteral("no version or no safe download page"));
            // Segments compare as numbers, so 1.10.0 is newer than 1.9.0.
            if (offered > m_current) {
                // Stored before finish, so a slot of checkFinished can open the page at once.
                m_offeredPage = page;
                finish(Outcome::updateAvailable, offered.toString(), {});
            } else {
                finish(Outcome::upToDate, m_current.toString(), {});
            }
        } catch (const Json::DecodingError &error) {
            qCWarning(lcUpdater) << "update feed cannot be read:" << error.what();
            finish(Outcome::failed, {}, failedText);
        }
    });
}

void Updater::finish(Outcome outcome, const QString &version, const QString &message)
{
    // Comes before the signal, so a slot may start the next check directly.
    setCanCheck(true);
    emit checkFinished(outcome, version, message);
}

bool Updater::openDownloadPage()
{
    // Without an offer the opener is not called; otherwise its own result is returned.
    return m_offeredPage && m_opener(*m_offeredPage);
}
