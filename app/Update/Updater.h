#pragma once
// "Check for Updates…": reads the update feed named in the app's configuration
// (JSON: {"version": "1.2.3", "downloadPage": "https://…"}), compares the
// version with this build's, and offers the download page in the browser.
// It never downloads or runs code itself. Without a feed the command stays
// disabled. Main thread only.
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QVersionNumber>
#include <functional>
#include <optional>

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    enum class Outcome { upToDate, updateAvailable, failed };
    Q_ENUM(Outcome)

    using Opener = std::function<bool(const QUrl &)>;

    Updater(std::optional<QUrl> feedURL, QVersionNumber currentVersion, Opener opener, QObject *parent = nullptr);

    // The feed address of the configuration file; none when it names none or cannot be read.
    static std::optional<QUrl> feedFromConfiguration(const QString &path);

    bool canCheckForUpdates() const { return m_canCheck; }
    Q_INVOKABLE void checkForUpdates();
    // Opens the page of the last offered update; false when there is none.
    Q_INVOKABLE bool openDownloadPage();

    static constexpr qint64 maximumFeedBytes = 64 * 1024;

signals:
    void canCheckForUpdatesChanged();
    // `version` and the page are set for updateAvailable; `message` for failed.
    void checkFinished(Updater::Outcome outcome, const QString &version, const QString &message);

private:
    void finish(Outcome outcome, const QString &version, const QString &message);
    void setCanCheck(bool value);

    std::optional<QUrl> m_feed;
    QVersionNumber m_current;
    Opener m_opener;
    QNetworkAccessManager m_network;
    std::optional<QUrl> m_offeredPage;
    bool m_canCheck = false;
};
