#pragma once

// The live value of V3APIClient: nineteen operations that share one Session,
// which builds the contract client on first use with the middleware chain
// HeaderDecodingMiddleware, V3LoggingMiddleware, AuthorizationMiddleware,
// V3APIErrorHandlingMiddleware, V3RetryingMiddleware (the first sees each
// request first), over the HTTP transport.
//
// The application registers it once at start:
//
//   Dependencies::current().set<V3APIClient>(V3APIClientLive::live());
//
// Errors: an operation fails with a bare V3APIError for the outcomes it reads
// from a response; the middlewares' V3APIError values (invalidRequest,
// unauthorized, needUpdateVersion, networkError) arrive inside the contract's
// OpenAPIRuntime::ClientError. apiError() yields the V3APIError in either form.
// A cancelled call (see V3APICancellation.h) fails with CancelledError.
//
// The transport belongs to the thread of the first call (the main thread in
// the application); the operations never block it, they await the network.

#include "V3APIClient/V3APIClient.h"
#include "V3APIClient/V3APIError.h"
#include "V3APIClientLive/Contract/Client.h"
#include "V3APIClientLive/Middleware/V3RetryingMiddleware.h"

#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace V3APIClientLive {

struct Configuration {
    // Read when the contract client is built (once). Default: the appEnvironment's base address.
    std::function<QUrl()> baseURL;
    // Read on every call that sends "Accept-Language". Default: the appEnvironment's language code.
    std::function<QString()> preferredLanguage;
    // Default: HTTPTransport with its default options.
    std::function<std::shared_ptr<OpenAPIRuntime::ClientTransport>()> makeTransport;
    V3RetryingMiddleware::DelayPolicy retryDelay = V3RetryingMiddleware::DelayPolicy::constant(std::chrono::seconds(1));
};

// The one session of a live client: base address, preferred language and the
// lazily built contract client.
class Session {
public:
    explicit Session(Configuration configuration = {});

    QUrl apiBaseURL() const;
    QString preferredLanguage() const;
    // "ja" when the preferred language is exactly "ja", else "en".
    V3APIContract::Components::Parameters::AcceptLanguage acceptLanguage() const;
    // Built on the first read, under a lock; every later read gives the same one.
    std::shared_ptr<V3APIContract::APIProtocol> client();

    using Token = CancellationToken;
    QCoro::Task<V3TagsResponse> getTags(Token token);
    QCoro::Task<V3ProjectResponse> createProject(V3ProjectCreateRequest request, Token token);
    QCoro::Task<V3ProjectResponse> updateProject(V3ProjectUpdateRequest request, Token token);
    QCoro::Task<V3SamplesResponse> getSamples(V3SamplesRequest request, std::optional<qint64> page,
                                              std::optional<qint64> limit, Token token);
    QCoro::Task<V3StemSearchQueryResponse> searchStemsByQuery(V3StemSearchQueryRequest request, Token token);
    QCoro::Task<V3UserResponse> getUserStatus(Token token);
    QCoro::Task<V3VorlDownloadUsageResponse> getVorlDownloadUsage(Token token);
    QCoro::Task<V3VorlDownloadUsageResponse> recordVorlDownload(V3VorlDownloadKind kind, qint64 credits,
                                                                std::optional<QString> idempotencyKey, Token token);
    QCoro::Task<V3TokenResponse> token(V3TokenRequest request, Token token);
    QCoro::Task<void> logout(Token token);
    QCoro::Task<QList<V3GenreGroupBpmRange>> getGenreGroupsBpmsKeys(Token token);
    QCoro::Task<V3ProjectListResponse> listProjects(std::optional<qint64> page, std::optional<qint64> limit,
                                                    std::optional<ProjectSortField> sortBy,
                                                    std::optional<ProjectSortOrder> sortOrder,
                                                    std::optional<QDateTime> updatedSince, Token token);
    QCoro::Task<V3PersistedProjectResponse> saveProject(V3Project project, Token token);
    QCoro::Task<V3PersistedProjectResponse> getProject(QString remoteId, Token token);
    QCoro::Task<V3PersistedProjectResponse> replaceProject(QString remoteId, V3Project project, QString etag,
                                                           bool force, Token token);
    QCoro::Task<void> deleteProject(QString remoteId, QString etag, bool permanent, bool force, Token token);

    // The "Idempotency-Key" of a first save: a name-based UUID of the project's
    // own id and the compact JSON of the body, so that repeating the same save sends the
    // same key and an edited project a new one.
    static QString saveIdempotencyKey(const V3Project &project);

private:
    Configuration m_configuration;
    std::once_flag m_clientOnce;
    std::shared_ptr<V3APIContract::APIProtocol> m_client;
};

// A live record over its own new session.
V3APIClient makeLiveV3APIClient(Configuration configuration = {});
// The process's one live record (built on first use); copies share its session.
V3APIClient live();

// The V3APIError of a failure: the error itself, or the one inside the
// contract's ClientError (at any depth); nothing for any other error.
std::optional<V3APIError> apiError(const std::exception_ptr &error);

} // namespace V3APIClientLive
