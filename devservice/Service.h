#pragma once

// The local development service: a loopback HTTP peer that speaks the service's contract,
// with accounts, OAuth2 sign-in (authorisation code with PKCE), projects, the generated
// catalogue and its audio.

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace devservice {

struct OAuthClient {
    std::string clientId;
    std::string redirectUri;
};

struct AccountEntry {
    QString email;
    QString password;
};

struct ServiceConfig {
    QString dataDirectory;
    std::vector<AccountEntry> accounts;
    bool testControl = false;
    int port = 0; // 0 picks a free port
    // How long an idle client connection stays open. Stopping in process waits for idle
    // connections to time out, so the default is short; the program exits without waiting.
    int keepAliveSeconds = 1;
    // Where the rendered loops are kept. Empty: `audio/` in the data folder, emptied when the
    // catalogue changes. A folder given here is never emptied: it must hold renders of this very
    // synthesis only (audioStoreFolder gives one).
    QString audioDirectory;
};

class Service {
public:
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Opens the data folder and binds 127.0.0.1; returns the bound port. Throws std::runtime_error.
    int start();
    // Serves until stop() is called (from any thread).
    void run();
    void stop();

    int port() const;
    bool hasAccounts() const;
    QString baseUrl() const;

    static const std::vector<OAuthClient> &registeredClients();
    // "email password" per line; blank lines and lines starting with "#" are skipped.
    // Throws std::runtime_error naming the line of a malformed entry (never its password).
    static std::vector<AccountEntry> readAccountsFile(const QString &path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The folder of this program's renders in `store`, a folder that services share so that each
// loop is rendered once: a subfolder named by a digest of the program file, so that a changed
// synthesis is never served another build's renders. The store's other subfolders, left by
// earlier builds, are removed. Throws std::runtime_error when the program or the folder cannot
// be read or made.
QString audioStoreFolder(const QString &store, const QString &programPath);

} // namespace devservice
