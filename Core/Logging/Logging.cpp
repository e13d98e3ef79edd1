/*
 * Names log categories at run time and formats what goes into them. The categories sit in one
 * process-wide table, keyed by their full dotted name and guarded by a mutex, so a repeated
 * request gets the same object back. An error passes through errorRecord() to become a single
 * message, while URLs are cut down before they reach a log.
 */
#include "Core/Logging/Logging.h"

#include "Core/Environment/BundleIdentifier.h"

#include <QFileInfo>
#include <QHash>

#include <memory>
#include <mutex>

namespace Logging {

namespace {
struct NamedCategory {
    QByteArray name; // QLoggingCategory keeps the pointer, so the bytes live here
    std::unique_ptr<QLoggingCategory> category;
};
} // namespace

QString subsystem(const QString &fallback)
{
    const QString identifier = bundleIdentifier();
    return identifier.isEmpty() ? fallback : identifier;
}

const QLoggingCategory &category(const QString &subsystem, const QString &category)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<NamedCategory>> categories;
    const QString name = subsystem + QLatin1Char('.') + category;
    std::lock_guard lock(mutex);
    auto &slot = categories[name];
    if (!slot) {
        // Held by pointer, so a rehash of the table leaves the category where it is and references
        // returned earlier stay valid.
        slot = std::make_shared<NamedCategory>();
        // Set before the category is built and left alone afterwards, because constData() points
        // into it.
        slot->name = name.toUtf8();
        slot->category = std::make_unique<QLoggingCategory>(slot->name.constData());
    }
    return *slot->category;
}

QString errorRecord(const QString &error, const std::source_location &where)
{
    // One arg() call with four values fills the places in a single pass, so a "%1" inside the
    // error text is not expanded.
    return QStringLiteral("%1:%2 #%3\n%4")
        .arg(QFileInfo(QString::fromUtf8(where.file_name())).fileName(), QString::number(where.line()),
             QString::fromUtf8(where.function_name()), error);
}

void logError(const QLoggingCategory &category, const QString &error, const std::source_location &where)
{
    qCCritical(category).noquote() << errorRecord(error, where);
}

QString redacted(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace Logging
