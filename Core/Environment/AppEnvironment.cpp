/*
 * Maps an environment kind to its addresses, OAuth2 client, callback scheme and storage suffix.
 * Production and staging answer from constants, while the development address is worked out on
 * each call from a process-wide override, then environment variables, then a default port. The
 * override is the only changeable state here and is guarded by a lock; what is set applies to
 * later baseURL calls, not to addresses already handed out.
 */
#include "Core/Environment/AppEnvironment.h"

#include "Core/Environment/Localized.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QReadWriteLock>

Q_LOGGING_CATEGORY(lcEnvironment, "com.melvaron.core.AppEnvironment")

namespace {

// Placeholders under the reserved ".example" domain until the service's real
// hosts are configured; nothing is ever sent there by tests or development.
const char *const productionBase = "https://melvaron.example";
const char *const stagingBase = "https://staging.melvaron.example";

// OAuth2 client identifiers as the service registered them. The development one
// is what the local development service registers.
const char *const productionClientID = "prodClientPlaceholder0000000000000000000000";
const char *const stagingClientID = "stagClientPlaceholder0000000000000000000000";
const char *const developmentClientID = "melvaronDevelopmentClient_local-loopback-01";

QReadWriteLock overrideLock;
// Returns a reference to the shared value, so callers must hold overrideLock for as long as they
// use it.
std::optional<QUrl> &developmentOverride()
{
    static std::optional<QUrl> url;
    return url;
}

bool isLoopbackAddress(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        return false;
    // QHostAddress parses only numeric addresses, so this name needs its own test. No name lookup
    // is made.
    if (url.host() == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(url.host()) && address.isLoopback();
}

// Scheme, host and port only.
QUrl originOf(const QUrl &url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

QUrl developmentBaseURL()
{
    {
        // The address is copied out while the lock is held, and the lock is released before the
        // environment is read.
        QReadLocker lock(&overrideLock);
        if (developmentOverride())
            return *developmentOverride();
    }
    const QByteArray whole = qgetenv("MELVARON_DEV_BASE_URL");
    if (!whole.isEmpty()) {
        const QUrl url(QString::fromUtf8(whole), QUrl::StrictMode);
        if (isLoopbackAddress(url))
            return originOf(url);
        // A rejected address does not end the search; the port variable and the default still
        // apply.
        qCWarning(lcEnvironment) << "MELVARON_DEV_BASE_URL is not a loopback http address; ignored";
    }
    quint16 port = AppEnvironment::defaultDevelopmentPort;
    const QByteArray portText = qgetenv("MELVARON_DEV_PORT");
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        // The range is checked before narrowing to 16 bits, where 65616 would otherwise wrap to
        // port 80.
        if (ok && value > 0 && value <= 65535)
            port = static_cast<quint16>(value);
        else
            qCWarning(lcEnvironment) << "MELVARON_DEV_PORT is not a port number; ignored";
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    return url;
}

} // namespace

QUrl AppEnvironment::baseURL() const
{
    switch (m_kind) {
    case Kind::production: return QUrl(QString::fromLatin1(productionBase));
    case Kind::staging: return QUrl(QString::fromLatin1(stagingBase));
    case Kind::development: return developmentBaseURL();
    }
    Q_UNREACHABLE();
}

QString AppEnvironment::clientID() const
{
    switch (m_kind) {
    case Kind::production: return QString::fromLatin1(productionClientID);
    case Kind::staging: return QString::fromLatin1(stagingClientID);
    case Kind::development: return QString::fromLatin1(developmentClientID);
    }
    Q_UNREACHABLE();
}

QString AppEnvironment::callbackURLScheme() const
{
    switch (m_kind) {
    case Kind::production: return QStringLiteral("melvaron");
    case Kind::staging: return QStringLiteral("melvaron-stg");
    case Kind::development: return QStringLiteral("melvaron-dev");
    }
    Q_UNREACHABLE();
}

QString AppEnvironment::redirectURI() const
{
    return callbackURLScheme() + QStringLiteral("://users/auth/callback");
}

std::optional<AppEnvironment> AppEnvironment::forCallbackScheme(const QString &scheme)
{
    // The comparison is exact, and the three schemes differ, so at most one kind matches.
    for (const Kind kind : allCases<Kind>())
        if (AppEnvironment(kind).callbackURLScheme() == scheme)
            return AppEnvironment(kind);
    return std::nullopt;
}

QString AppEnvironment::storageSuffix() const
{
    // Staging gives "-staging". Changing a kind's raw value would change the names under which its
    // data is looked up.
    return m_kind == Kind::production ? QString() : QLatin1Char('-') + rawValue(m_kind);
}

QString AppEnvironment::languageCode() const
{
    return Localization::languageCode();
}

bool AppEnvironment::isJapanese() const
{
    return Localization::isJapanese();
}

QString AppEnvironment::localized(const QString &en, const QString &ja) const
{
    return Localization::localized(en, ja);
}

void AppEnvironment::setDevelopmentBaseURLOverride(const std::optional<QUrl> &url)
{
    // A refused address leaves the earlier override in force; passing no address clears it.
    if (url && !isLoopbackAddress(*url)) {
        qCWarning(lcEnvironment) << "development base address override is not on loopback; ignored";
        return;
    }
    QWriteLocker lock(&overrideLock);
    developmentOverride() = url ? std::optional(originOf(*url)) : std::nullopt;
}
