#pragma once

// The environment the application talks to: production, staging or development.
// It selects the web and service base address, the OAuth2 client and the
// callback scheme, and offers the bilingual text picker.

#include "Core/Dependencies/Dependencies.h"
#include "Core/Entity/RawValue.h"

#include <QString>
#include <QUrl>

#include <optional>

class AppEnvironment {
public:
    enum class Kind { production, staging, development };

    constexpr AppEnvironment(Kind kind = Kind::production)
        : m_kind(kind)
    {
    }
    static constexpr AppEnvironment production() { return AppEnvironment(Kind::production); }
    static constexpr AppEnvironment staging() { return AppEnvironment(Kind::staging); }
    static constexpr AppEnvironment development() { return AppEnvironment(Kind::development); }

    constexpr Kind kind() const { return m_kind; }
    bool operator==(const AppEnvironment &) const = default;

    // Scheme and host (and port) of the web site and the service; no path.
    QUrl baseURL() const;

    // The OAuth2 client that the service registered for this environment.
    QString clientID() const;          // 43 characters of the base64url alphabet
    QString callbackURLScheme() const; // "melvaron", "melvaron-stg", "melvaron-dev"
    QString redirectURI() const;       // "<scheme>://users/auth/callback"
    // The environment whose callback scheme this is.
    static std::optional<AppEnvironment> forCallbackScheme(const QString &scheme);
    static QString responseType() { return QStringLiteral("code"); }
    static QString scope() { return QStringLiteral("write"); }

    // The app language: "ja" when it resolves to Japanese, else "en".
    QString languageCode() const;
    bool isJapanese() const;
    QString localized(const QString &en, const QString &ja) const;

    // Appended to the names of what is kept per environment (secret store
    // service, settings file, local store), so that one environment's token and
    // data never reach another's host. Empty for production: existing
    // installations keep their names.
    QString storageSuffix() const;

    // Development base address. The local development service picks its port, so
    // the address comes from MELVARON_DEV_BASE_URL (the whole address) or
    // MELVARON_DEV_PORT (on 127.0.0.1); an override set here wins over both.
    // Only loopback addresses are taken.
    static void setDevelopmentBaseURLOverride(const std::optional<QUrl> &url);
    static constexpr quint16 defaultDevelopmentPort = 8787;

private:
    Kind m_kind;
};

template <> struct RawValues<AppEnvironment::Kind> {
    static constexpr std::array cases{std::pair{AppEnvironment::Kind::production, "production"},
                                      std::pair{AppEnvironment::Kind::staging, "staging"},
                                      std::pair{AppEnvironment::Kind::development, "development"}};
};

// The application registers its environment at start; until then it is production.
template <> struct DependencyKey<AppEnvironment> {
    using Value = AppEnvironment;
    static AppEnvironment liveValue() { return AppEnvironment::production(); }
    static AppEnvironment testValue() { return AppEnvironment::development(); }
};
