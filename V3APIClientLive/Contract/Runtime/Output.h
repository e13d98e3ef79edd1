#pragma once

// Pieces shared by every operation's Output: the undocumented case, case access
// and printing.

#include "V3APIClientLive/Contract/Runtime/Errors.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTypes.h"

#include <QString>

#include <tuple>
#include <variant>

namespace OpenAPIRuntime {

// A status the operation does not document; the body is handed back unread.
struct Undocumented {
    static constexpr const char *caseName = "undocumented";
    qint64 statusCode = 0;
    UndocumentedPayload payload;
    bool operator==(const Undocumented &) const = default;
};

inline Undocumented undocumented(const HTTPResponse &response, const std::optional<HTTPBody> &body)
{
    return Undocumented{response.status, UndocumentedPayload{response.headerFields, body}};
}

// The case of an output when it is that case, else null.
template <typename Case, typename Output> const Case *caseOf(const Output &output)
{
    return std::get_if<Case>(&output.value);
}

template <typename Output> QString caseName(const Output &output)
{
    return std::visit([](const auto &c) { return QString::fromLatin1(std::decay_t<decltype(c)>::caseName); },
                      output.value);
}

// "ok(...)", "undocumented(statusCode: 418, ...)"; bodies by size only.
template <typename Output> QString describeOutput(const Output &output)
{
    return std::visit(
        [](const auto &c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, Undocumented>)
                return QStringLiteral("undocumented(statusCode: %1, headerFields: %2, body: %3)")
                    .arg(c.statusCode)
                    .arg(describe(c.payload.headerFields),
                         c.payload.body ? describe(*c.payload.body) : QStringLiteral("<nil>"));
            else
                return QString::fromLatin1(Case::caseName) + QStringLiteral("(...)");
        },
        output.value);
}

} // namespace OpenAPIRuntime

// A documented case without headers or content.
#define V3_CONTRACT_EMPTY_CASE(Name, label)                                                                            \
    struct Name {                                                                                                      \
        static constexpr const char *caseName = label;                                                                 \
        bool operator==(const Name &) const = default;                                                                 \
    }

// The one-case body enumeration of a case or an input: its `json` payload.
#define V3_CONTRACT_JSON_BODY(Schema)                                                                                  \
    struct Body {                                                                                                      \
        Schema json;                                                                                                   \
        bool operator==(const Body &) const = default;                                                                 \
        static auto fields() { return std::tuple{OpenAPIRuntime::field("json", &Body::json)}; }                        \
    }
