/*
 * Turns a route into the URL to open, and takes the query of a URL apart again.
 * ServerRouter::url() visits the route's variant: pages of the service are put on the
 * environment's base URL, with a language prefix where needed, while outside pages come from fixed
 * addresses, mostly one per language. The two query functions work together: queryItems() splits
 * and decodes, and queryItemValue() searches its result.
 */
#include "Core/ServerRoute/ServerRoute.h"

#include "Core/Environment/AppEnvironment.h"

namespace {

// Pages outside the service. Placeholders under the reserved ".example" domain
// until the real addresses are configured.
const char *const feedbackEnglish = "https://support.melvaron.example/en/feedback";
const char *const feedbackJapanese = "https://support.melvaron.example/ja/feedback";
const char *const customerSupportEnglish = "https://support.melvaron.example/en";
const char *const customerSupportJapanese = "https://support.melvaron.example/ja";
const char *const withdrawalForm = "https://forms.melvaron.example/account-deletion";
const char *const termsEnglish = "https://docs.melvaron.example/terms-of-service-en";
const char *const termsJapanese = "https://docs.melvaron.example/terms-of-service-ja";

// Joins the lambdas into one visitor with an overload for each route type. A type added to the
// variant without a handler fails to compile.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

// Replaces the whole path of the base and keeps its scheme, host and port. A base path of "/v2"
// would be lost, not put in front.
QUrl withPath(const QUrl &base, const QString &path, const QString &fragment = {})
{
    QUrl url = base;
    url.setPath(path);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

QUrl outside(const char *english, const char *japanese, bool isJapanese)
{
    return QUrl(QString::fromLatin1(isJapanese ? japanese : english));
}

} // namespace

ServerRouter::ServerRouter() = default;

QUrl ServerRouter::url(const ServerRoute &route) const
{
    const AppEnvironment environment = Dependencies::current().get<AppEnvironment>();
    const QUrl base = environment.baseURL();
    const bool japanese = environment.isJapanese();
    // Japanese pages live under "/ja", as in "/ja/vorl/license"; for other languages the path
    // starts at "/vorl".
    const QString languagePrefix = japanese ? QStringLiteral("/ja") : QString();

    return std::visit(
        Overloaded{
            [&](const ServerRoute::OAuth2 &oauth) {
                // Authorize is the only alternative today, so std::get finds it; a second one
                // would need a visit here.
                const AuthenticateRequest &r = std::get<ServerRoute::OAuth2::Authorize>(oauth.value).request;
                // Values are encoded outside the unreserved set, so that "&", "+"
                // or "#" in a value can never split or end the query.
                QByteArray query;
                // Names are written as they are and must need no encoding. A scope of "a b"
                // becomes "scope=a%20b", and an empty value still gives "scope=".
                const auto add = [&query](const char *name, const QString &value) {
                    if (!query.isEmpty())
                        query.append('&');
                    query.append(name).append('=').append(QUrl::toPercentEncoding(value));
                };
                add("client_id", r.clientID);
                add("redirect_uri", r.redirectURI);
                add("response_type", r.responseType);
                add("code_challenge", r.codeChallenge);
                add("code_challenge_method", r.codeChallengeMethod);
                add("scope", r.scope);
                QUrl url = withPath(base, QStringLiteral("/oauth/authorize"));
                // The query is already encoded, and strict mode takes it as such; in decoded mode
                // "%20" would become "%2520".
                url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
                return url;
            },
            [&](ServerRoute::Help page) {
                switch (page) {
                case ServerRoute::Help::faq:
                    // The FAQ is a section of the licence page, reached by its fragment:
                    // "/ja/vorl/license#faq".
                    return withPath(base, languagePrefix + QStringLiteral("/vorl/license"), QStringLiteral("faq"));
                case ServerRoute::Help::customerSupport:
                    return outside(customerSupportEnglish, customerSupportJapanese, japanese);
                case ServerRoute::Help::feedback: return outside(feedbackEnglish, feedbackJapanese, japanese);
                case ServerRoute::Help::withdrawal: return QUrl(QString::fromLatin1(withdrawalForm));
                }
                // Each enumerator returns above. A new one needs its own case, because reaching
                // this point is undefined behaviour.
                Q_UNREACHABLE();
            },
            [&](ServerRoute::Web page) {
                switch (page) {
                case ServerRoute::Web::license: return withPath(base, languagePrefix + QStringLiteral("/vorl/license"));
                case ServerRoute::Web::privacyPolicy:
                    return withPath(base, languagePrefix + QStringLiteral("/vorl/privacy"));
                case ServerRoute::Web::termsOfService: return outside(termsEnglish, termsJapanese, japanese);
                }
                Q_UNREACHABLE();
            },
        },
        route.value);
}

QList<URLQueryItem> queryItems(const QUrl &url)
{
    QList<URLQueryItem> items;
    if (!url.isValid() || !url.hasQuery())
        return items;
    // Split while still encoded, so that an escaped "&" stays inside its value: "a=1%262&b" gives
    // "a" with "1&2" and "b" with no value.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // A URL that ends in "?" has a query, but an empty one; splitting it would yield one item with
    // an empty name.
    if (query.isEmpty())
        return items;
    for (const QByteArray &part : query.split('&')) {
        // Only the first "=" divides, so "t=ab==" has the value "ab==". "t=" has an empty value,
        // unlike "t", which has none.
        const qsizetype eq = part.indexOf('=');
        if (eq < 0) {
            items.append({QUrl::fromPercentEncoding(part), std::nullopt});
        } else {
            items.append({QUrl::fromPercentEncoding(part.left(eq)), QUrl::fromPercentEncoding(part.mid(eq + 1))});
        }
    }
    return items;
}

// The search stops at the first match: for "code&code=5" the result is none. Names are compared
// with case.
std::optional<QString> queryItemValue(const QString &name, const QList<URLQueryItem> &items)
{
    for (const URLQueryItem &item : items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}
