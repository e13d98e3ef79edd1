/*
 * Runs the service as a child process for the lifetime of one object and wraps its HTTP interface
 * for tests. The constructor writes an accounts file, starts the command and waits for two lines
 * of output, from which the port, client ID and redirect URI used by the later requests are taken.
 * A sign-in then goes from verifier to challenge, form, code and access token. The token is handed
 * to Api, which adds it to each request and keeps a reference to the process object, so that
 * object must outlive it.
 */
#pragma once

// Starts the real devservice command on a free loopback port and talks HTTP to it.

#include "tests/support/DevServiceExit.h"

#include <httplib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <memory>
#include <stdexcept>

// The one account that the constructor writes to the accounts file; signIn() uses it.
inline const char *kTestEmail = "dev@example.com";
inline const char *kTestPassword = "correct horse battery";

// Once constructed, the service is ready for requests; a failed start throws. The destructor below
// does not run in that case, and QProcess ends the child when the member is destroyed.
class DevServiceProcess {
public:
    // `program`: another build of the command (the built one when empty).
    explicit DevServiceProcess(QStringList extraArguments = {"--test-control"}, QString dataDirectory = {},
                               QString program = {})
    {
        accountsPath = home.filePath("accounts.txt");
        QFile accounts(accountsPath);
        accounts.open(QIODevice::WriteOnly);
        accounts.write(QByteArray(kTestEmail) + " " + kTestPassword + "\n");
        // Closed before the start, so the line is on disk when the service reads it.
        accounts.close();
        // A caller's own directory outlives this object, so a second service can be started on the
        // same data; the default one goes with home.
        dataPath = dataDirectory.isEmpty() ? home.filePath("data") : dataDirectory;
        process.setProgram(program.isEmpty() ? QStringLiteral(DEVSERVICE_COMMAND) : program);
        // Port 0 asks for any free port. The caller's arguments come last, and passing a list
        // replaces the default --test-control rather than adding to it.
        process.setArguments(QStringList{"--port", "0", "--data", dataPath, "--accounts", accountsPath}
                             + extraArguments);
        process.start();
        if (!process.waitForStarted(5000))
            throw std::runtime_error("devservice did not start");
        // canReadLine() comes first because lines that are already buffered bring no new
        // readyRead, and waiting for one would run into the timeout.
        while (lines.size() < 2) {
            if (!process.canReadLine() && !process.waitForReadyRead(10000))
                throw std::runtime_error("devservice printed no address: "
                                         + process.readAllStandardError().toStdString());
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        }
        // The pattern is anchored at both ends, so any other wording throws instead of giving a
        // wrong port. A line ending in :43817 gives port 43817.
        const QRegularExpressionMatch match =
            QRegularExpression("^listening on http://127\\.0\\.0\\.1:(\\d+)$").match(lines.at(0));
        if (!match.hasMatch())
            throw std::runtime_error("unexpected first line: " + lines.at(0).toStdString());
        port = match.captured(1).toInt();
        // The third and fourth words count: "a b c d" gives client ID c and redirect URI d. For a
        // shorter line value() gives empty strings.
        const QStringList client = lines.at(1).split(' ');
        clientId = client.value(2);
        redirectUri = client.value(3);
    }

    // Runs before the members are destroyed, so the data folder still exists while the service
    // shuts down.
    ~DevServiceProcess() { devservicetest::stopAndRequireCleanExit(process, __FILE__, __LINE__); }

    // Each call gives a new client, so requests share no connection. Redirects are not followed by
    // default, which lets signIn() see the 302 itself.
    std::unique_ptr<httplib::Client> client() const
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_read_timeout(20, 0);
        return c;
    }

    QString baseUrl() const { return "http://127.0.0.1:" + QString::number(port); }

    // 128 characters is the longest PKCE verifier allowed, drawn from the 66 characters permitted
    // in one.
    static QString verifier()
    {
        const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
        QString text;
        for (int i = 0; i < 128; ++i)
            text.append(QChar(alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())))));
        return text;
    }

    // The S256 form of PKCE: the 32-byte hash becomes 43 characters of URL-safe base64 without
    // padding.
    static QString challenge(const QString &verifier)
    {
        return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    // Submits the sign-in form as a browser would; gives the response.
    httplib::Result submitSignIn(const QString &challengeText, const QString &email, const QString &password,
                                 const QString &state = "xyz") const
    {
        QUrlQuery form;
        const QList<std::pair<QString, QString>> fields{{"client_id", clientId},
                                                        {"redirect_uri", redirectUri},
                                                        {"response_type", "code"},
                                                        {"code_challenge", challengeText},
                                                        {"code_challenge_method", "S256"},
                                                        {"scope", "write"},
                                                        {"state", state},
                                                        {"email", email},
                                                        {"password", password}};
        QStringList pairs;
        // Each value is percent-encoded, so an & or = inside it cannot split the form: the spaces
        // in the test password become %20.
        for (const auto &[name, value] : fields)
            pairs << name + "=" + QString::fromLatin1(QUrl::toPercentEncoding(value));
        return client()->Post("/oauth/authorize", pairs.join('&').toStdString(), "application/x-www-form-urlencoded");
    }

    // From a query of code=abc&state=xyz this gives abc; without a code it gives an empty string.
    static QString codeFrom(const std::string &location)
    {
        return QUrlQuery(QUrl(QString::fromStdString(location)).query()).queryItemValue("code");
    }

    // Client ID and redirect URI are the same as in the sign-in form. When no response came,
    // status is -1; a body that is not a JSON object gives an empty object.
    QJsonObject exchange(const QString &code, const QString &verifierText, int *status = nullptr) const
    {
        const QJsonObject body{{"grant_type", "authorization_code"},
                               {"code", code},
                               {"client_id", clientId},
                               {"redirect_uri", redirectUri},
                               {"code_verifier", verifierText},
                               {"scope", "write"}};
        auto result = client()->Post("/oauth/token", QJsonDocument(body).toJson().toStdString(),
                                     "application/json; charset=utf-8");
        if (status)
            *status = result ? result->status : -1;
        return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject{};
    }

    // A whole sign-in with a fresh PKCE pair; gives the access token.
    QString signIn() const
    {
        // Kept for both steps: the form carries the hash of it, and the exchange proves the origin
        // by sending the text itself.
        const QString v = verifier();
        auto form = submitSignIn(challenge(v), kTestEmail, kTestPassword);
        if (!form || form->status != 302)
            throw std::runtime_error("sign-in failed");
        // A refused exchange does not throw here; it gives an empty token.
        return exchange(codeFrom(form->get_header_value("Location")), v).value("access_token").toString();
    }

    // Declared before process and so destroyed after it: the folder is removed once the child is
    // gone.
    QTemporaryDir home;
    QString accountsPath;
    QString dataPath;
    QProcess process;
    QStringList lines;
    int port = 0;
    QString clientId;
    QString redirectUri;
};

// A signed-in caller of the API.
struct Api {
    const DevServiceProcess &service;
    QString token;
    std::string language = "en";

    // Headers is a multimap and emplace() adds without replacing, so an Accept passed in extra is
    // sent beside the standard one.
    httplib::Headers headers(httplib::Headers extra = {}) const
    {
        extra.emplace("Authorization", "Bearer " + token.toStdString());
        extra.emplace("Accept", "application/json");
        extra.emplace("Accept-Language", language);
        return extra;
    }
    // No response, invalid JSON and a top-level array all give an empty object, so a test that
    // must tell them apart has to look at the result itself.
    static QJsonObject json(const httplib::Result &result)
    {
        return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject{};
    }
    httplib::Result get(const std::string &path, httplib::Headers extra = {}) const
    {
        return service.client()->Get(path, headers(std::move(extra)));
    }
    httplib::Result post(const std::string &path, const QJsonObject &body, httplib::Headers extra = {}) const
    {
        return service.client()->Post(path, headers(std::move(extra)), QJsonDocument(body).toJson().toStdString(),
                                      "application/json; charset=utf-8");
    }
    httplib::Result put(const std::string &path, const QJsonObject &body, httplib::Headers extra = {}) const
    {
        return service.client()->Put(path, headers(std::move(extra)), QJsonDocument(body).toJson().toStdString(),
                                     "application/json; charset=utf-8");
    }
    httplib::Result del(const std::string &path, httplib::Headers extra = {}) const
    {
        return service.client()->Delete(path, headers(std::move(extra)));
    }
};
