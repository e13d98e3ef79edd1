/*
 * Reads bundled JSON resources and decodes them into entities: resourceData fetches the bytes, and
 * samples passes through parse, which turns a decoding exception into an empty result.
 */
#include "Core/ProjectState/V3JSONMockParser.h"

#include "Core/API/Entity/V3Samples.h"

#include <QFile>

Q_LOGGING_CATEGORY(lcV3JSONMockParser, "com.melvaron.core.V3JSONMockParser")

namespace V3JSONMockParser {

std::optional<QByteArray> resourceData(const QString &fileName)
{
    // The name comes without its extension: "page" reads ":/MelvaronPackages_Core/page.json".
    QFile file(QStringLiteral(":/MelvaronPackages_Core/") + fileName + QStringLiteral(".json"));
    if (!file.exists()) {
        qCCritical(lcV3JSONMockParser, "Could not find URL for file: %s", qUtf8Printable(fileName));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcV3JSONMockParser, "No data in file: %s", qUtf8Printable(fileName));
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QList<V3Sample>> samples(const QString &fromFile)
{
    // A page that decodes but holds no samples gives an empty list, not nullopt.
    if (auto page = parse<V3SamplesResponse>(fromFile))
        return page->samples;
    return std::nullopt;
}

} // namespace V3JSONMockParser
