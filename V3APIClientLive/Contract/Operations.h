/*
 * Declares the typed contract between callers and the HTTP layer. A caller fills an Input,
 * buildRequest turns it into a request, and readResponse turns the reply into an Output whose
 * variant holds exactly one case. Macros supply the repeated header structs and function
 * declarations, and are undefined again at the end so they do not leak into including files.
 * Several operations share types through aliases, so an edit to one Input or Output can change
 * another operation, and an aliased type has to be declared before its users. The order within a
 * namespace also matters: nested types first, then members, then the coding macro.
 */
#pragma once

// Operations: one namespace per operation of the service's API, holding its id,
// Input, Output and AcceptableContentType, and the request builder and response
// reader that Client runs.
//
// Names: an operation's namespace is its id with "/" written `_sol_`, "{"
// `_lcub_` and "}" `_rcub_`, and "-" in member names `_hyphen_`. Where that
// would put two underscores in a row (reserved in C++), they are written as one:
// "get/api/internal/v3/mobile/projects/{id}" is
// `get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_`.
//
// Every Output holds a std::variant of its documented cases, in ascending order
// of status, and `Undocumented` last; read it with OpenAPIRuntime::caseOf<Case>.

#include "V3APIClientLive/Contract/Components/Parameters.h"
#include "V3APIClientLive/Contract/Components/Schemas.h"
#include "V3APIClientLive/Contract/Runtime/Converter.h"
#include "V3APIClientLive/Contract/Runtime/Output.h"
#include "V3APIClientLive/Contract/Runtime/UniversalClient.h"

#include <variant>

namespace V3APIContract::Operations {

namespace detail {
namespace S = Components::Schemas;
namespace P = Components::Parameters;
namespace R = OpenAPIRuntime;
using Accept = QList<R::AcceptHeaderContentType>;
} // namespace detail

// Declares the request builder and response reader of the enclosing operation.
#define V3_CONTRACT_OPERATION_CODING                                                                                   \
    OpenAPIRuntime::SerializedRequest buildRequest(const Input &input);                                                \
    Output readResponse(const OpenAPIRuntime::HTTPResponse &response,                                                  \
                        const std::optional<OpenAPIRuntime::HTTPBody> &body)

// Headers of an operation that sends nothing but Accept.
#define V3_CONTRACT_ACCEPT_ONLY_HEADERS                                                                                \
    struct Headers {                                                                                                   \
        Accept accept = R::defaultAccept();                                                                            \
        bool operator==(const Headers &) const = default;                                                              \
        static auto fields() { return std::tuple{R::field("accept", &Headers::accept)}; }                              \
    }

// Headers of an operation that sends "Accept-Language".
#define V3_CONTRACT_LANGUAGE_HEADERS                                                                                   \
    struct Headers {                                                                                                   \
        std::optional<P::AcceptLanguage> Accept_hyphen_Language;                                                       \
        Accept accept = R::defaultAccept();                                                                            \
        bool operator==(const Headers &) const = default;                                                              \
        static auto fields()                                                                                           \
        {                                                                                                              \
            return std::tuple{R::field("Accept-Language", &Headers::Accept_hyphen_Language),                           \
                              R::field("accept", &Headers::accept)};                                                   \
        }                                                                                                              \
    }

// Headers of a response case that carries a version tag. There is no fields() here, unlike in the
// request header macros; the reader assigns ETag by name. The optional lets a case exist without a
// tag, so callers must check before using it.
#define V3_CONTRACT_ETAG_HEADERS                                                                                       \
    struct Headers {                                                                                                   \
        std::optional<QString> ETag;                                                                                   \
        bool operator==(const Headers &) const = default;                                                              \
    }

// MARK: Tags and genre groups

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments {
using namespace detail;
// The id is the lowercase method followed by the path. The builder spells the method and path
// separately in the source file, so changing an endpoint means changing both places.
inline constexpr const char id[] = "get/api/internal/v3/mobile/genres_instruments";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    // Expands to the definition of a nested Headers struct, not to a member, so it has to come
    // before the headers member below. It finds Accept, R and P through the using directive for
    // detail.
    V3_CONTRACT_LANGUAGE_HEADERS;
    Headers headers;
    // A defaulted comparison compares member by member, so each nested struct needs its own
    // operator== for this to compile into a usable one.
    bool operator==(const Input &) const = default;
    // Pairs a member with the name it has in the contract. A member added to Input is not picked
    // up by itself; it must be listed here as well.
    static auto fields() { return std::tuple{R::field("headers", &Input::headers)}; }
};
// The case structs come first and the variant last, because std::variant needs complete types for
// its alternatives.
struct Output {
    struct Ok {
        // The case name as text, beside the type that stands for it.
        static constexpr const char *caseName = "ok";
        // Defines a nested Body with a json member of the given schema. The response reader relies
        // on that shape when it assigns body.json.
        V3_CONTRACT_JSON_BODY(S::GenresInstrumentsResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    // Declares a case without a payload, which the reader creates with empty braces. It is a new
    // type in this Output, so it differs from a BadRequest declared in another operation.
    V3_CONTRACT_EMPTY_CASE(BadRequest, "badRequest");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // A default-constructed Output holds the first alternative, here Ok with empty data. An Output
    // is therefore meaningful only once a reader or a caller has set its value.
    std::variant<Ok, BadRequest, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
// The declarations name Input and Output without qualification, so the macro has to follow both
// types and sit inside the operation's namespace.
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys {
using namespace detail;
inline constexpr const char id[] = "get/api/internal/v3/mobile/genre_groups_bpms_keys";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    V3_CONTRACT_LANGUAGE_HEADERS;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::GenreGroupsBpmsKeysResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // With no BadRequest here, code that handles a 400 of this operation has to look at
    // Undocumented.
    std::variant<Ok, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys

// MARK: Project list, create and update

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
using namespace detail;
inline constexpr const char id[] = "get/api/internal/v3/mobile/projects";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    // Each parameter is optional, so an unset one can be told apart from a real value: a page of 0
    // is not the same as no page.
    struct Query {
        std::optional<qint64> page;
        std::optional<qint64> limit;
        std::optional<P::SortBy> sort_by;
        std::optional<P::SortOrder> sort_order;
        // Held as a date and time, not as text, so the wire format is settled where the query is
        // built and not by each caller.
        std::optional<QDateTime> updated_since;
        bool operator==(const Query &) const = default;
        // Lists the wire names beside the members. The builder does not read this list, so a new
        // parameter needs a member, an entry here and an appendQueryItem call.
        static auto fields()
        {
            return std::tuple{R::field("page", &Query::page), R::field("limit", &Query::limit),
                              R::field("sort_by", &Query::sort_by), R::field("sort_order", &Query::sort_order),
                              R::field("updated_since", &Query::updated_since)};
        }
    };
    // This operation sends no language, which is why it takes the smaller header struct.
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    Query query;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("query", &Input::query), R::field("headers", &Input::headers)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::ProjectsListResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // A separate struct, not an empty case, because the service explains which input it could not
    // accept and the caller needs that text.
    struct UnprocessableContent {
        static constexpr const char *caseName = "unprocessableContent";
        V3_CONTRACT_JSON_BODY(S::ValidationErrorResponse);
        Body body;
        bool operator==(const UnprocessableContent &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // The alternatives are distinct types, so a lookup by type is unambiguous. A new case needs a
    // place here as well as a label in readResponse; without the label its status would still
    // become Undocumented.
    std::variant<Ok, Unauthorized, UnprocessableContent, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/projects";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    V3_CONTRACT_LANGUAGE_HEADERS;
    // The same macro that shapes response bodies also shapes request bodies, so a caller sets
    // body.json and the builder reads it from there.
    V3_CONTRACT_JSON_BODY(S::ProjectCreateRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    // Covers the top level only; the entries inside Headers come from that struct's own fields().
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::ProjectResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(BadRequest, "badRequest");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<Ok, BadRequest, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

namespace patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects {
using namespace detail;
inline constexpr const char id[] = "patch/api/internal/v3/mobile/projects";
using AcceptableContentType = R::AcceptableContentType;
// Updates through the collection path, so the Input has no Path member. The project has to be
// identified by the payload, if at all.
struct Input {
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    // The replace operation on a single project takes the same schema, so a change to
    // ProjectUpdateRequest reaches both requests.
    V3_CONTRACT_JSON_BODY(S::ProjectUpdateRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
using Output = post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output;
// Although Output is an alias, this namespace still declares its own readResponse, so the
// operation can be used like the others.
V3_CONTRACT_OPERATION_CODING;
} // namespace patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects

// MARK: Saved projects

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/projects/save";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    // Written out because the header macros have no member for the idempotency key. The downloads
    // operation uses this struct through an alias, so a member added here appears there too.
    struct Headers {
        // Optional, so a caller can send a save without a key. To make a retry recognisable as the
        // same save, the caller has to keep the key and reuse it.
        std::optional<QString> Idempotency_hyphen_Key;
        Accept accept = R::defaultAccept();
        bool operator==(const Headers &) const = default;
        static auto fields()
        {
            return std::tuple{R::field("Idempotency-Key", &Headers::Idempotency_hyphen_Key),
                              R::field("accept", &Headers::accept)};
        }
    };
    V3_CONTRACT_JSON_BODY(S::ProjectSaveRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
struct Output {
    // The success case is named after status 201. It holds the stored project and its tag, which a
    // later replace or delete can use as its precondition.
    struct Created {
        static constexpr const char *caseName = "created";
        // The two macros define the types Headers and Body, and the members below have those
        // types, so the order cannot be reversed.
        V3_CONTRACT_ETAG_HEADERS;
        V3_CONTRACT_JSON_BODY(S::ProjectResponse);
        Headers headers;
        Body body;
        bool operator==(const Created &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // Named by its number, unlike the other cases. The downloads operation has a Code402 of its
    // own with a different body, so the two are not interchangeable.
    struct Code402 {
        static constexpr const char *caseName = "code402";
        // Written by hand because its payload is defined in place and is not one of the shared
        // schemas. It copies the shape that V3_CONTRACT_JSON_BODY gives: a json member and a
        // comparison.
        struct Body {
            // The project limit of the account is reached.
            struct jsonPayload {
                // Not optional, unlike billing_source, so the contract expects this field in the
                // payload.
                QString error_code;
                // The zeros give a new payload defined values; a bare qint64 member could
                // otherwise be left uninitialised. With current 5 and limit 5, for example, the
                // account has no room for another project.
                qint64 current = 0;
                qint64 limit = 0;
                // Stays empty when the payload names no billing source, so the caller needs a
                // fallback for that.
                std::optional<S::BillingSource> billing_source;
                bool operator==(const jsonPayload &) const = default;
                // The payload lists its fields because it is JSON data, whereas the case structs
                // around it do not.
                static auto fields()
                {
                    return std::tuple{R::field("error_code", &jsonPayload::error_code),
                                      R::field("current", &jsonPayload::current),
                                      R::field("limit", &jsonPayload::limit),
                                      R::field("billing_source", &jsonPayload::billing_source)};
                }
            };
            // The member must be called json: jsonCase both assigns body.json and takes the
            // decoded type from it.
            jsonPayload json;
            bool operator==(const Body &) const = default;
        };
        Body body;
        bool operator==(const Code402 &) const = default;
    };
    // Conflict and Gone have bodies of the same type but remain separate structs, so a lookup by
    // type can still tell a 409 from a 410.
    struct Conflict {
        static constexpr const char *caseName = "conflict";
        V3_CONTRACT_JSON_BODY(S::OptionalErrorText);
        Body body;
        bool operator==(const Conflict &) const = default;
    };
    struct Gone {
        static constexpr const char *caseName = "gone";
        V3_CONTRACT_JSON_BODY(S::OptionalErrorText);
        Body body;
        bool operator==(const Gone &) const = default;
    };
    struct UnprocessableContent {
        static constexpr const char *caseName = "unprocessableContent";
        V3_CONTRACT_JSON_BODY(S::ValidationErrorResponse);
        Body body;
        bool operator==(const UnprocessableContent &) const = default;
    };
    // Declared in full because this operation's 500 has a body. An empty case would leave no room
    // for the error text.
    struct InternalServerError {
        static constexpr const char *caseName = "internalServerError";
        V3_CONTRACT_JSON_BODY(S::OptionalErrorText);
        Body body;
        bool operator==(const InternalServerError &) const = default;
    };
    using Undocumented = R::Undocumented;
    // Created comes first, so it is also what a default-constructed Output holds. The reader has
    // one label for each alternative except Undocumented, which the default branch fills.
    std::variant<Created, Unauthorized, Code402, Conflict, Gone, UnprocessableContent, InternalServerError,
                 Undocumented>
        value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
using namespace detail;
inline constexpr const char id[] = "get/api/internal/v3/mobile/projects/{id}";
using AcceptableContentType = R::AcceptableContentType;
struct Input {
    // Holds the values for the placeholders in the path. Replace and delete use the same struct
    // through an alias, so the three requests address a project in one way.
    struct Path {
        // Required, so there is no optional around it. A new Input starts with a null string, and
        // the caller has to fill in the id before the path is rendered.
        QString id;
        bool operator==(const Path &) const = default;
        static auto fields() { return std::tuple{R::field("id", &Path::id)}; }
    };
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    Path path;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("path", &Input::path), R::field("headers", &Input::headers)}; }
};
struct Output {
    // Also the success case of the replace operation, by alias. A caller can handle a fetched and
    // a replaced project with the same code, and a change here affects both.
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_ETAG_HEADERS;
        V3_CONTRACT_JSON_BODY(S::ProjectResponse);
        Headers headers;
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // Replace and delete reuse this type, so one handler can deal with a missing project in all
    // three operations.
    struct NotFound {
        static constexpr const char *caseName = "notFound";
        V3_CONTRACT_JSON_BODY(S::ErrorResponse);
        Body body;
        bool operator==(const NotFound &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<Ok, Unauthorized, NotFound, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

namespace put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
using namespace detail;
inline constexpr const char id[] = "put/api/internal/v3/mobile/projects/{id}";
using AcceptableContentType = R::AcceptableContentType;
// Combines the four parts a request can have: the path names the project, the query can force the
// write, the headers carry the tag, and the body has the new content.
struct Input {
    using Path = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input::Path;
    struct Query {
        // Has three states: unset, false and true. Unset leaves the choice to the service, while
        // false states it explicitly.
        std::optional<bool> force;
        bool operator==(const Query &) const = default;
        static auto fields() { return std::tuple{R::field("force", &Query::force)}; }
    };
    // Holds the precondition for a write. The delete operation uses it by alias.
    struct Headers {
        // Takes the tag from an earlier response. It is not optional while a response's ETag is,
        // so a caller must decide what to do when no tag was received before it can fill this in.
        QString If_hyphen_Match;
        Accept accept = R::defaultAccept();
        bool operator==(const Headers &) const = default;
        static auto fields()
        {
            return std::tuple{R::field("If-Match", &Headers::If_hyphen_Match), R::field("accept", &Headers::accept)};
        }
    };
    V3_CONTRACT_JSON_BODY(S::ProjectUpdateRequest);
    Path path;
    Query query;
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    // Here the entries go in the order path, query, headers, body, as the members do.
    static auto fields()
    {
        return std::tuple{R::field("path", &Input::path), R::field("query", &Input::query),
                          R::field("headers", &Input::headers), R::field("body", &Input::body)};
    }
};
// Ok and NotFound are aliases of the fetch operation's cases, but Unauthorized is declared anew. A
// handler written for the fetch operation's Unauthorized does not accept this one.
struct Output {
    using Ok = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output::Ok;
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    using NotFound = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output::NotFound;
    // The service's current version of the project and its tag.
    struct Conflict {
        static constexpr const char *caseName = "conflict";
        // The tag is that of the service's version, not the one sent in If-Match. If the caller
        // sent "a" and the service holds "b", a retry has to use "b" or it meets the same
        // conflict.
        V3_CONTRACT_ETAG_HEADERS;
        V3_CONTRACT_JSON_BODY(S::ProjectResponse);
        Headers headers;
        Body body;
        bool operator==(const Conflict &) const = default;
    };
    // Separate from Conflict because the remedy differs: here the content must be corrected,
    // whereas a conflict calls for a newer tag or a merge.
    struct UnprocessableContent {
        static constexpr const char *caseName = "unprocessableContent";
        V3_CONTRACT_JSON_BODY(S::ValidationErrorResponse);
        Body body;
        bool operator==(const UnprocessableContent &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // Statuses run 200, 401, 404, 409, 422, 500. The aliased types take their places by status
    // like the local ones.
    std::variant<Ok, Unauthorized, NotFound, Conflict, UnprocessableContent, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

namespace delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_ {
using namespace detail;
inline constexpr const char id[] = "delete/api/internal/v3/mobile/projects/{id}";
using AcceptableContentType = R::AcceptableContentType;
// Has the path and headers of the replace operation but no body, so its entries in fields() end
// with the headers.
struct Input {
    using Path = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input::Path;
    struct Query {
        // Separate from force, so a caller can ask for permanent removal, for a forced delete, for
        // both or for neither. Left unset, the service applies its own default.
        std::optional<bool> permanent;
        std::optional<bool> force;
        bool operator==(const Query &) const = default;
        static auto fields()
        {
            return std::tuple{R::field("permanent", &Query::permanent), R::field("force", &Query::force)};
        }
    };
    using Headers = put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input::Headers;
    Path path;
    Query query;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields()
    {
        return std::tuple{R::field("path", &Input::path), R::field("query", &Input::query),
                          R::field("headers", &Input::headers)};
    }
};
// NotFound and Conflict are the same types as in the replace operation, so the handling of a
// missing or changed project can be shared. There is no UnprocessableContent, since no content is
// sent.
struct Output {
    // The success case, with nothing to decode. As the first alternative, it is also the default
    // state of Output.
    V3_CONTRACT_EMPTY_CASE(NoContent, "noContent");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    using NotFound = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output::NotFound;
    using Conflict = put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output::Conflict;
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<NoContent, Unauthorized, NotFound, Conflict, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_

// MARK: Sample search

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/samples";
using AcceptableContentType = R::AcceptableContentType;
// Splits paging from the search criteria: page and limit travel in the URL, while the filters are
// in the JSON body.
struct Input {
    struct Query {
        // Page and limit are independent optionals, so setting one does not require the other.
        std::optional<qint64> page;
        std::optional<qint64> limit;
        bool operator==(const Query &) const = default;
        static auto fields() { return std::tuple{R::field("page", &Query::page), R::field("limit", &Query::limit)}; }
    };
    V3_CONTRACT_LANGUAGE_HEADERS;
    V3_CONTRACT_JSON_BODY(S::SamplesRequest);
    Query query;
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    // Needs the three entries because this Input has a query and a body but no path.
    static auto fields()
    {
        return std::tuple{R::field("query", &Input::query), R::field("headers", &Input::headers),
                          R::field("body", &Input::body)};
    }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        // A response header struct of its own, since the cache status takes the place of an ETag
        // here. As with the ETag struct, there is no fields(), and the reader fills the member by
        // name.
        struct Headers {
            // The enumerators need matching text in the RawValues specialization at the end of
            // this header. A new value must be added in both places.
            enum class X_hyphen_Cache_hyphen_StatusPayload { HIT, MISS };
            // Optional, so a response can be represented without a cache status. Such a response
            // is not the same as a MISS.
            std::optional<X_hyphen_Cache_hyphen_StatusPayload> X_hyphen_Cache_hyphen_Status;
            bool operator==(const Headers &) const = default;
        };
        V3_CONTRACT_JSON_BODY(S::PaginatedSamplesResponse);
        Headers headers;
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(BadRequest, "badRequest");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<Ok, BadRequest, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/stem_search/query";
using AcceptableContentType = R::AcceptableContentType;
// No Query struct, so unlike the sample search there are no paging parameters beside the body.
struct Input {
    V3_CONTRACT_LANGUAGE_HEADERS;
    V3_CONTRACT_JSON_BODY(S::StemSearchQueryRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::StemSearchQueryResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(BadRequest, "badRequest");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // A 503 tells the caller that the search is unavailable for now, which it may treat as
    // temporary. It takes the last documented place, where other operations have their 500.
    V3_CONTRACT_EMPTY_CASE(ServiceUnavailable, "serviceUnavailable");
    using Undocumented = R::Undocumented;
    std::variant<Ok, BadRequest, Unauthorized, ServiceUnavailable, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query

// MARK: Account and downloads

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me {
using namespace detail;
inline constexpr const char id[] = "get/api/internal/v3/mobile/me";
using AcceptableContentType = R::AcceptableContentType;
// Nothing identifies the user in this Input; what varies between callers is the Accept list alone.
struct Input {
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::UserResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // An account request that is refused appears as Unauthorized, so callers need to look for it
    // before they treat a missing Ok as a server failure.
    std::variant<Ok, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me

namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage {
using namespace detail;
inline constexpr const char id[] = "get/api/internal/v3/mobile/users/usage";
using AcceptableContentType = R::AcceptableContentType;
// Like the account request, it takes no parameters besides the accepted content types.
struct Input {
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    Headers headers;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers)}; }
};
struct Output {
    // The downloads operation returns this same type on success, so a view of the usage can be
    // refreshed from either response.
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::VorlDownloadUsageResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // Also shared with downloads. It stays apart from Unauthorized: by HTTP's meaning, 401 asks
    // for valid credentials, whereas 403 refuses the request as it stands.
    struct Forbidden {
        static constexpr const char *caseName = "forbidden";
        V3_CONTRACT_JSON_BODY(S::OptionalErrorText);
        Body body;
        bool operator==(const Forbidden &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<Ok, Unauthorized, Forbidden, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/downloads";
using AcceptableContentType = R::AcceptableContentType;
// Takes its Headers from the save operation, so it accepts an optional idempotency key in the same
// form.
struct Input {
    using Headers = post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Input::Headers;
    V3_CONTRACT_JSON_BODY(S::VorlDownloadCreateRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
// Mixes aliased and local cases. Ok and Forbidden are those of the usage operation; the rest
// belong to this Output and need handlers of their own.
struct Output {
    using Ok = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Output::Ok;
    V3_CONTRACT_EMPTY_CASE(BadRequest, "badRequest");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    // Reports an exceeded download quota through a shared schema, where the save operation's 402
    // has a payload defined in place.
    struct Code402 {
        static constexpr const char *caseName = "code402";
        V3_CONTRACT_JSON_BODY(S::VorlDownloadQuotaExceededError);
        Body body;
        bool operator==(const Code402 &) const = default;
    };
    using Forbidden = get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Output::Forbidden;
    // Same name and body schema as the save operation's Conflict, yet a different type, so neither
    // converts to the other.
    struct Conflict {
        static constexpr const char *caseName = "conflict";
        V3_CONTRACT_JSON_BODY(S::OptionalErrorText);
        Body body;
        bool operator==(const Conflict &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    // Statuses run 200, 400, 401, 402, 403, 409, 500, so 402 stands between Unauthorized and
    // Forbidden.
    std::variant<Ok, BadRequest, Unauthorized, Code402, Forbidden, Conflict, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads

namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout {
using namespace detail;
inline constexpr const char id[] = "post/api/internal/v3/mobile/logout";
// No response of this operation has content, so it accepts no content type and
// sends no Accept header.
struct Input {
    // With no members to compare, any two of these inputs are equal.
    bool operator==(const Input &) const = default;
    // The empty tuple keeps the same interface as the other inputs, so generic code needs no
    // special case for this one.
    static auto fields() { return std::tuple{}; }
};
// The one Output here with an accessor. Its Ok has nothing to read, so the use of ok() is to
// confirm success or throw.
struct Output {
    // An empty case even for success, so the reader builds it with braces and a JSON helper would
    // not compile for it.
    V3_CONTRACT_EMPTY_CASE(Ok, "ok");
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    V3_CONTRACT_EMPTY_CASE(InternalServerError, "internalServerError");
    using Undocumented = R::Undocumented;
    std::variant<Ok, Unauthorized, InternalServerError, Undocumented> value;
    bool operator==(const Output &) const = default;

    // The ok case, or the runtime's unexpected-status error (thrown as is).
    Ok ok() const;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout

// MARK: OAuth token

namespace post_sol_oauth_sol_token {
using namespace detail;
inline constexpr const char id[] = "post/oauth/token";
using AcceptableContentType = R::AcceptableContentType;
// The credentials or codes for the exchange go in the JSON body; the headers hold nothing but
// Accept.
struct Input {
    V3_CONTRACT_ACCEPT_ONLY_HEADERS;
    V3_CONTRACT_JSON_BODY(S::OAuthTokenRequest);
    Headers headers;
    Body body;
    bool operator==(const Input &) const = default;
    static auto fields() { return std::tuple{R::field("headers", &Input::headers), R::field("body", &Input::body)}; }
};
struct Output {
    struct Ok {
        static constexpr const char *caseName = "ok";
        V3_CONTRACT_JSON_BODY(S::OAuthTokenResponse);
        Body body;
        bool operator==(const Ok &) const = default;
    };
    // Has a body, unlike the BadRequest cases above, because an OAuth client needs the error to
    // decide how to go on.
    struct BadRequest {
        static constexpr const char *caseName = "badRequest";
        V3_CONTRACT_JSON_BODY(S::OAuthErrorResponse);
        Body body;
        bool operator==(const BadRequest &) const = default;
    };
    V3_CONTRACT_EMPTY_CASE(Unauthorized, "unauthorized");
    using Undocumented = R::Undocumented;
    // Lists 200, 400 and 401. A 500 has no case here, so a caller finds it in Undocumented.
    std::variant<Ok, BadRequest, Unauthorized, Undocumented> value;
    bool operator==(const Output &) const = default;
};
V3_CONTRACT_OPERATION_CODING;
} // namespace post_sol_oauth_sol_token

#undef V3_CONTRACT_OPERATION_CODING
#undef V3_CONTRACT_ACCEPT_ONLY_HEADERS
#undef V3_CONTRACT_LANGUAGE_HEADERS
#undef V3_CONTRACT_ETAG_HEADERS

} // namespace V3APIContract::Operations

// Stands outside the Operations namespace because a specialization belongs to the scope of its
// primary template. That is why the enum has to be named in full, from V3APIContract down.
template <> struct RawValues<V3APIContract::Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::
                                 Output::Ok::Headers::X_hyphen_Cache_hyphen_StatusPayload> {
    using E = V3APIContract::Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Output::Ok::Headers::
        X_hyphen_Cache_hyphen_StatusPayload;
    // Maps each enumerator to its exact text, in capitals. The element type is deduced: "HIT" and
    // "MISS" are arrays of 4 and 5 characters, but std::pair stores both as pointers, so the
    // entries have one type and std::array can hold them.
    static constexpr std::array cases{std::pair{E::HIT, "HIT"}, std::pair{E::MISS, "MISS"}};
};
