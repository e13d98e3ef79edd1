#pragma once

// HTTP request and response values of the contract runtime. Header fields keep
// their order; names compare without regard to case. Bodies are immutable
// bytes, so a middleware may hand the same body to `next` again.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace OpenAPIRuntime {

// A header field name or value that cannot go on the wire (CR, LF, NUL or
// another control character; a name that is not a token).
class InvalidHeaderFieldError : public std::invalid_argument {
public:
    explicit InvalidHeaderFieldError(const QString &message)
        : std::invalid_argument(message.toStdString())
    {
    }
};

struct HTTPField {
    QString name;
    QString value; // one byte per character (Latin-1) on the wire
    bool operator==(const HTTPField &other) const;
};

class HTTPFields {
public:
    HTTPFields() = default;

    // Throws InvalidHeaderFieldError for a name or value that cannot be sent.
    void append(const QString &name, const QString &value);
    // Replaces every field of that name by one field, kept at the first one's place.
    void set(const QString &name, const QString &value);
    void remove(const QString &name);

    bool contains(const QString &name) const;
    // The first value of that name, or nothing.
    std::optional<QString> value(const QString &name) const;
    QStringList values(const QString &name) const;

    const QList<HTTPField> &fields() const { return m_fields; }
    qsizetype size() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.isEmpty(); }

    bool operator==(const HTTPFields &) const = default;

    static void validate(const QString &name, const QString &value);

private:
    QList<HTTPField> m_fields;
};

struct HTTPRequest {
    QString method; // "GET", "POST", ...
    QString path;   // percent-encoded path, with the query after "?" when there is one
    HTTPFields headerFields;
    bool operator==(const HTTPRequest &) const = default;
};

struct HTTPResponse {
    int status = 0;
    HTTPFields headerFields;
    bool operator==(const HTTPResponse &) const = default;
};

// A request or response body. Copies share the bytes; two bodies are equal only
// when they are the same body object.
class HTTPBody {
public:
    explicit HTTPBody(QByteArray bytes);
    // A response body that was cut off because it grew beyond `limit` bytes.
    static HTTPBody exceedingLimit(qint64 limit);

    const QByteArray &bytes() const { return m_storage->bytes; }
    qint64 size() const { return m_storage->bytes.size(); }
    // Set when the transport stopped reading at its size limit; reading it for
    // decoding then fails instead of holding an unbounded body in memory.
    std::optional<qint64> exceededLimit() const { return m_storage->exceededLimit; }

    bool operator==(const HTTPBody &other) const { return m_storage == other.m_storage; }

private:
    struct Storage {
        QByteArray bytes;
        std::optional<qint64> exceededLimit;
    };
    std::shared_ptr<const Storage> m_storage;
};

// What a transport or middleware hands back.
struct HTTPResult {
    HTTPResponse response;
    std::optional<HTTPBody> body;
};

// The payload of an undocumented status: the header fields and the body, unread.
struct UndocumentedPayload {
    HTTPFields headerFields;
    std::optional<HTTPBody> body;
    bool operator==(const UndocumentedPayload &) const = default;
};

// Printing for error descriptions. Credentials are never printed: the values of
// "Authorization", "Cookie", "Set-Cookie" and "Proxy-Authorization" are redacted,
// and bodies are described by their size only.
QString describe(const HTTPRequest &request);
QString describe(const HTTPResponse &response);
QString describe(const HTTPBody &body);
QString describe(const HTTPFields &fields);

} // namespace OpenAPIRuntime
