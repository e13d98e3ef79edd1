#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace OpenAPIRuntime {

Q_LOGGING_CATEGORY(lcTransport, "com.melvaron.core.http-transport")

namespace {

URLErrorCode codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return URLErrorCode::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return URLErrorCode::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return URLErrorCode::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return URLErrorCode::timedOut;
    case QNetworkReply::OperationCanceledError:
        return URLErrorCode::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return URLErrorCode::secureConnectionFailed;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return URLErrorCode::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return URLErrorCode::httpTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
        return URLErrorCode::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        return URLErrorCode::badServerResponse;
    default:
        return URLErrorCode::unknown;
    }
}

// Errors that Qt derives from the HTTP status of a complete response; a 3xx that
// the redirect policy does not follow is a response too. Everything else (a body
// cut off by the peer included) means there is no response to hand back.
bool isResponse(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    return error == QNetworkReply::NoError || error == QNetworkReply::InsecureRedirectError
        || (e >= 201 && e <= 299) || error == QNetworkReply::ProtocolInvalidOperationError || (e >= 401 && e <= 499);
}

} // namespace

HTTPTransport::HTTPTransport() : HTTPTransport(Options{}) {}

HTTPTransport::HTTPTransport(Options options)
    : m_options(options), m_manager(std::make_unique<QNetworkAccessManager>())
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

    QNetworkReply *rawReply = body ? m_manager->sendCustomRequest(networkRequest, request.method.toLatin1(), body->bytes())
                                   : m_manager->sendCustomRequest(networkRequest, request.method.toLatin1());
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(rawReply, [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    });

    QByteArray received;
    bool tooLarge = false;
    bool timedOut = false;
    const qint64 limit = m_options.maximumResponseBodySize;
    QObject::connect(rawReply, &QNetworkReply::readyRead, rawReply, [&] {
        if (tooLarge)
            return;
        const QByteArray chunk = rawReply->readAll();
        if (received.size() + chunk.size() > limit) {
            tooLarge = true;
            received.clear();
            received.squeeze();
            rawReply->abort();
            return;
        }
        received += chunk;
    });

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, rawReply, [&] {
        timedOut = true;
        rawReply->abort();
    });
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
    if (timedOut)
        throw TransportError(URLErrorCode::timedOut, QStringLiteral("No complete response within %1 ms")
                                                         .arg(m_options.timeout.count()));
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
    if (tooLarge) {
        result.body = HTTPBody::exceedingLimit(limit);
    } else {
        received += rawReply->readAll();
        const int code = result.response.status;
        if (!(code == 204 || code == 304 || (code >= 100 && code < 200)) || !received.isEmpty())
            result.body = HTTPBody(std::move(received));
    }
    co_return result;
}

} // namespace OpenAPIRuntime
