#pragma once

// Strict JSON reading and writing shared by every value type that has a JSON form.
//
// Reading: a missing or null required key, or a value of the wrong type, fails the
// whole document with a DecodingError that names the key path ("tracks[2].stem").
// Optional keys may be absent or null. Integers must be whole numbers.
// Writing: required keys are always written; absent optionals are left out.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace Json {

class DecodingError : public std::runtime_error {
public:
    enum class Kind { missingKey, wrongType, invalidValue, unknownKey, malformed };
    DecodingError(Kind kind, QString path, QString detail);
    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    const QString &detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
};

class Reader;

// A located JSON value: the value and the key path that leads to it.
class Value {
public:
    Value(QJsonValue value, QString path)
        : m_value(std::move(value))
        , m_path(std::move(path))
    {
    }

    const QString &path() const { return m_path; }
    const QJsonValue &raw() const { return m_value; }
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    QString toString() const;
    qint64 toInteger() const;
    double toDouble() const;
    bool toBool() const;
    Reader toObject() const;
    QList<Value> toArray() const;
    QStringList toStringList() const;
    QList<qint64> toIntegerList() const;

    template <typename T, typename F> QList<T> toList(F &&decodeElement) const
    {
        QList<T> result;
        for (const Value &element : toArray())
            result.append(decodeElement(element));
        return result;
    }

    [[noreturn]] void fail(DecodingError::Kind kind, const QString &detail) const;

private:
    QJsonValue m_value;
    QString m_path;
};

// A located JSON object.
class Reader {
public:
    explicit Reader(QJsonObject object, QString path = {});

    // Parses a whole document whose top level must be an object.
    static Reader parse(const QByteArray &data);

    const QString &path() const { return m_path; }
    const QJsonObject &object() const { return m_object; }
    bool contains(const QString &key) const;

    Value required(const QString &key) const;
    std::optional<Value> optional(const QString &key) const;

    QString string(const QString &key) const { return required(key).toString(); }
    qint64 integer(const QString &key) const { return required(key).toInteger(); }
    double number(const QString &key) const { return required(key).toDouble(); }
    bool boolean(const QString &key) const { return required(key).toBool(); }
    Reader object(const QString &key) const { return required(key).toObject(); }
    QStringList stringList(const QString &key) const { return required(key).toStringList(); }
    QList<qint64> integerList(const QString &key) const { return required(key).toIntegerList(); }
    QMap<QString, QString> stringMap(const QString &key) const;

    std::optional<QString> optString(const QString &key) const;
    std::optional<qint64> optInteger(const QString &key) const;
    std::optional<double> optNumber(const QString &key) const;
    std::optional<bool> optBoolean(const QString &key) const;
    std::optional<QStringList> optStringList(const QString &key) const;
    std::optional<QList<qint64>> optIntegerList(const QString &key) const;

    template <typename T, typename F> QList<T> list(const QString &key, F &&decodeElement) const
    {
        return required(key).toList<T>(std::forward<F>(decodeElement));
    }
    template <typename T, typename F> std::optional<QList<T>> optList(const QString &key, F &&decodeElement) const
    {
        auto v = optional(key);
        if (!v)
            return std::nullopt;
        return v->toList<T>(std::forward<F>(decodeElement));
    }

    // For schemas that accept no keys beyond their own.
    void rejectUnknownKeys(const QStringList &known) const;

private:
    QJsonObject m_object;
    QString m_path;
};

// Builds an object; optionals that hold nothing are left out.
class Writer {
public:
    Writer &set(const QString &key, const QJsonValue &value)
    {
        m_object.insert(key, value);
        return *this;
    }
    template <typename T> Writer &setIf(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, toJson(*value));
        return *this;
    }
    QJsonObject object() const { return m_object; }

    static QJsonValue toJson(const QString &v) { return v; }
    static QJsonValue toJson(qint64 v) { return v; }
    static QJsonValue toJson(int v) { return v; }
    static QJsonValue toJson(double v) { return v; }
    static QJsonValue toJson(bool v) { return v; }
    static QJsonValue toJson(const QJsonValue &v) { return v; }
    static QJsonValue toJson(const QJsonObject &v) { return v; }
    static QJsonValue toJson(const QJsonArray &v) { return v; }
    static QJsonValue toJson(const QStringList &v) { return QJsonArray::fromStringList(v); }
    static QJsonValue toJson(const QList<qint64> &v);

private:
    QJsonObject m_object;
};

QJsonArray toArray(const QList<qint64> &values);
QJsonObject toObject(const QMap<QString, QString> &map);

// Compact bytes of an object, for storage.
QByteArray encode(const QJsonObject &object);

} // namespace Json
