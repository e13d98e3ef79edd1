/*
 * Picks between English and Japanese texts by asking an installed resolver, or the system's
 * language list while there is none.
 */
#include "Core/Environment/Localized.h"

#include <QLocale>
#include <QReadWriteLock>

namespace Localization {

namespace {
QReadWriteLock resolverLock;
std::function<bool()> &resolver()
{
    static std::function<bool()> r;
    return r;
}
} // namespace

bool systemPrefersJapanese()
{
    const QStringList languages = QLocale::system().uiLanguages();
    // Only the first entry counts: "ja-JP" first gives true, "en-US" before "ja-JP" gives false.
    return !languages.isEmpty() && languages.first().startsWith(QLatin1String("ja"));
}

bool isJapanese()
{
    // Held while the resolver runs, so a resolver must not call setResolver.
    QReadLocker lock(&resolverLock);
    const auto &r = resolver();
    return r ? r() : systemPrefersJapanese();
}

QString languageCode()
{
    return isJapanese() ? QStringLiteral("ja") : QStringLiteral("en");
}

QString localized(const QString &en, const QString &ja)
{
    return isJapanese() ? ja : en;
}

void setResolver(std::function<bool()> isJapanese)
{
    QWriteLocker lock(&resolverLock);
    resolver() = std::move(isJapanese);
}

} // namespace Localization
