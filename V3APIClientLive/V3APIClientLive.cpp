/*
 * Implements the client record: a Session method for each operation, and closures that forward to
 * it. A method maps the domain request into a generated input, gets the shared client, awaits the
 * call and tests the output for the cases it knows; success is mapped back to a domain value, and
 * what is left mostly ends in fail. Session builds the client with its middlewares on first use
 * and keeps it. The language, where sent, and the cancellation are read per call, the base address
 * when the client is built. Errors thrown by the call itself pass through uncaught.
 */
#include "Core/Error/WrappingError.h"
#include "V3APIClientLive/V3APIClientLive.h"

#include "Core/Environment/AppEnvironment.h"
#include "Core/Json/StrictJson.h"
#include "Core/Logging/Logging.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"
#include "V3APIClientLive/Mapping/V3APIMapping.h"
#include "V3APIClientLive/Middleware/AuthorizationMiddleware.h"
#include "V3APIClientLive/Middleware/HeaderDecodingMiddleware.h"
#include "V3APIClientLive/Middleware/V3APIErrorHandlingMiddleware.h"
#include "V3APIClientLive/Middleware/V3LoggingMiddleware.h"

namespace V3APIClientLive {

namespace Ops = V3APIContract::Operations;
namespace S = V3APIContract::Components::Schemas;
namespace P = V3APIContract::Components::Parameters;
using OpenAPIRuntime::caseOf;
using Case = V3APIError::Case;

namespace {
namespace tags = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments;
namespace genreGroups = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys;
namespace listOp = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace createOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace updateOp = Ops::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace saveOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save;
namespace getOp = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace putOp = Ops::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace deleteOp = Ops::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace samplesOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples;
namespace searchOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query;
namespace meOp = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me;
namespace usageOp = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage;
namespace downloadsOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads;
namespace logoutOp = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout;
namespace tokenOp = Ops::post_sol_oauth_sol_token;

// Being noreturn, it can close a coroutine that has no co_return on that path. The exception
// reaches whoever awaits the task.
[[noreturn]] void fail(Case c)
{
    throw V3APIError(c);
}

// An undocumented status from 500 to 599.
template <typename Output> bool isUndocumentedServerError(const Output &output)
{
    // caseOf gives a null pointer when the output holds another case, so a documented status is
    // not counted here, even one in this range.
    const auto *undocumented = caseOf<OpenAPIRuntime::Undocumented>(output);
    return undocumented && undocumented->statusCode >= 500 && undocumented->statusCode <= 599;
}

// A 422's problems, one per field and message, the field by its last name: "name must not be blank".
V3APIError refusal(const S::ValidationErrorResponse &body)
{
    // Traced: the key "project.name" with the message "must not be blank" gives the field "name"
    // and the problem "name must not be blank". A field with two messages gives two problems.
    QStringList problems;
    const auto &errors = body.errors.additionalProperties;
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        // Index -1 takes the part after the last dot, or the whole key if it has none. A key that
        // is empty or ends in a dot gives an empty field, and then the message stands alone.
        const QString field = it.key().section(u'.', -1);
        for (const QString &message : it.value())
            problems << (field.isEmpty() ? message : field + u' ' + message);
    }
    return V3APIError::refused(problems);
}

// The logging middleware stores this as a reference, so the category must live as long as the
// client.
const QLoggingCategory &loggingCategory()
{
    return Logging::category(Logging::subsystem(), QStringLiteral("v3-logging-middleware"));
}

// A category apart from the request log, so that retry messages can be switched on or off by
// themselves.
const QLoggingCategory &retryingCategory()
{
    return Logging::category(Logging::subsystem(), QStringLiteral("v3-retrying-middleware"));
}
} // namespace

// Fills in only the functions the caller left empty. The defaults look up the environment when
// they are called, not here, so a session can be made before the dependencies are ready.
Session::Session(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    if (!m_configuration.baseURL)
        m_configuration.baseURL = [] { return Dependencies::current().get<AppEnvironment>().baseURL(); };
    if (!m_configuration.preferredLanguage)
        m_configuration.preferredLanguage = [] { return Dependencies::current().get<AppEnvironment>().languageCode(); };
    if (!m_configuration.makeTransport)
        m_configuration.makeTransport = [] { return std::make_shared<OpenAPIRuntime::HTTPTransport>(); };
}

// client() calls this while it builds the client, so an address that changes afterwards does not
// reach a client already built.
QUrl Session::apiBaseURL() const
{
    return m_configuration.baseURL();
}

QString Session::preferredLanguage() const
{
    return m_configuration.preferredLanguage();
}

// Only the exact text "ja" selects Japanese; "fr", for instance, falls back to English. The
// language is read anew for each request that sends it, so a change takes effect without a new
// client.
P::AcceptLanguage Session::acceptLanguage() const
{
    return preferredLanguage() == u"ja" ? P::AcceptLanguage::ja : P::AcceptLanguage::en;
}

// Threads that arrive together wait for one construction and then share its client. If
// construction throws, call_once leaves the flag unset and the next call tries again.
std::shared_ptr<V3APIContract::APIProtocol> Session::client()
{
    std::call_once(m_clientOnce, [this] {
        // The order counts: error handling stands ahead of retrying because it is meant to see a
        // transport failure only after the retries are used up. The logging limit of 40960 bytes
        // is inclusive.
        QList<std::shared_ptr<OpenAPIRuntime::ClientMiddleware>> middlewares{
            std::make_shared<HeaderDecodingMiddleware>(),
            std::make_shared<V3LoggingMiddleware>(loggingCategory(), V3BodyLoggingPolicy::upTo(40960)),
            std::make_shared<AuthorizationMiddleware>(),
            std::make_shared<V3APIErrorHandlingMiddleware>(),
            V3RetryingMiddleware::live(retryingCategory(), m_configuration.retryDelay),
        };
        // The operations' paths carry their prefixes: the server URL is the bare base address.
        // An input is the request's body and headers, which never go into a text that may
        // reach a log or the screen; the error keeps the request itself for code that reads it.
        m_client = std::make_shared<V3APIContract::Client>(apiBaseURL(), m_configuration.makeTransport(),
                                                           std::move(middlewares),
                                                           OpenAPIRuntime::UniversalClient::InputPrinting::redacted);
    });
    return m_client;
}

namespace {
// Derives the key from the content: a version 5 UUID is a hash of a namespace, here the project's
// id, and a name, here the encoded body. Saving the same content again thus gives the same key,
// while an edit gives a new one.
QString saveKey(const QUuid &projectID, const S::ProjectSaveRequest &body)
{
    // The text is 36 characters, upper case, without braces. Changing this format or the encoding
    // would change the keys of saves that are being repeated.
    return QUuid::createUuidV5(projectID, Json::encode(OpenAPIRuntime::encode(body).toObject()))
        .toString(QUuid::WithoutBraces)
        .toUpper();
}
} // namespace

// Builds the same body as saveProject, so a caller learns the key that a save of this project will
// carry. The two must be changed together.
QString Session::saveIdempotencyKey(const V3Project &project)
{
    return saveKey(project.id, S::ProjectSaveRequest{V3APIMapping::project(project)});
}

// MARK: Catalogue, account and downloads

QCoro::Task<V3TagsResponse> Session::getTags(Token token)
{
    tags::Input input;
    // Set before the await, like everything else these methods take from the session.
    input.headers.Accept_hyphen_Language = acceptLanguage();
    // The local pointer keeps the client alive while the call is suspended. The other methods hold
    // it in the same way.
    const auto api = client();
    const auto output = co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments(input, token);
    if (const auto *ok = caseOf<tags::Output::Ok>(output))
        co_return V3APIMapping::tags(ok->body.json);
    fail(Case::unknown);
}

QCoro::Task<V3SamplesResponse> Session::getSamples(V3SamplesRequest request, std::optional<qint64> page,
                                                   std::optional<qint64> limit, Token token)
{
    samplesOp::Input input;
    // An absent page or limit stays absent; no default is put in here.
    input.query.page = page;
    input.query.limit = limit;
    input.headers.Accept_hyphen_Language = acceptLanguage();
    // The filter travels in a POST body and no idempotency key is set, so a server error is not
    // retried, unlike for the GET operations.
    input.body.json = V3APIMapping::samplesRequest(request);
    const auto api = client();
    const auto output = co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(input, token);
    if (const auto *ok = caseOf<samplesOp::Output::Ok>(output))
        co_return V3APIMapping::samplePage(ok->body.json);
    // Reached for each outcome other than Ok that did not already throw inside the call, a server
    // error included.
    fail(Case::unknown);
}

QCoro::Task<V3StemSearchQueryResponse> Session::searchStemsByQuery(V3StemSearchQueryRequest request, Token token)
{
    searchOp::Input input;
    input.headers.Accept_hyphen_Language = acceptLanguage();
    // This search is a POST without a key as well: it is sent again only after a failure that kept
    // it from reaching the service.
    input.body.json = V3APIMapping::stemSearchRequest(request);
    const auto api = client();
    const auto output =
        co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query(input, token);
    if (const auto *ok = caseOf<searchOp::Output::Ok>(output))
        co_return V3APIMapping::stemSearchResult(ok->body.json);
    fail(Case::unknown);
}

QCoro::Task<V3UserResponse> Session::getUserStatus(Token token)
{
    const meOp::Input input;
    const auto api = client();
    const auto output = co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me(input, token);
    if (const auto *ok = caseOf<meOp::Output::Ok>(output))
        co_return V3APIMapping::user(ok->body.json);
    // Server errors are told apart so that a caller can see a failing service as such. As this is
    // a GET, a 5xx arrives here only after the retries.
    fail(isUndocumentedServerError(output) ? Case::serverError : Case::unknown);
}

QCoro::Task<V3VorlDownloadUsageResponse> Session::getVorlDownloadUsage(Token token)
{
    const usageOp::Input input;
    const auto api = client();
    const auto output = co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage(input, token);
    if (const auto *ok = caseOf<usageOp::Output::Ok>(output))
        co_return V3APIMapping::usage(ok->body.json);
    // Same split as in getUserStatus: an undocumented 503 becomes serverError, an undocumented 418
    // unknown.
    fail(isUndocumentedServerError(output) ? Case::serverError : Case::unknown);
}

QCoro::Task<V3VorlDownloadUsageResponse> Session::recordVorlDownload(V3VorlDownloadKind kind, qint64 credits,
                                                                     std::optional<QString> idempotencyKey, Token token)
{
    downloadsOp::Input input;
    // The key also decides about retries: with one, this POST may be repeated after a 5xx; without
    // one, only if it was not sent. A caller that repeats a record itself should pass the same
    // key.
    input.headers.Idempotency_hyphen_Key = idempotencyKey;
    input.body.json = V3APIMapping::downloadRecord(kind, credits);
    const auto api = client();
    const auto output = co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(input, token);
    if (const auto *ok = caseOf<downloadsOp::Output::Ok>(output))
        co_return V3APIMapping::usage(ok->body.json);
    // A 402 is thrown with its numbers, so that the caller can tell how many credits were needed
    // and how many remain.
    if (const auto *quota = caseOf<downloadsOp::Output::Code402>(output)) {
        const auto &body = quota->body.json;
        throw V3APIError::downloadQuotaExceeded(body.needed, body.remaining,
                                                V3APIMapping::billingSource(body.billing_source));
    }
    // The body of a 409 is not read; the case alone is reported.
    if (caseOf<downloadsOp::Output::Conflict>(output))
        fail(Case::duplicateRequest);
    fail(Case::unknown);
}

// The parameter named token is the cancellation token; the credentials are in request and
// response.
QCoro::Task<V3TokenResponse> Session::token(V3TokenRequest request, Token token)
{
    tokenOp::Input input;
    input.body.json = V3APIMapping::tokenRequest(request);
    const auto api = client();
    const auto output = co_await api->post_sol_oauth_sol_token(input, token);
    if (const auto *ok = caseOf<tokenOp::Output::Ok>(output)) {
        // Checked after mapping, on the domain value: a missing or empty access token or a missing
        // type turns even a 200 into parsingError. A missing refresh token is not tested here.
        V3TokenResponse response = V3APIMapping::token(ok->body.json);
        // A grant without a usable token is no sign-in: every later request would fail.
        if (!response.accessToken || response.accessToken->isEmpty() || !response.tokenType)
            fail(Case::parsingError);
        co_return response;
    }
    fail(Case::unknown);
}

QCoro::Task<void> Session::logout(Token token)
{
    // Nothing is filled in: the sign-out has no body, query or language header set here.
    const logoutOp::Input input;
    const auto api = client();
    const auto output = co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout(input, token);
    output.ok();
}

QCoro::Task<QList<V3GenreGroupBpmRange>> Session::getGenreGroupsBpmsKeys(Token token)
{
    genreGroups::Input input;
    // The answer can depend on the language, so the header is sent as for getTags.
    input.headers.Accept_hyphen_Language = acceptLanguage();
    const auto api = client();
    const auto output =
        co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys(input, token);
    if (const auto *ok = caseOf<genreGroups::Output::Ok>(output))
        co_return V3APIMapping::genreGroups(ok->body.json);
    fail(Case::unknown);
}

// MARK: Projects

QCoro::Task<V3ProjectResponse> Session::createProject(V3ProjectCreateRequest request, Token token)
{
    // No idempotency key is set, so a creation is not repeated after a server error: the first
    // send may have made the project already.
    createOp::Input input;
    input.headers.Accept_hyphen_Language = acceptLanguage();
    input.body.json = V3APIMapping::createRequest(request);
    const auto api = client();
    const auto output = co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(input, token);
    // Only the project is returned. An ETag for later replacing or deleting comes from
    // saveProject, getProject or replaceProject.
    if (const auto *ok = caseOf<createOp::Output::Ok>(output))
        co_return V3ProjectResponse{V3APIMapping::project(ok->body.json.project)};
    fail(Case::unknown);
}

QCoro::Task<V3ProjectResponse> Session::updateProject(V3ProjectUpdateRequest request, Token token)
{
    updateOp::Input input;
    input.body.json.project = V3APIMapping::project(request.project);
    // Both compositions are overwritten with empty ones after the mapping, so this update does not
    // send the project's own. Done before the mapping, the assignment would be lost.
    input.body.json.project.composition = S::Composition{};
    input.body.json.project.composition_for_extension = S::Composition{};
    const auto api = client();
    const auto output = co_await api->patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(input, token);
    if (const auto *ok = caseOf<updateOp::Output::Ok>(output))
        co_return V3ProjectResponse{V3APIMapping::project(ok->body.json.project)};
    fail(Case::unknown);
}

QCoro::Task<V3ProjectListResponse> Session::listProjects(std::optional<qint64> page, std::optional<qint64> limit,
                                                         std::optional<ProjectSortField> sortBy,
                                                         std::optional<ProjectSortOrder> sortOrder,
                                                         std::optional<QDateTime> updatedSince, Token token)
{
    listOp::Input input;
    input.query.page = page;
    input.query.limit = limit;
    // The domain enum is carried over to the contract's enum by its raw value, so the two must use
    // the same texts. An unset option leaves the parameter out.
    if (sortBy)
        input.query.sort_by = fromRawValue<P::SortBy>(rawValue(*sortBy));
    if (sortOrder)
        input.query.sort_order = fromRawValue<P::SortOrder>(rawValue(*sortOrder));
    input.query.updated_since = updatedSince;
    const auto api = client();
    const auto output = co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(input, token);
    if (const auto *ok = caseOf<listOp::Output::Ok>(output))
        co_return V3APIMapping::projectList(ok->body.json);
    // A failing service is reported apart from other unexpected answers, as for the account and
    // the usage.
    fail(isUndocumentedServerError(output) ? Case::serverError : Case::unknown);
}

QCoro::Task<V3PersistedProjectResponse> Session::saveProject(V3Project project, Token token)
{
    saveOp::Input input;
    input.body.json.project = V3APIMapping::project(project);
    // The body must be complete before this line, since the key is a hash of it; computed earlier,
    // it would not depend on the project's content.
    input.headers.Idempotency_hyphen_Key = saveKey(project.id, input.body.json);
    const auto api = client();
    const auto output = co_await api->post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(input, token);
    // Success is 201 here, not 200. The ETag goes back with the project because replaceProject and
    // deleteProject need it for If-Match.
    if (const auto *created = caseOf<saveOp::Output::Created>(output))
        co_return V3APIMapping::persistedProject(created->body.json.project, created->headers.ETag);
    // Carries the current number of projects and the limit, so the caller can show both.
    if (const auto *limit = caseOf<saveOp::Output::Code402>(output)) {
        const auto &body = limit->body.json;
        throw V3APIError::projectLimitReached(body.current, body.limit,
                                              V3APIMapping::billingSource(body.billing_source));
    }
    if (caseOf<saveOp::Output::Conflict>(output))
        fail(Case::duplicateRequest);
    // A 410 is kept apart from notFound, which this method does not report.
    if (caseOf<saveOp::Output::Gone>(output))
        fail(Case::projectGone);
    // The problems listed in the 422 body are passed on as texts, one for each field and message.
    if (const auto *refused = caseOf<saveOp::Output::UnprocessableContent>(output))
        throw refusal(refused->body.json);
    fail(Case::unknown);
}

QCoro::Task<V3PersistedProjectResponse> Session::getProject(QString remoteId, Token token)
{
    getOp::Input input;
    input.path.id = remoteId;
    const auto api = client();
    const auto output =
        co_await api->get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(input, token);
    // The ETag belongs to exactly this state of the project; keep the two together, or a later
    // replace would be checked against the wrong state.
    if (const auto *ok = caseOf<getOp::Output::Ok>(output))
        co_return V3APIMapping::persistedProject(ok->body.json.project, ok->headers.ETag);
    if (caseOf<getOp::Output::NotFound>(output))
        fail(Case::notFound);
    fail(Case::unknown);
}

QCoro::Task<V3PersistedProjectResponse> Session::replaceProject(QString remoteId, V3Project project, QString etag,
                                                                bool force, Token token)
{
    putOp::Input input;
    input.path.id = remoteId;
    // Left out when false, so an ordinary replace carries no force parameter at all.
    if (force)
        input.query.force = true;
    // Sent with force as well, so the caller needs an etag in both cases.
    input.headers.If_hyphen_Match = etag;
    input.body.json.project = V3APIMapping::project(project);
    const auto api = client();
    const auto output =
        co_await api->put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(input, token);
    if (const auto *ok = caseOf<putOp::Output::Ok>(output))
        co_return V3APIMapping::persistedProject(ok->body.json.project, ok->headers.ETag);
    if (caseOf<putOp::Output::NotFound>(output))
        fail(Case::notFound);
    // The service's own project and its ETag travel in the error, so the caller can compare, merge
    // and try again without another fetch. Under force a 409 is not expected and ends as unknown.
    if (const auto *conflict = caseOf<putOp::Output::Conflict>(output); conflict && !force)
        throw V3APIError::conflict(V3APIMapping::persistedProject(conflict->body.json.project, conflict->headers.ETag));
    if (const auto *refused = caseOf<putOp::Output::UnprocessableContent>(output))
        throw refusal(refused->body.json);
    fail(Case::unknown);
}

QCoro::Task<void> Session::deleteProject(QString remoteId, QString etag, bool permanent, bool force, Token token)
{
    deleteOp::Input input;
    input.path.id = remoteId;
    // The two flags are independent in the query, and each is sent only when true.
    if (permanent)
        input.query.permanent = true;
    if (force)
        input.query.force = true;
    input.headers.If_hyphen_Match = etag;
    const auto api = client();
    const auto output =
        co_await api->delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(input, token);
    // A 204 has no body, so there is nothing to map.
    if (caseOf<deleteOp::Output::NoContent>(output))
        co_return;
    if (caseOf<deleteOp::Output::NotFound>(output))
        fail(Case::notFound);
    // Reported with the service's copy only for an ordinary delete. With force or permanent set, a
    // 409 falls through to unknown.
    if (const auto *conflict = caseOf<deleteOp::Output::Conflict>(output); conflict && !force && !permanent)
        throw V3APIError::conflict(V3APIMapping::persistedProject(conflict->body.json.project, conflict->headers.ETag));
    fail(Case::unknown);
}

// MARK: The record

V3APIClient makeLiveV3APIClient(Configuration configuration)
{
    // The closures share ownership of the session, so it lives as long as a copy of the record
    // does, and copies use the same client.
    const auto s = std::make_shared<Session>(std::move(configuration));
    // Each closure reads the caller's cancellation scope when it is called and
    // otherwise only forwards to the session.
    const auto t = [] { return V3APICancellation::current(); };
    V3APIClient c;
    // t() runs in the caller's context before the method starts; read later, inside the coroutine,
    // the current scope might be another one.
    c.getTags = [s, t] { return s->getTags(t()); };
    c.createProject = [s, t](V3ProjectCreateRequest r) { return s->createProject(std::move(r), t()); };
    c.updateProject = [s, t](V3ProjectUpdateRequest r) { return s->updateProject(std::move(r), t()); };
    c.getSamples = [s, t](V3SamplesRequest r, std::optional<qint64> page, std::optional<qint64> limit) {
        return s->getSamples(std::move(r), page, limit, t());
    };
    c.searchStemsByQuery = [s, t](V3StemSearchQueryRequest r) { return s->searchStemsByQuery(std::move(r), t()); };
    c.getUserStatus = [s, t] { return s->getUserStatus(t()); };
    c.getVorlDownloadUsage = [s, t] { return s->getVorlDownloadUsage(t()); };
    c.recordVorlDownload = [s, t](V3VorlDownloadKind kind, qint64 credits, std::optional<QString> key) {
        return s->recordVorlDownload(kind, credits, std::move(key), t());
    };
    c.token = [s, t](V3TokenRequest r) { return s->token(std::move(r), t()); };
    c.logout = [s, t] { return s->logout(t()); };
    c.getGenreGroupsBpmsKeys = [s, t] { return s->getGenreGroupsBpmsKeys(t()); };
    c.listProjects = [s, t](std::optional<qint64> page, std::optional<qint64> limit, std::optional<ProjectSortField> by,
                            std::optional<ProjectSortOrder> order, std::optional<QDateTime> since) {
        return s->listProjects(page, limit, by, order, std::move(since), t());
    };
    c.saveProject = [s, t](V3Project p) { return s->saveProject(std::move(p), t()); };
    c.getProject = [s, t](QString id) { return s->getProject(std::move(id), t()); };
    // Replace and forced replace differ only in the fourth argument, false here and true below.
    c.replaceProject = [s, t](QString id, V3Project p, QString etag) {
        return s->replaceProject(std::move(id), std::move(p), std::move(etag), false, t());
    };
    c.forceReplaceProject = [s, t](QString id, V3Project p, QString etag) {
        return s->replaceProject(std::move(id), std::move(p), std::move(etag), true, t());
    };
    // The two flags are permanent, then force. They are both bool, so the compiler would not
    // notice a swap.
    c.deleteProject = [s, t](QString id, QString etag) {
        return s->deleteProject(std::move(id), std::move(etag), false, false, t());
    };
    // Here force alone is set.
    c.forceDeleteProject = [s, t](QString id, QString etag) {
        return s->deleteProject(std::move(id), std::move(etag), false, true, t());
    };
    // Here permanent alone is set, which is enough to turn a 409 into unknown.
    c.permanentlyDeleteProject = [s, t](QString id, QString etag) {
        return s->deleteProject(std::move(id), std::move(etag), true, false, t());
    };
    return c;
}

V3APIClient live()
{
    // Built on the first call, safely even when threads race. Callers get copies whose closures
    // point to one session, so they share one client.
    static const V3APIClient record = makeLiveV3APIClient();
    return record;
}

// The result is empty when no V3APIError is found, so callers must be ready for errors of other
// kinds, such as a cancellation.
std::optional<V3APIError> apiError(const std::exception_ptr &error)
{
    return findWrapped<V3APIError>(error);
}

} // namespace V3APIClientLive
