/*
 * Turns request bodies into typed values and gathers everything wrong with them in one Problems
 * object instead of stopping at the first fault. The readers share one path: present() sorts out
 * missing and null values, the reader checks the type, and a wrong type is recorded under the
 * dotted field path. An empty result can therefore mean an absent optional field as well as a
 * faulty one, and callers tell them apart by looking at Problems. Dates are converted between
 * epoch seconds and UTC text.
 */
#include "devservice/JsonUtil.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace devservice {

namespace {
// Path "project" and key "bpm" give "project.bpm". At the top level the path is empty and the key
// stands alone, without a leading dot.
QString fieldPath(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + "." + key;
}
} // namespace

QString Problems::first() const
{
    // QMap keeps its keys sorted, so this is the alphabetically first field, not the one found
    // first. With problems under "name" and "bpm" the text starts with "bpm".
    if (byField.isEmpty())
        return {};
    return byField.firstKey() + " " + byField.first().value(0);
}

QJsonObject Problems::errorsBody() const
{
    QJsonObject errors;
    for (auto it = byField.cbegin(); it != byField.cend(); ++it)
        errors.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return QJsonObject{{"errors", errors}};
}

// Accepts 3 and 3.0 but not 3.5, since JSON numbers arrive here as doubles. The bound is 2 to the
// power 53, up to which a double represents each whole number exactly, and it also keeps the later
// cast to qint64 in range.
bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
}

std::optional<QJsonObject> parseObject(const std::string &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // An empty body is a parse error, and valid JSON with an array at the top is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

namespace {
// The value under key when it is there and not null; a missing one is a problem only when required.
std::optional<QJsonValue> present(const QJsonObject &object, const QString &key, const QString &path,
                                  Problems &problems, bool required)
{
    // QJsonObject::value gives an undefined value for an absent key, so absent and null take the
    // same way out.
    const QJsonValue value = object.value(key);
    if (!value.isUndefined() && !value.isNull())
        return value;
    if (required)
        problems.add(fieldPath(path, key), "is missing");
    return std::nullopt;
}

// An array whose every element passes isElement; one problem for the whole field otherwise.
template <typename List, typename IsElement, typename Convert>
std::optional<List> readList(const QJsonObject &object, const QString &key, const QString &path, Problems &problems,
                             bool required, const char *message, IsElement isElement, Convert convert)
{
    const std::optional<QJsonValue> value = present(object, key, path, problems, required);
    if (!value)
        return std::nullopt;
    if (!value->isArray()) {
        problems.add(fieldPath(path, key), message);
        return std::nullopt;
    }
    // An empty array yields an empty list, which callers can tell from the nullopt of a missing
    // field.
    List list;
    for (const QJsonValue &element : value->toArray()) {
        if (!isElement(element)) {
            problems.add(fieldPath(path, key), message);
            return std::nullopt;
        }
        list.push_back(convert(element));
    }
    return list;
}

// Expects a value that isInteger has accepted; the cast is then exact.
qint64 toInteger(const QJsonValue &value)
{
    return qint64(value.toDouble());
}
bool isString(const QJsonValue &value)
{
    return value.isString();
}
QString toString(const QJsonValue &value)
{
    return value.toString();
}
} // namespace

std::optional<QString> readString(const QJsonObject &object, const QString &key, const QString &path,
                                  Problems &problems, bool required)
{
    const std::optional<QJsonValue> value = present(object, key, path, problems, required);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        problems.add(fieldPath(path, key), "must be a string");
        return std::nullopt;
    }
    return value->toString();
}

std::optional<qint64> readInteger(const QJsonObject &object, const QString &key, const QString &path,
                                  Problems &problems, bool required)
{
    const std::optional<QJsonValue> value = present(object, key, path, problems, required);
    if (!value)
        return std::nullopt;
    if (!isInteger(*value)) {
        problems.add(fieldPath(path, key), "must be an integer");
        return std::nullopt;
    }
    return toInteger(*value);
}

std::optional<std::vector<qint64>> readIntegerList(const QJsonObject &object, const QString &key, const QString &path,
                                                   Problems &problems, bool required)
{
    return readList<std::vector<qint64>>(object, key, path, problems, required, "must be an array of integers",
                                         isInteger, toInteger);
}

std::optional<QStringList> readStringList(const QJsonObject &object, const QString &key, const QString &path,
                                          Problems &problems, bool required)
{
    return readList<QStringList>(object, key, path, problems, required, "must be an array of strings", isString,
                                 toString);
}

void rejectUnknownKeys(const QJsonObject &object, const QStringList &known, const QString &path, Problems &problems)
{
    for (const QString &key : object.keys()) {
        if (!known.contains(key))
            problems.add(fieldPath(path, key), "is not a known key");
    }
}

// The clock time is formatted in UTC and the "Z" is appended by hand: 0 becomes
// 1970-01-01T00:00:00Z.
QString isoDate(qint64 epochSeconds)
{
    return QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss") + "Z";
}

std::optional<qint64> parseIsoDate(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks digits and separators, not the calendar: 2024-02-30 matches it and is
    // refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    if (match.captured(7) != "Z") {
        const int offset = match.captured(9).toInt() * 3600 + match.captured(10).toInt() * 60;
        // Local time is UTC plus the offset, so a positive offset is taken away: 12:00:00+02:00
        // has the offset 7200 and becomes 10:00:00 UTC, while 12:00:00-02:00 becomes 14:00:00.
        seconds -= match.captured(8) == "+" ? offset : -offset;
    }
    return seconds;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace devservice
