/*
 * Reads and checks the analytics settings, then builds a client that passes each call first to the
 * debug log client and then to a file-backed one. The file-backed client turns calls into JSON
 * records and hands them to one shared store, which stamps the time and appends a line under a
 * lock. Without a configuration, or with one that is disabled, callers get the log client alone
 * and no store is created. The instance id comes from the store too, but lives in a file of its
 * own, so it outlasts a restart of the event file.
 */
#include "app/Analytics/LocalAnalytics.h"

#include "Core/Json/StrictJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUuid>
#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcLocalAnalytics, "com.melvaron.mac.analytics")

std::optional<AnalyticsConfiguration> AnalyticsConfiguration::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcLocalAnalytics) << "analytics configuration" << path << "is missing; analytics stays off";
        return std::nullopt;
    }
    // Decoding errors and the range check below share one exit: the handler logs the reason and
    // returns nothing, which make() treats like a disabled configuration.
    try {
        const Json::Reader reader = Json::Reader::parse(file.readAll());
        // A misspelled or extra key makes the whole configuration fail instead of being ignored.
        reader.rejectUnknownKeys(
            {QStringLiteral("enabled"), QStringLiteral("storeFileName"), QStringLiteral("maximumStoreBytes")});
        AnalyticsConfiguration configuration{
            .enabled = reader.boolean(QStringLiteral("enabled")),
            .storeFileName = reader.string(QStringLiteral("storeFileName")),
            .maximumStoreBytes = reader.integer(QStringLiteral("maximumStoreBytes")),
        };
        // A plain file name inside the data directory, nothing else.
        if (configuration.storeFileName.isEmpty() || configuration.storeFileName.contains(u'/')
            || configuration.storeFileName.startsWith(u'.') || configuration.maximumStoreBytes <= 0)
            throw Json::DecodingError(Json::DecodingError::Kind::invalidValue, QStringLiteral("storeFileName"),
                                      QStringLiteral("not a plain file name, or no size limit"));
        return configuration;
    } catch (const Json::DecodingError &error) {
        qCCritical(lcLocalAnalytics) << "analytics configuration" << path << "cannot be read:" << error.what()
                                     << "; analytics stays off";
        return std::nullopt;
    }
}

namespace {
// One file, written from any thread.
class Store {
public:
    // Nothing is created on disk here; the directory is made when a record or a new id is first
    // written.
    Store(QString directory, AnalyticsConfiguration configuration)
        : m_directory(std::move(directory))
        , m_configuration(std::move(configuration))
    {
    }

    void append(QJsonObject record)
    {
        record.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        // Compact JSON escapes line breaks inside strings, so each record stays on exactly one
        // line.
        const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        // The lock spans the size check, the removal and the write, so records from two threads
        // cannot mix and a restart cannot fall between them.
        std::lock_guard lock(m_mutex);
        QDir().mkpath(m_directory);
        const QString path = QDir(m_directory).filePath(m_configuration.storeFileName);
        QFile file(path);
        // The limit is tested with the new line included. With a limit of 1000, a 940-byte file
        // takes a 60-byte line, but a 950-byte file is removed first and the line opens a new one.
        // A missing file counts as size 0.
        if (file.size() + line.size() > m_configuration.maximumStoreBytes)
            QFile::remove(path); // start over rather than grow without bound
        // A failed open or a short write loses this record with a warning; the caller is not told.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
            qCWarning(lcLocalAnalytics) << "could not write the analytics file" << path;
    }

    // Looks in memory, then in the file, and only then makes a new id, so later calls in this
    // process return the same value.
    std::optional<QString> instanceID()
    {
        std::lock_guard lock(m_mutex);
        if (m_instanceID)
            return m_instanceID;
        const QString path = QDir(m_directory).filePath(QStringLiteral("analytics-instance-id"));
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Text that is not a UUID parses to a null one and falls through to a new id, which
            // replaces the file.
            const QUuid stored = QUuid::fromString(QString::fromLatin1(file.readAll().trimmed()));
            if (!stored.isNull())
                return m_instanceID = stored.toString(QUuid::WithoutBraces);
        }
        const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(m_directory);
        // QSaveFile replaces the target only on commit, so an interrupted write leaves no
        // half-written id. If saving fails, the new id still serves until the process ends.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(made.toLatin1()) < 0 || !out.commit())
            qCWarning(lcLocalAnalytics) << "could not keep the analytics instance id";
        return m_instanceID = made;
    }

private:
    // Guards the event file, the id file and m_instanceID.
    std::mutex m_mutex;
    QString m_directory;
    AnalyticsConfiguration m_configuration;
    std::optional<QString> m_instanceID;
};
} // namespace

AnalyticsClient LocalAnalytics::make(const std::optional<AnalyticsConfiguration> &configuration,
                                     const QString &directory)
{
    const AnalyticsClient log = AnalyticsClient::live();
    if (!configuration || !configuration->enabled)
        return log;
    // The callbacks below share ownership of the store, so it lives as long as any copy of them.
    auto store = std::make_shared<Store>(directory, *configuration);
    AnalyticsClient::Backend backend{
        .logEvent =
            [store](const QString &name, const std::optional<QVariantMap> &parameters) {
                QJsonObject record{{QStringLiteral("event"), name}};
                if (parameters)
                    record.insert(QStringLiteral("parameters"), QJsonObject::fromVariantMap(*parameters));
                store->append(record);
            },
        // The account id stays out of the file: only whether one is set.
        .setUserID =
            [store](const std::optional<QString> &id) {
                store->append({{QStringLiteral("userID"), id ? QStringLiteral("set") : QStringLiteral("cleared")}});
            },
        .setUserProperty =
            [store](const QString &name, const std::optional<QString> &value) {
                // A cleared property is written as an explicit null, which keeps it distinct from
                // an empty string.
                store->append({{QStringLiteral("userProperty"), name},
                               {QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null)}});
            },
        .appInstanceID = [store] { return store->instanceID(); },
    };
    const AnalyticsClient file = AnalyticsClient::over(backend);
    // Both: the logging convention and the file.
    return AnalyticsClient{
        .track =
            [log, file](const AnalyticsEvent &e) {
                log.track(e);
                file.track(e);
            },
        .setUserID =
            [log, file](const std::optional<QString> &id) {
                log.setUserID(id);
                file.setUserID(id);
            },
        .setUserProperty =
            [log, file](AnalyticsUserProperty p, const std::optional<QString> &v) {
                log.setUserProperty(p, v);
                file.setUserProperty(p, v);
            },
        .logScreenView =
            [log, file](AnalyticsScreen s) {
                log.logScreenView(s);
                file.logScreenView(s);
            },
        .appInstanceID = [file] { return file.appInstanceID(); },
    };
}
