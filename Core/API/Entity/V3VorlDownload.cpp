/*
 * Formats the day on which download usage resets, if there is a valid one.
 */
#include "Core/API/Entity/V3VorlDownload.h"

#include "Core/Environment/Localized.h"

#include <QLocale>

std::optional<QString> V3VorlDownloadUsageResponse::formattedResetDate() const
{
    if (!periodResetsAt || !periodResetsAt->isValid())
        return std::nullopt;
    // Local time comes first because it can change the day: 20:00 UTC on 4 March is already 5
    // March in Japan.
    const QDate day = periodResetsAt->toLocalTime().date();
    if (Localization::isJapanese())
        return QLocale(QLocale::Japanese, QLocale::Japan).toString(day, QStringLiteral("M月d日"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMM d"));
}
