/*
 * Turns typed inputs into HTTP requests and raw HTTP responses into typed outputs, with a
 * buildRequest and readResponse pair for each operation. A builder starts from a method and a
 * path, adds query items and headers from its Input, and returns the request with a JSON body or
 * std::nullopt. A reader picks a case of Output by status code, decodes JSON or headers where that
 * case declares them, and hands other statuses to R::undocumented. The pairs keep no mutable state
 * between calls, so a reader depends only on the response and body it is given. Templates at the
 * top hold the steps that several operations repeat.
 */
#include "V3APIClientLive/Contract/Operations.h"

namespace V3APIContract::Operations {

namespace detail {
namespace {
namespace C = OpenAPIRuntime::Converter;
using R::HTTPBody;
using R::HTTPResponse;
using Body = std::optional<HTTPBody>;

// Kept in one place because taggedJsonCase reads the header for the save, fetch, replace and
// delete operations.
const QString ETagName = QStringLiteral("ETag");

// Builds a case whose payload is its JSON body. The type to decode comes from the declaration of
// Case::body.json, so changing the schema in the header changes the decoding here without an edit.
// Case must be default constructible and have a body.json member.
template <typename Case> Case jsonCase(const HTTPResponse &response, const Body &body)
{
    Case c{};
    c.body.json = C::decodeJsonBody<decltype(c.body.json)>(response, body);
    return c;
}

// Does the work of jsonCase for a case that also declares headers.ETag. Using it with a case that
// has no such member fails to compile, which keeps tagged and untagged cases apart.
template <typename Case> Case taggedJsonCase(const HTTPResponse &response, const Body &body)
{
    Case c{};
    c.headers.ETag = C::headerText(response, ETagName);
    c.body.json = C::decodeJsonBody<decltype(c.body.json)>(response, body);
    return c;
}

// Works for header structs that have both Accept_hyphen_Language and accept. An Input with accept
// alone has to call setAcceptHeader directly, as the project list does, because this template
// would not compile for it.
template <typename Headers> void setLanguageAndAccept(R::HTTPRequest &request, const Headers &headers)
{
    C::setHeaderField(request, QStringLiteral("Accept-Language"), headers.Accept_hyphen_Language);
    C::setAcceptHeader(request, headers.accept);
}

// Builds a GET that has no query, no body and no header field from the input except Accept. The
// path must be final when it is passed in, so a caller with a placeholder renders it first.
template <typename Input> R::SerializedRequest getWithAccept(const QString &path, const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("GET"), path);
    C::setAcceptHeader(request, input.headers.accept);
    return {request, std::nullopt};
}

// Listing, creating and updating through the collection use this same path; the HTTP method alone
// tells the three requests apart.
const QString projectsPath = QStringLiteral("/api/internal/v3/mobile/projects");
// The braces mark the place of the project id. Callers give renderPath a list with one value to
// match the one placeholder, so a second placeholder would need a second value at each call.
const QString projectPath = QStringLiteral("/api/internal/v3/mobile/projects/{}");
} // namespace
} // namespace detail

using namespace detail;

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request =
        C::makeRequest(QStringLiteral("GET"), QStringLiteral("/api/internal/v3/mobile/genres_instruments"));
    // Headers go on before the return, because the result is built from the request as it stands
    // at that point.
    setLanguageAndAccept(request, input.headers);
    return {request, std::nullopt};
}
// Body in this signature is the optional raw HTTP body, not the Body struct nested in an output
// case. The 400, 401 and 500 branches ignore it, while 200 decodes it and the default branch
// passes it on.
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 400: return {Output::BadRequest{}};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    // Keeps a status the contract does not list from being mistaken for a known case. A 404, for
    // example, matches no label above and ends up here with its response and body.
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request =
        C::makeRequest(QStringLiteral("GET"), QStringLiteral("/api/internal/v3/mobile/genre_groups_bpms_keys"));
    setLanguageAndAccept(request, input.headers);
    return {request, std::nullopt};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    // This operation documents no 400, so that status becomes Undocumented here, although the
    // genres_instruments reader has a case for it.
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("GET"), projectsPath);
    // The query members are optionals and are passed on as such, so the decision about an unset
    // value is left to appendQueryItem. The names are spelled out here and do not come from
    // Query::fields(), so a rename has to be made in both places.
    C::appendQueryItem(request, QStringLiteral("page"), input.query.page);
    C::appendQueryItem(request, QStringLiteral("limit"), input.query.limit);
    C::appendQueryItem(request, QStringLiteral("sort_by"), input.query.sort_by);
    C::appendQueryItem(request, QStringLiteral("sort_order"), input.query.sort_order);
    C::appendQueryItem(request, QStringLiteral("updated_since"), input.query.updated_since);
    C::setAcceptHeader(request, input.headers.accept);
    return {request, std::nullopt};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    // Unlike the 401 and 500 cases, this one carries a decoded body with the validation errors, so
    // the caller can see why the parameters were refused.
    case 422: return {jsonCase<Output::UnprocessableContent>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("POST"), projectsPath);
    setLanguageAndAccept(request, input.headers);
    // setJsonBody receives the request as well as the payload, so it has to run before the return
    // takes the request. Its result is the body that travels beside the request in the
    // SerializedRequest.
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 400: return {Output::BadRequest{}};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

namespace patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("PATCH"), projectsPath);
    // The update sends no Accept-Language: its Headers struct has accept alone, so
    // setLanguageAndAccept could not be used.
    C::setAcceptHeader(request, input.headers.accept);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    // The PATCH Output is an alias of the POST Output, which is why the POST reader can be called
    // directly. A status added or changed there takes effect for both operations.
    return post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::readResponse(response, body);
}
} // namespace patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request =
        C::makeRequest(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects/save"));
    // The key is optional in the input. Idempotency keys let a service recognise a repeated POST,
    // so a caller that retries a save should pass the same key again.
    C::setHeaderField(request, QStringLiteral("Idempotency-Key"), input.headers.Idempotency_hyphen_Key);
    C::setAcceptHeader(request, input.headers.accept);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    // Success is 201 here. A 200 has no label and would be reported as Undocumented, not as
    // Created. The tag of the new project is read along with it.
    case 201: return {taggedJsonCase<Output::Created>(response, body)};
    case 401: return {Output::Unauthorized{}};
    // The decoded type is the jsonPayload struct nested in Code402, found through decltype in
    // jsonCase in the same way as a shared schema type.
    case 402: return {jsonCase<Output::Code402>(response, body)};
    case 409: return {jsonCase<Output::Conflict>(response, body)};
    case 410: return {jsonCase<Output::Gone>(response, body)};
    case 422: return {jsonCase<Output::UnprocessableContent>(response, body)};
    // The 500 of this operation has a JSON body, while the other operations that document a 500
    // return an empty case for it.
    case 500: return {jsonCase<Output::InternalServerError>(response, body)};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
R::SerializedRequest buildRequest(const Input &input)
{
    // The path is rendered before getWithAccept sees it, so the helper never handles a
    // placeholder.
    return getWithAccept(C::renderPath(projectPath, {input.path.id}), input);
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    // The ETag kept in this case identifies the version that was fetched. A caller needs it later
    // as the If-Match value when it replaces or deletes the project.
    case 200: return {taggedJsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    case 404: return {jsonCase<Output::NotFound>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

namespace put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("PUT"), C::renderPath(projectPath, {input.path.id}));
    // If-Match makes the write conditional on the version the caller last saw. The member is a
    // plain QString, so it is passed on whatever it holds, and the caller must have put the tag
    // there.
    C::setHeaderField(request, QStringLiteral("If-Match"), input.headers.If_hyphen_Match);
    C::appendQueryItem(request, QStringLiteral("force"), input.query.force);
    C::setAcceptHeader(request, input.headers.accept);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {taggedJsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    case 404: return {jsonCase<Output::NotFound>(response, body)};
    // A conflict carries a tag and a project just as success does. A caller can merge with that
    // version and try again with its tag, without a separate GET.
    case 409: return {taggedJsonCase<Output::Conflict>(response, body)};
    case 422: return {jsonCase<Output::UnprocessableContent>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

namespace delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
R::SerializedRequest buildRequest(const Input &input)
{
    // DELETE addresses the project in the same way as PUT and uses the same header struct, but it
    // has no payload, so the request is returned with std::nullopt.
    R::HTTPRequest request = C::makeRequest(QStringLiteral("DELETE"), C::renderPath(projectPath, {input.path.id}));
    C::setHeaderField(request, QStringLiteral("If-Match"), input.headers.If_hyphen_Match);
    C::appendQueryItem(request, QStringLiteral("permanent"), input.query.permanent);
    C::appendQueryItem(request, QStringLiteral("force"), input.query.force);
    C::setAcceptHeader(request, input.headers.accept);
    return {request, std::nullopt};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    // HTTP defines 204 as a response without content, so neither the body nor a tag is read.
    case 204: return {Output::NoContent{}};
    case 401: return {Output::Unauthorized{}};
    case 404: return {jsonCase<Output::NotFound>(response, body)};
    case 409: return {taggedJsonCase<Output::Conflict>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/samples"));
    // This POST carries paging in the query and the search itself in the JSON body, so moving to
    // another page changes the URL and leaves the body alone.
    C::appendQueryItem(request, QStringLiteral("page"), input.query.page);
    C::appendQueryItem(request, QStringLiteral("limit"), input.query.limit);
    setLanguageAndAccept(request, input.headers);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: {
        // Filled in by hand because the case has a header of its own: jsonCase would skip it, and
        // taggedJsonCase looks for ETag.
        Output::Ok ok{};
        // The template argument picks the enum to read into. The texts that belong to its values,
        // HIT and MISS, are listed in the RawValues specialization at the end of the header.
        ok.headers.X_hyphen_Cache_hyphen_Status =
            C::headerEnum<Output::Ok::Headers::X_hyphen_Cache_hyphen_StatusPayload>(response,
                                                                                    QStringLiteral("X-Cache-Status"));
        // The schema is named outright here, so it has to be kept the same as the one in the Ok
        // declaration; elsewhere decltype does that.
        ok.body.json = C::decodeJsonBody<S::PaginatedSamplesResponse>(response, body);
        return {ok};
    }
    case 400: return {Output::BadRequest{}};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request =
        C::makeRequest(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/stem_search/query"));
    setLanguageAndAccept(request, input.headers);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    // The documented server failure is 503. A 500 from this endpoint therefore arrives as
    // Undocumented, unlike in the sample search above.
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 400: return {Output::BadRequest{}};
    case 401: return {Output::Unauthorized{}};
    case 503: return {Output::ServiceUnavailable{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me {
R::SerializedRequest buildRequest(const Input &input)
{
    return getWithAccept(QStringLiteral("/api/internal/v3/mobile/me"), input);
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage {
R::SerializedRequest buildRequest(const Input &input)
{
    return getWithAccept(QStringLiteral("/api/internal/v3/mobile/users/usage"), input);
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 401: return {Output::Unauthorized{}};
    // The 403 body is decoded so that the caller keeps the service's optional error text.
    case 403: return {jsonCase<Output::Forbidden>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request =
        C::makeRequest(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/downloads"));
    // Uses the same optional key as saving a project, since both inputs share one Headers type.
    C::setHeaderField(request, QStringLiteral("Idempotency-Key"), input.headers.Idempotency_hyphen_Key);
    C::setAcceptHeader(request, input.headers.accept);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    // Ok is the usage operation's own case type, so a successful download gives the caller the
    // same structure as asking for the usage.
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 400: return {Output::BadRequest{}};
    case 401: return {Output::Unauthorized{}};
    case 402: return {jsonCase<Output::Code402>(response, body)};
    case 403: return {jsonCase<Output::Forbidden>(response, body)};
    case 409: return {jsonCase<Output::Conflict>(response, body)};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout {
// The parameter is unnamed because the Input has no members; it stays in the signature so that the
// builder has the same shape as the others.
R::SerializedRequest buildRequest(const Input &)
{
    return {C::makeRequest(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/logout")), std::nullopt};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    switch (response.status) {
    // The body of a successful logout is ignored, even if the service sends one, because Ok has no
    // place for it.
    case 200: return {Output::Ok{}};
    case 401: return {Output::Unauthorized{}};
    case 500: return {Output::InternalServerError{}};
    default: return {R::undocumented(response, body)};
    }
}
// Returns a copy of the Ok case, or throws when the output holds another one. After a 401, for
// example, value holds Unauthorized, so the error is raised with "ok" as the expected case and a
// description of the actual output.
Output::Ok Output::ok() const
{
    // std::get_if returns null when another alternative is active, so the check cannot throw
    // std::bad_variant_access.
    if (const Ok *c = std::get_if<Ok>(&value))
        return *c;
    throw R::RuntimeError::unexpectedResponseStatus(QStringLiteral("ok"), R::describeOutput(*this));
}
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout

namespace post_sol_oauth_sol_token {
R::SerializedRequest buildRequest(const Input &input)
{
    R::HTTPRequest request = C::makeRequest(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
    C::setAcceptHeader(request, input.headers.accept);
    const HTTPBody body = C::setJsonBody(request, input.body.json);
    return {request, body};
}
Output readResponse(const HTTPResponse &response, const Body &body)
{
    // The 400 body is decoded because it holds the OAuth error, while 401 is returned empty. There
    // is no case for 500, so a server failure becomes Undocumented.
    switch (response.status) {
    case 200: return {jsonCase<Output::Ok>(response, body)};
    case 400: return {jsonCase<Output::BadRequest>(response, body)};
    case 401: return {Output::Unauthorized{}};
    default: return {R::undocumented(response, body)};
    }
}
} // namespace post_sol_oauth_sol_token

} // namespace V3APIContract::Operations
