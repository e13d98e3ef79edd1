#pragma once

// The sign-in token in the desktop's secret store (Secret Service), kept as the
// JSON of V3TokenResponse under the account "token". The client keeps an
// in-memory copy, so reading the token for every request reaches the secret
// store only once; saving updates the copy at once and the store after.

#include "Core/API/Entity/V3TokenResponse.h"
#include "Core/Dependencies/Dependencies.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The secret store under the keychain client: a few asynchronous operations on
// binary items by key.
struct SecretStore {
    struct ReadResult {
        enum class Status { found, notFound, failed };
        Status status = Status::failed;
        QByteArray data;
        QString error; // never holds the secret
    };
    std::function<QCoro::Task<ReadResult>(const QString &key)> read;
    // An empty error text means success.
    std::function<QCoro::Task<QString>(const QString &key, const QByteArray &data)> write;
    // Removing a missing item is success.
    std::function<QCoro::Task<QString>(const QString &key)> remove;

    // QtKeychain over the Secret Service, never its plaintext fallback.
    static SecretStore qtKeychain(const QString &service);
};

struct KeyChainClient {
    struct Keys {
        static inline const QString token = QStringLiteral("token");
    };

    // The stored record, or none when nothing is stored, the data does not
    // decode or the store cannot be reached. Never fails.
    std::function<QCoro::Task<std::optional<V3TokenResponse>>()> loadToken;
    // With a record: stores its JSON, adding or replacing the item. With none:
    // deletes the item. Never fails (store errors are logged).
    std::function<QCoro::Task<>(std::optional<V3TokenResponse>)> saveToken;

    // Posted on the default notification centre when a token could not be kept
    // in the secret store (no Secret Service runs, or it refused): the next start
    // will ask to sign in again.
    static inline const QString tokenNotStoredNotification = QStringLiteral("KeyChainTokenNotStored");

    // The service is the bundle identifier, else "com.melvaron", with the
    // current environment's storage suffix ("com.melvaron-development").
    static QString serviceName();
    static KeyChainClient live();
    // The client, with its in-memory copy, over any store.
    static KeyChainClient over(SecretStore store);
    static KeyChainClient unimplemented();
};

template <> struct DependencyKey<KeyChainClient> : ClientDependencyKey<KeyChainClient> {
};
