/*
 * Serves an authorization code sign-in with a code challenge, in three steps. authorizePage checks
 * the query and shows a form that carries the request along in hidden fields; authorizeSubmit
 * checks those fields again, verifies the password and redirects with a fresh code; token
 * exchanges that code for an access and a refresh token. The steps are joined by the oauth_codes
 * table, where the second step stores the challenge, client, redirect address and scope that the
 * third compares. Codes and tokens are stored as SHA-256 hashes, and database work runs under the
 * service mutex.
 */
#include "devservice/ServiceImpl.h"

#include "devservice/Crypto.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace devservice {
namespace {

QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

struct AuthorizeParameters {
    QString clientId, redirectUri, responseType, challenge, challengeMethod, scope, state;
};

// The names are the same in the query and in the form, so the caller passes in how a name is
// looked up and both steps read the same set.
AuthorizeParameters readParameters(const std::function<QString(const char *)> &value)
{
    return {value("client_id"),      value("redirect_uri"),          value("response_type"),
            value("code_challenge"), value("code_challenge_method"), value("scope"),
            value("state")};
}

// Client and redirect address must match the same entry, compared as whole strings. This has to
// succeed before redirectTo is used, because otherwise the browser would be sent to an address
// that nobody registered.
bool isRegistered(const AuthorizeParameters &p)
{
    for (const OAuthClient &client : Service::registeredClients()) {
        if (p.clientId.toStdString() == client.clientId && p.redirectUri.toStdString() == client.redirectUri)
            return true;
    }
    return false;
}

// The error of a request that is well addressed but otherwise wrong, else nothing.
std::optional<std::pair<QString, QString>> requestError(const AuthorizeParameters &p)
{
    // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
    // needs 43 characters.
    static const QRegularExpression challenge(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    if (p.responseType != "code")
        return std::pair<QString, QString>{"unsupported_response_type", "response_type must be code"};
    if (p.challengeMethod != "S256")
        return std::pair<QString, QString>{"invalid_request", "code_challenge_method must be S256"};
    if (!challenge.match(p.challenge).hasMatch())
        return std::pair<QString, QString>{"invalid_request", "code_challenge must be 43 base64url characters"};
    // An empty scope passes here, and authorizeSubmit stores it as "write".
    if (!p.scope.isEmpty() && p.scope != "write")
        return std::pair<QString, QString>{"invalid_scope", "the scope must be write"};
    return std::nullopt;
}

std::string redirectTo(const QString &redirectUri, const QList<std::pair<QString, QString>> &items)
{
    QString location = redirectUri;
    bool first = !redirectUri.contains('?');
    for (const auto &[name, value] : items) {
        location += (first ? "?" : "&") + name + "=" + QString::fromLatin1(QUrl::toPercentEncoding(value));
        first = false;
    }
    return location.toStdString();
}

void sendPage(httplib::Response &response, int status, const QString &body, Language language = Language::en)
{
    sendHtmlPage(response, status, localized(language, "Sign in", "サインイン"), body, language);
}

// Used for the first display and again after a failed password, when the e-mail is filled in and
// the password has to be typed anew. No server state is kept between the two requests; the hidden
// fields bring the parameters back.
void sendSignInForm(httplib::Response &response, int status, const AuthorizeParameters &p, const QString &email,
                    const QString &error, Language language)
{
    QString hidden;
    const QList<std::pair<QString, QString>> fields{{"client_id", p.clientId},
                                                    {"redirect_uri", p.redirectUri},
                                                    {"response_type", p.responseType},
                                                    {"code_challenge", p.challenge},
                                                    {"code_challenge_method", p.challengeMethod},
                                                    {"scope", p.scope},
                                                    {"state", p.state}};
    // The values come from the request, so they are escaped; a quote inside one would otherwise
    // end the attribute.
    for (const auto &[name, value] : fields)
        hidden += "<input type=\"hidden\" name=\"" + name + "\" value=\"" + html(value) + "\">";
    sendPage(response, status,
             "<form method=\"post\" action=\"/oauth/authorize\"><h1>" + localized(language, "Sign in", "サインイン")
                 + "</h1>" + (error.isEmpty() ? QString() : "<p class=\"error\">" + html(error) + "</p>") + "<label>"
                 + localized(language, "E-mail", "メールアドレス")
                 + " <input type=\"email\" name=\"email\" autocomplete=\"username\" required autofocus value=\""
                 + html(email) + "\"></label>" + "<label>" + localized(language, "Password", "パスワード")
                 + " <input type=\"password\" name=\"password\" autocomplete=\"current-password\" required></label>"
                 + hidden + "<button type=\"submit\">" + localized(language, "Sign in", "サインイン")
                 + "</button></form>",
             language);
}

QString formValue(const QUrlQuery &form, const char *name)
{
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

} // namespace

void Service::Impl::authorizePage(const httplib::Request &request, httplib::Response &response)
{
    const AuthorizeParameters p =
        readParameters([&](const char *name) { return QString::fromStdString(request.get_param_value(name)); });
    // A bad client or address gets a page, not a redirect, since there is no accepted address to
    // report to. Once the pair is known, other errors go back to the client through the redirect.
    if (!isRegistered(p))
        return sendPage(response, 400, "<p class=\"error\">Unknown client or redirect address.</p>");
    if (const auto error = requestError(p)) {
        response.status = 302;
        QList<std::pair<QString, QString>> items{{"error", error->first}, {"error_description", error->second}};
        // The state is returned with errors too, so that the client can match the answer to its
        // request. An empty one is left out.
        if (!p.state.isEmpty())
            items.append({"state", p.state});
        response.set_header("Location", redirectTo(p.redirectUri, items));
        return;
    }
    sendSignInForm(response, 200, p, {}, {}, requestLanguage(request));
}

void Service::Impl::authorizeSubmit(const httplib::Request &request, httplib::Response &response)
{
    // A form body: "+" is a space there, which QUrlQuery does not know.
    QString encoded = QString::fromUtf8(request.body.data(), qsizetype(request.body.size()));
    // This must happen before QUrlQuery parses the text. A real plus sign arrives as %2B, which
    // the replacement does not touch, so a password with a plus survives.
    encoded.replace('+', QStringLiteral("%20"));
    const QUrlQuery form(encoded);
    const AuthorizeParameters p = readParameters([&](const char *name) { return formValue(form, name); });
    if (!isRegistered(p))
        return sendPage(response, 400, "<p class=\"error\">Unknown client or redirect address.</p>");
    // The hidden fields come back from the browser and may have been changed, so the checks of
    // authorizePage are repeated. Here an error is shown as a page and not sent through the
    // redirect.
    if (requestError(p))
        return sendPage(response, 400, "<p class=\"error\">The sign-in request is not valid.</p>");

    // The e-mail is trimmed, the password is not: spaces in it count.
    const QString email = formValue(form, "email").trimmed();
    const QString password = formValue(form, "password");
    const std::optional<qint64> account = checkPassword(email, password);
    if (!account)
        return sendSignInForm(response, 401, p, email,
                              localized(requestLanguage(request), "The e-mail address or the password is not right.",
                                        "メールアドレスまたはパスワードが正しくありません。"),
                              requestLanguage(request));

    const QString code = crypto::randomToken();
    // The lock is taken after checkPassword has returned and covers just the insert and the
    // redirect.
    std::lock_guard lock(mutex);
    db->prepare("INSERT INTO oauth_codes(code_hash, account_id, client_id, redirect_uri, challenge, scope, expires_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bindBlob(1, crypto::sha256(code.toUtf8()))
        .bind(2, *account)
        .bind(3, p.clientId)
        .bind(4, p.redirectUri)
        .bind(5, p.challenge)
        .bind(6, p.scope.isEmpty() ? QStringLiteral("write") : p.scope)
        .bind(7, nowSeconds() + limits.codeLifetimeSeconds)
        .run();
    QList<std::pair<QString, QString>> items{{"code", code}};
    if (!p.state.isEmpty())
        items.append({"state", p.state});
    response.status = 302;
    // The Location header contains the code in plain form, so the answer must not be kept in a
    // cache.
    response.set_header("Cache-Control", "no-store");
    response.set_header("Location", redirectTo(p.redirectUri, items));
}

// Order matters: the body and the client are checked first and leave the code unspent, then the
// code is marked as used, and the comparisons with the stored row follow. A client that fails one
// of those comparisons has to start a new sign-in.
void Service::Impl::token(const httplib::Request &request, httplib::Response &response)
{
    response.set_header("Cache-Control", "no-store");
    const auto fail = [&](int status, const QString &error, const QString &description) {
        sendJson(response, status, QJsonObject{{"error", error}, {"error_description", description}});
    };
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return fail(400, "invalid_request", "The body must be a JSON object.");
    Problems problems;
    const auto grantType = readString(*body, "grant_type", {}, problems, true);
    const auto code = readString(*body, "code", {}, problems, true);
    const auto clientId = readString(*body, "client_id", {}, problems, true);
    const auto redirectUri = readString(*body, "redirect_uri", {}, problems, true);
    const auto verifier = readString(*body, "code_verifier", {}, problems, true);
    const auto scope = readString(*body, "scope", {}, problems, false);
    // Tested ahead of the collected problems, so that another grant type gets its own error even
    // when the fields of this one are missing.
    if (grantType && *grantType != "authorization_code")
        return fail(400, "unsupported_grant_type", "grant_type must be authorization_code");
    // After this point the required fields are known to hold values, which is why they are
    // dereferenced below without a check. Only scope may still be empty.
    if (!problems.empty())
        return fail(400, "invalid_request", problems.first());

    bool knownClient = false;
    for (const OAuthClient &client : Service::registeredClients())
        knownClient = knownClient || client.clientId == clientId->toStdString();
    if (!knownClient)
        return fail(401, "invalid_client", "Unknown client.");

    // Held until the tokens are stored, so that another exchange under this mutex cannot come
    // between marking the code and reading its row.
    std::lock_guard lock(mutex);
    const QByteArray codeHash = crypto::sha256(code->toUtf8());
    // A code is spent by its first exchange, whether that succeeds or not.
    db->prepare("UPDATE oauth_codes SET used = 1 WHERE code_hash = ?1 AND used = 0").bindBlob(1, codeHash).run();
    // One changed row means that this request turned used from 0 to 1. For an unknown code or a
    // second exchange the UPDATE matches no row and the count is 0.
    if (db->changes() != 1)
        return fail(400, "invalid_grant", "The code is unknown or was already used.");
    auto row = db->prepare("SELECT account_id, client_id, redirect_uri, challenge, scope, expires_at FROM oauth_codes "
                           "WHERE code_hash = ?1");
    row.bindBlob(1, codeHash);
    if (!row.step())
        return fail(400, "invalid_grant", "The code is unknown or was already used.");
    const qint64 accountId = row.integer(0);
    const QString grantedScope = row.text(4);
    // A code whose expires_at equals the current second has already expired.
    if (row.integer(5) <= nowSeconds())
        return fail(400, "invalid_grant", "The code has expired.");
    if (row.text(1) != *clientId || row.text(2) != *redirectUri)
        return fail(400, "invalid_grant", "The code was issued to another client or redirect address.");
    // The challenge was the base64url SHA-256 hash of a verifier that the client kept to itself;
    // hashing the verifier sent now must give the same text. The shape test also refuses
    // characters that toLatin1 cannot represent and would replace before hashing.
    static const QRegularExpression verifierShape(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    const QByteArray expected = row.text(3).toLatin1();
    const QByteArray actual = crypto::base64Url(crypto::sha256(verifier->toLatin1())).toLatin1();
    if (!verifierShape.match(*verifier).hasMatch() || !crypto::constantTimeEqual(expected, actual))
        return fail(400, "invalid_grant", "The code verifier does not match the challenge.");
    // A request without a scope gets the granted one; naming a different scope is an error, not a
    // way to change it.
    if (scope && *scope != grantedScope)
        return fail(400, "invalid_scope", "The scope differs from the one granted.");

    const QString accessToken = crypto::randomToken();
    const QString refreshToken = crypto::randomToken();
    // Read once, so that created_at plus expires_in in the answer equals the stored expires_at.
    const qint64 now = nowSeconds();
    db->prepare("INSERT INTO tokens(token_hash, refresh_hash, account_id, scope, created_at, expires_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bindBlob(1, crypto::sha256(accessToken.toUtf8()))
        .bindBlob(2, crypto::sha256(refreshToken.toUtf8()))
        .bind(3, accountId)
        .bind(4, grantedScope)
        .bind(5, now)
        .bind(6, now + limits.tokenLifetimeSeconds)
        .run();
    // The client receives the plain tokens here; the table holds their hashes, from which the
    // tokens cannot be read back.
    sendJson(response, 200,
             QJsonObject{{"access_token", accessToken},
                         {"token_type", "Bearer"},
                         {"expires_in", limits.tokenLifetimeSeconds},
                         {"refresh_token", refreshToken},
                         {"scope", grantedScope},
                         {"created_at", now}});
}

} // namespace devservice
