#pragma once

// Logging convention: one category per type, named "<subsystem>.<category>",
// where the subsystem is the module's ("com.melvaron.core", "com.melvaron.audio",
// "com.melvaron.sampleselection") or the application's bundle identifier.
// Categories known at compile time use Q_LOGGING_CATEGORY with that name;
// Logging::category() serves names made at run time (the bundle identifier).
//
// Never log a token, a password, or a body or URL that may hold one: pass such
// values through Logging::redacted().

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <source_location>

namespace Logging {

// The bundle identifier, else `fallback`.
QString subsystem(const QString &fallback = QStringLiteral("com.melvaron.core"));

// The category "<subsystem>.<category>", created once and kept for the process.
const QLoggingCategory &category(const QString &subsystem, const QString &category);

// The error record "%s:%ld #%s\n%@": file, line, function, error.
QString errorRecord(const QString &error, const std::source_location &where = std::source_location::current());

// Writes errorRecord() at the critical (error) level of `category`.
void logError(const QLoggingCategory &category, const QString &error,
              const std::source_location &where = std::source_location::current());

// What the log shows in place of a private value.
inline QString redacted(const QString &)
{
    return QStringLiteral("<private>");
}

// A URL fit for the log: scheme, host, port and path; no user, password, query or fragment.
QString redacted(const QUrl &url);

} // namespace Logging
