#pragma once

// Web destinations of the service and the pages around it, and their URLs.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// The parameters of the authorisation page.
struct AuthenticateRequest {
    QString clientID;
    QString callbackURLScheme; // not sent: the redirect URI carries the scheme
    QString codeChallenge;
    QString codeChallengeMethod;
    QString redirectURI;
    QString responseType;
    QString scope;

    bool operator==(const AuthenticateRequest &) const = default;
};

struct ServerRoute {
    struct OAuth2 {
        struct Authorize {
            AuthenticateRequest request;
            bool operator==(const Authorize &) const = default;
        };
        std::variant<Authorize> value;
        bool operator==(const OAuth2 &) const = default;
        static OAuth2 authorize(AuthenticateRequest request) { return {Authorize{std::move(request)}}; }
    };
    enum class Help { faq, customerSupport, feedback, withdrawal };
    enum class Web { license, privacyPolicy, termsOfService };

    std::variant<OAuth2, Help, Web> value;
    bool operator==(const ServerRoute &) const = default;

    static ServerRoute oAuth2(OAuth2 route) { return {std::move(route)}; }
    static ServerRoute help(Help page) { return {page}; }
    static ServerRoute web(Web page) { return {page}; }
};

// Builds the URLs of routes for the current environment (the `appEnvironment`
// dependency) and the app language, both read at each call. Never fails.
class ServerRouter {
public:
    ServerRouter();
    QUrl url(const ServerRoute &route) const;
};

// One item of a URL's query: "name=value", or "name" alone (no value).
struct URLQueryItem {
    QString name;
    std::optional<QString> value;
    bool operator==(const URLQueryItem &) const = default;
};

// The query items of a URL in order, percent-decoded ("+" stays "+"); empty when
// the URL has no query or is not valid.
QList<URLQueryItem> queryItems(const QUrl &url);

// The value of the first item named exactly `name`; none when no item has the
// name or the first such item has no value.
std::optional<QString> queryItemValue(const QString &name, const QList<URLQueryItem> &items);
