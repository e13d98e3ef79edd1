#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QCoroNetworkReply>
#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace OpenAPIRuntime {

Q_LOGGING_CATEGORY(lcTransport, "com.melvaron.core.http-transport")

namespace {

URLErrorCode codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: return URLErrorCode::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    // The connection went after the request was sent, and the request was not sent again.
    case QNetworkReply::ContentReSendError: return URLErrorCode::networkConnectionLost;
    case QNetworkReply::HostNotFoundError: return URLErrorCode::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: return URLErrorCode::timedOut;
    case QNetworkReply::OperationCanceledError: return URLErrorCode::cancelled;
    case QNetworkReply::SslHandshakeFailedError: return URLErrorCode::secureConnectionFailed;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return URLErrorCode::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError: return URLErrorCode::httpTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError: return URLErrorCode::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError: return URLErrorCode::badServerResponse;
    default: return URLErrorCode::unknown;
    }
}

// Errors that Qt derives from the HTTP status of a complete response; a 3xx that
// the redirect policy does not follow is a response too. Everything else (a body
// cut off by the peer included) means there is no response to hand back.
bool isResponse(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    if (error == QNetworkReply::ContentReSendError)
        return false;
    return error == QNetworkReply::NoError || error == QNetworkReply::InsecureRedirectError || (e >= 201 && e <= 299)
           || error == QNetworkReply::ProtocolInvalidOperationError || (e >= 401 && e <= 499);
}

// A request body that Qt can read once only. When a connection closes after a
// request went out and before any answer came, Qt's HTTP layer sends the request
// again on a new connection by itself, unless it cannot rewind the body; then the
// reply fails with ContentReSendError.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_position + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_position);
        std::memcpy(data, m_bytes.constData() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_position = 0;
};

// Bytes short of the declared Content-Length: the answer was cut off, though Qt
// may report it complete. The body is never one Qt decompressed (see send()).
bool isCutShort(const QNetworkReply &reply, const QString &method, int status, qint64 received)
{
    if (method.compare(u"HEAD", Qt::CaseInsensitive) == 0 || status == 204 || status == 304
        || (status >= 100 && status < 200))
        return false;
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    return declared.isValid() && received < declared.toLongLong();
}

} // namespace

bool HTTPTransport::isSafeToRepeat(const HTTPRequest &request)
{
    const QString method = request.method.toUpper();
    if (method == u"GET" || method == u"HEAD" || method == u"OPTIONS" || method == u"PUT" || method == u"DELETE")
        return true;
    if (method == u"POST" || method == u"PATCH") {
        const std::optional<QString> key = request.headerFields.value(QStringLiteral("Idempotency-Key"));
        return key && !key->isEmpty();
    }
    return false;
}

HTTPTransport::HTTPTransport()
    : HTTPTransport(Options{})
{
}

HTTPTransport::HTTPTransport(Options options)
    : m_options(options)
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HTTPTransport::~HTTPTransport() = default;

QUrl HTTPTransport::requestURL(const QUrl &baseURL, const QString &path)
{
    QByteArray base = baseURL.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith('/'))
        base.chop(1);
    return QUrl::fromEncoded(base + path.toLatin1(), QUrl::StrictMode);
}

QCoro::Task<HTTPResult> HTTPTransport::send(HTTPRequest request, std::optional<HTTPBody> body, QUrl baseURL,
                                            QString operationID, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    const QUrl url = requestURL(baseURL, request.path);
    if (!url.isValid() || url.host().isEmpty())
        throw TransportError(URLErrorCode::badURL, QStringLiteral("Invalid request URL for %1").arg(operationID));

    QNetworkRequest networkRequest(url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const HTTPField &f : request.headerFields.fields()) {
        HTTPFields::validate(f.name, f.value);
        const QStringList values = request.headerFields.values(f.name);
        networkRequest.setRawHeader(f.name.toLatin1(), values.join(QStringLiteral(", ")).toLatin1());
    }
    // Without a caller's own field Qt would ask for a compressed answer and decompress it itself,
    // dropping Content-Length: a cut gzip body would then pass for a whole one.
    if (!request.headerFields.value(QStringLiteral("Accept-Encoding")))
        networkRequest.setRawHeader("Accept-Encoding", "identity");

    const QByteArray verb = request.method.toLatin1();
    QNetworkReply *rawReply = nullptr;
    if (!isSafeToRepeat(request)) {
        // Sent once whatever happens to the connection: a repeat is the retrying middleware's
        // decision, which knows when the service cannot have acted on the first send.
        auto *device = new OneShotBody(body ? body->bytes() : QByteArray());
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, device->bytesAvailable());
        networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        rawReply = m_manager->sendCustomRequest(networkRequest, verb, device);
        device->setParent(rawReply);
    } else {
        rawReply = body ? m_manager->sendCustomRequest(networkRequest, verb, body->bytes())
                        : m_manager->sendCustomRequest(networkRequest, verb);
    }
    // Our own connections go with this call; Qt's stay. The reply may end inside abort(), which
    // resumes this call at once and only afterwards tells Qt's network thread to drop the
    // connection: cut from that, the connection would stay busy with the unread rest.
    QList<QMetaObject::Connection> connections;
    const auto release = [&connections](QNetworkReply *r) {
        for (const QMetaObject::Connection &c : std::as_const(connections))
            QObject::disconnect(c);
        r->deleteLater();
    };
    const std::unique_ptr<QNetworkReply, decltype(release)> reply(rawReply, release);
    // Qt's network thread reads ahead of us only this far: an endless body is held
    // in memory up to the size limit, not as fast as the peer sends it. The size reaches
    // that thread only once the request has started there, which for a request with a body
    // is an event later (the size set now is dropped): set it again after that event, and
    // once more when the headers arrive.
    const qint64 readBufferSize = m_options.readBufferSize;
    const auto limitReadAhead = [rawReply, readBufferSize] { rawReply->setReadBufferSize(readBufferSize); };
    limitReadAhead();
    QMetaObject::invokeMethod(rawReply, limitReadAhead, Qt::QueuedConnection);
    connections.append(QObject::connect(rawReply, &QNetworkReply::metaDataChanged, rawReply, limitReadAhead));

    // Qt keeps no header over its own limits (100 fields, 100 KiB a field, 256 KiB in all): it
    // drops every field without a word and reads on, so a response with a status and no field
    // at all had one. Either way the call ends here, before the body.
    bool headerTooLarge = false;
    const qint64 headerLimit = m_options.maximumResponseHeaderSize;
    connections.append(QObject::connect(rawReply, &QNetworkReply::metaDataChanged, rawReply, [&] {
        const QList<QNetworkReply::RawHeaderPair> &pairs = rawReply->rawHeaderPairs();
        qint64 size = 0;
        for (const auto &[name, value] : pairs)
            size += name.size() + value.size() + 4;
        const bool dropped = pairs.isEmpty() && rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (size > headerLimit || dropped) {
            headerTooLarge = true;
            rawReply->abort();
        }
    }));

    // Kept as read and joined once at the end: a large body is not copied as it grows.
    QByteArrayList parts;
    qint64 receivedSize = 0;
    bool tooLarge = false;
    bool timedOut = false;
    const qint64 limit = m_options.maximumResponseBodySize;
    const auto take = [&] {
        if (tooLarge)
            return;
        QByteArray chunk = rawReply->readAll();
        if (receivedSize + chunk.size() > limit) {
            tooLarge = true;
            parts.clear();
            rawReply->abort();
            return;
        }
        receivedSize += chunk.size();
        if (!chunk.isEmpty())
            parts.append(std::move(chunk));
    };
    connections.append(QObject::connect(rawReply, &QNetworkReply::readyRead, rawReply, take));

    QTimer timer;
    timer.setSingleShot(true);
    connections.append(QObject::connect(&timer, &QTimer::timeout, rawReply, [&] {
        timedOut = true;
        rawReply->abort();
    }));
    timer.start(m_options.timeout);

    const QPointer<QNetworkReply> guarded(rawReply);
    const CancellationRegistration registration = cancellation.onCancel([guarded] {
        // The token may fire on another thread; the reply is aborted on its own.
        if (guarded)
            QMetaObject::invokeMethod(guarded.data(), [guarded] {
                if (guarded)
                    guarded->abort();
            });
    });

    if (!rawReply->isFinished())
        co_await rawReply;
    timer.stop();

    if (cancellation.isCancelled())
        throw CancelledError();

    const QVariant status = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = rawReply->error();
    if (headerTooLarge)
        throw TransportError(URLErrorCode::cannotParseResponse,
                             QStringLiteral("The response header is larger than %1 bytes").arg(headerLimit));
    if (timedOut)
        throw TransportError(URLErrorCode::timedOut,
                             QStringLiteral("No complete response within %1 ms").arg(m_options.timeout.count()));
    if (!status.isValid() || !(isResponse(error) || (tooLarge && error == QNetworkReply::OperationCanceledError))) {
        const URLErrorCode code = codeFor(error);
        qCDebug(lcTransport) << "transport failure" << operationID << urlErrorCodeName(code) << rawReply->errorString();
        throw TransportError(code, rawReply->errorString());
    }

    HTTPResult result;
    result.response.status = status.toInt();
    for (const auto &[name, value] : rawReply->rawHeaderPairs()) {
        try {
            result.response.headerFields.append(QString::fromLatin1(name), QString::fromLatin1(value));
        } catch (const InvalidHeaderFieldError &) {
            // A field that could not be sent back is not kept.
        }
    }
    take();
    if (tooLarge) {
        result.body = HTTPBody::exceedingLimit(limit);
    } else {
        const int code = result.response.status;
        if (isCutShort(*rawReply, request.method, code, receivedSize)) {
            qCDebug(lcTransport) << "transport failure" << operationID << "answer cut short at" << receivedSize
                                 << "bytes";
            throw TransportError(URLErrorCode::networkConnectionLost,
                                 QStringLiteral("The answer ended after %1 of %2 bytes")
                                     .arg(receivedSize)
                                     .arg(rawReply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
        }
        if (!(code == 204 || code == 304 || (code >= 100 && code < 200)) || receivedSize > 0)
            result.body = HTTPBody(parts.size() == 1 ? parts.first() : parts.join());
    }
    co_return result;
}

} // namespace OpenAPIRuntime
