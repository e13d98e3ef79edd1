/*
 * Puts an in-memory copy of the token in front of an asynchronous secret store. A load answers
 * from the copy when it is known, and otherwise reads the store and remembers the outcome. A save
 * changes the copy first and then writes or deletes the stored item. Both closures of a client
 * share one Cache, whose generation tells a waiting load that a save has overtaken it.
 */
#include "Core/Client/KeyChainClient.h"

#include "Core/Dependencies/Unimplemented.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/BundleIdentifier.h"
#include "Core/Json/StrictJson.h"
#include "Core/Notification/NotificationCenter.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcKeyChain, "com.melvaron.core.KeyChainClient")

namespace {

template <typename JobType> std::unique_ptr<JobType> makeJob(const QString &service, const QString &key)
{
    auto job = std::make_unique<JobType>(service);
    // The caller's unique_ptr owns the job. QtKeychain jobs delete themselves after finishing by
    // default, which would be a second delete.
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never the plaintext file
    job->setKey(key);
    return job;
}

// What the client knows of the stored token without asking the store.
struct Cache {
    std::mutex mutex;
    // True once the answer is settled, even as "no token": known with an empty token means loads
    // return none without asking the store.
    bool known = false;
    std::optional<V3TokenResponse> token;
    quint64 generation = 0; // rises with every save
};

// Malformed JSON, JSON that is not an object and a record that fromJson rejects with an exception
// all give none.
std::optional<V3TokenResponse> decodeToken(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return V3TokenResponse::fromJson(document.object());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Coroutines take their state as parameters: a lambda's captures would not
// outlive the lambda, while the frame keeps its parameters.
QCoro::Task<SecretStore::ReadResult> readItem(QString service, QString key)
{
    using ReadResult = SecretStore::ReadResult;
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    job->start();
    // The job lives in the coroutine frame across this wait, so its error and data can still be
    // read afterwards.
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    switch (job->error()) {
    case QKeychain::NoError: co_return ReadResult{ReadResult::Status::found, job->binaryData(), {}};
    case QKeychain::EntryNotFound: co_return ReadResult{ReadResult::Status::notFound, {}, {}};
    default: co_return ReadResult{ReadResult::Status::failed, {}, job->errorString()};
    }
}

QCoro::Task<QString> writeItem(QString service, QString key, QByteArray data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(data);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job->error() == QKeychain::NoError ? QString() : job->errorString();
}

QCoro::Task<QString> removeItem(QString service, QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // A missing entry counts as deleted, so saving none when nothing is stored logs no warning.
    const bool ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    co_return ok ? QString() : job->errorString();
}

QCoro::Task<std::optional<V3TokenResponse>> loadCachedToken(std::shared_ptr<Cache> cache,
                                                            std::shared_ptr<const SecretStore> store)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(cache->mutex);
        // Copied on purpose: QCoro 0.8 moves from a non-const lvalue given to co_return.
        if (cache->known)
            co_return std::optional<V3TokenResponse>(cache->token);
        // Noted before the wait for comparison after it. If this is 0 and a save raises it to 1
        // meanwhile, the load returns the saved token and drops what it read.
        generation = cache->generation;
    }
    // The lock is released by now: held across the wait, it would block other loads and saves.
    // Loads that overlap here each read the store, since only a save raises the generation.
    const SecretStore::ReadResult result = co_await store->read(KeyChainClient::Keys::token);
    if (result.status == SecretStore::ReadResult::Status::failed) {
        qCWarning(lcKeyChain).noquote() << "could not read the token from the secret store:" << result.error;
        co_return std::nullopt; // not remembered: the next read asks again
    }
    // A missing or undecodable item becomes none and is remembered as such, so the store is not
    // asked again for it.
    const std::optional<V3TokenResponse> token =
        result.status == SecretStore::ReadResult::Status::found ? decodeToken(result.data) : std::nullopt;
    std::lock_guard lock(cache->mutex);
    // A save made while the store was read is newer than what was read.
    if (cache->generation != generation)
        co_return std::optional<V3TokenResponse>(cache->token);
    cache->known = true;
    cache->token = token;
    co_return token;
}

QCoro::Task<> saveCachedToken(std::shared_ptr<Cache> cache, std::shared_ptr<const SecretStore> store,
                              std::optional<V3TokenResponse> token)
{
    {
        // QCoro tasks run at once up to their first wait, so the copy is already new when
        // saveToken returns its task. It is not rolled back if the store then refuses: later loads
        // still get this value.
        std::lock_guard lock(cache->mutex);
        ++cache->generation;
        cache->known = true;
        cache->token = token;
    }
    QString error;
    if (token)
        error = co_await store->write(KeyChainClient::Keys::token, Json::encode(token->toJson()));
    else
        error = co_await store->remove(KeyChainClient::Keys::token);
    if (error.isEmpty())
        co_return;
    qCWarning(lcKeyChain).noquote() << (token ? "could not store" : "could not delete")
                                    << "the token in the secret store:" << error;
    // Only a failed write is announced; a failed delete ends with the log line.
    if (token)
        NotificationCenter::defaultCenter().post(KeyChainClient::tokenNotStoredNotification);
}

} // namespace

SecretStore SecretStore::qtKeychain(const QString &service)
{
    // The coroutines take service and key by value, so the references passed in need to live only
    // for the call.
    return {
        .read = [service](const QString &key) { return readItem(service, key); },
        .write = [service](const QString &key, const QByteArray &data) { return writeItem(service, key, data); },
        .remove = [service](const QString &key) { return removeItem(service, key); },
    };
}

QString KeyChainClient::serviceName()
{
    const QString identifier = bundleIdentifier();
    return (identifier.isEmpty() ? QStringLiteral("com.melvaron") : identifier)
           + Dependencies::current().get<AppEnvironment>().storageSuffix();
}

KeyChainClient KeyChainClient::live()
{
    // The service name is worked out once here, so a later change of environment does not affect a
    // client already made.
    return over(SecretStore::qtKeychain(serviceName()));
}

KeyChainClient KeyChainClient::over(SecretStore store)
{
    // Each call makes its own copy, so two clients over the same store do not see each other's
    // saves in memory.
    auto cache = std::make_shared<Cache>();
    auto s = std::make_shared<const SecretStore>(std::move(store));
    return {
        .loadToken = [cache, s] { return loadCachedToken(cache, s); },
        .saveToken = [cache,
                      s](std::optional<V3TokenResponse> token) { return saveCachedToken(cache, s, std::move(token)); },
    };
}

KeyChainClient KeyChainClient::unimplemented()
{
    KeyChainClient c;
    // The leading :: is needed: inside this class the plain name means the member function.
    c.loadToken = ::unimplemented<decltype(c.loadToken)>("KeyChainClient.loadToken");
    c.saveToken = ::unimplemented<decltype(c.saveToken)>("KeyChainClient.saveToken");
    return c;
}
