#pragma once

#include "Core/API/Entity/V3Sample.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcV3JSONMockParser)

// Sample data for previews, read from the JSON files of the Core resources
// (":/MelvaronPackages_Core/<name>.json"). Failures are logged and give nothing.
namespace V3JSONMockParser {

// The bytes of the resource, or none (logged).
std::optional<QByteArray> resourceData(const QString &fileName);

template <typename T> std::optional<T> parse(const QString &fileName)
{
    const auto data = resourceData(fileName);
    if (!data)
        return std::nullopt;
    try {
        return T::fromJson(*data);
    } catch (const std::exception &) {
        qCCritical(lcV3JSONMockParser, "Failed decoding file: %s", qUtf8Printable(fileName));
        return std::nullopt;
    }
}

// The samples of the file read as a samples page.
std::optional<QList<V3Sample>> samples(const QString &fromFile);

} // namespace V3JSONMockParser
