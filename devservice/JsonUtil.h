#pragma once

// Reading request bodies field by field, collecting what is wrong under the field's path.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace devservice {

struct Problems {
    QMap<QString, QStringList> byField;
    void add(const QString &field, const QString &message) { byField[field].append(message); }
    bool empty() const { return byField.isEmpty(); }
    QString first() const;
    QJsonObject errorsBody() const; // {"errors": {field: [messages]}}
};

bool isInteger(const QJsonValue &value);
std::optional<QJsonObject> parseObject(const std::string &body);

// Each reader returns the value when it has the type; a missing or null optional gives nothing
// without a problem, a missing required one or a wrong type adds one.
std::optional<QString> readString(const QJsonObject &object, const QString &key, const QString &path,
                                  Problems &problems, bool required);
std::optional<qint64> readInteger(const QJsonObject &object, const QString &key, const QString &path,
                                  Problems &problems, bool required);
std::optional<std::vector<qint64>> readIntegerList(const QJsonObject &object, const QString &key, const QString &path,
                                                   Problems &problems, bool required);
std::optional<QStringList> readStringList(const QJsonObject &object, const QString &key, const QString &path,
                                          Problems &problems, bool required);
void rejectUnknownKeys(const QJsonObject &object, const QStringList &known, const QString &path, Problems &problems);

QString isoDate(qint64 epochSeconds);
// The internet date-time form without fractional seconds, with "Z" or a numeric offset.
std::optional<qint64> parseIsoDate(const QString &text);

QByteArray compactJson(const QJsonObject &object);

} // namespace devservice
