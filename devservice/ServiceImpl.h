#pragma once

#include "devservice/Catalogue.h"
#include "devservice/Database.h"
#include "devservice/JsonUtil.h"
#include "devservice/Service.h"

#include <httplib.h>

#include <QJsonObject>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>

namespace devservice {

struct SignedInUser {
    qint64 accountId = 0;
    QString email;
    QByteArray tokenHash;
};

// A fault that test control arms for the next calls of one route.
struct Fault {
    std::string method;
    std::string path;
    int remaining = 1;
    std::optional<int> status;
    std::optional<std::string> contentType; // "" removes the header
    std::optional<std::string> body;
    bool emptyBody = false;
    bool malformedBody = false;
    int delayMs = 0;
    bool drop = false;
    // The status replaces the answer of a request that was carried out: the work
    // is done, the client hears otherwise.
    bool afterDispatch = false;
};

// A request that met an armed fault.
struct FaultHit {
    std::string method;
    std::string path;
};

struct JournalEntry {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

struct Limits {
    int downloadsPerPeriod = 10;
    int projects = 20;
    int codeLifetimeSeconds = 60;
    int tokenLifetimeSeconds = 7 * 24 * 3600;
};

struct Service::Impl {
    explicit Impl(ServiceConfig config)
        : config(std::move(config))
    {
    }

    ServiceConfig config;
    httplib::Server server;
    std::unique_ptr<Database> db;
    int boundPort = 0;

    // Guards the database connection and every field below.
    std::mutex mutex;
    std::deque<Fault> faults;
    std::vector<FaultHit> faultHits;
    std::vector<JournalEntry> journal;
    std::set<std::string> searchCache;
    Limits limits;

    // Bodies past a megabyte are read and handled a few at a time, so that parallel uploads
    // near the limit cannot multiply the service's memory.
    std::counting_semaphore<> largeBodies{2};

    // set-up
    void openDatabase();
    void storeCatalogue();
    void storeAccounts();

    // dispatch
    void handle(const httplib::Request &request, httplib::Response &response);
    // Reads the body itself, up to the limit, before handling the request.
    void handleWithBody(const httplib::Request &request, httplib::Response &response,
                        const httplib::ContentReader &reader);
    void dispatch(const httplib::Request &request, httplib::Response &response);
    std::optional<Fault> takeFault(const std::string &method, const std::string &path);
    void applyFault(const Fault &fault, httplib::Response &response);
    std::optional<SignedInUser> authenticate(const httplib::Request &request);
    QString baseUrl() const;
    QString audioDirectory() const;

    // test control
    void handleTestControl(const httplib::Request &request, httplib::Response &response);

    // sign-in
    void authorizePage(const httplib::Request &request, httplib::Response &response);
    void authorizeSubmit(const httplib::Request &request, httplib::Response &response);
    void token(const httplib::Request &request, httplib::Response &response);
    std::optional<qint64> checkPassword(const QString &email, const QString &password);

    // the web pages the app links to
    static bool isWebPage(const std::string &path);
    void webPage(const std::string &path, httplib::Response &response);

    // catalogue
    void genresInstruments(const httplib::Request &request, httplib::Response &response);
    void genreGroups(const httplib::Request &request, httplib::Response &response);
    void samples(const httplib::Request &request, httplib::Response &response);
    void stemSearch(const httplib::Request &request, httplib::Response &response);
    void audio(const std::string &fileName, httplib::Response &response);

    // projects
    void listProjects(const httplib::Request &request, httplib::Response &response, const SignedInUser &user);
    void createProject(const httplib::Request &request, httplib::Response &response);
    void updateProject(const httplib::Request &request, httplib::Response &response);
    void saveProject(const httplib::Request &request, httplib::Response &response, const SignedInUser &user);
    void getProject(const std::string &id, httplib::Response &response, const SignedInUser &user);
    void replaceProject(const std::string &id, const httplib::Request &request, httplib::Response &response,
                        const SignedInUser &user);
    void deleteProject(const std::string &id, const httplib::Request &request, httplib::Response &response,
                       const SignedInUser &user);

    // account
    void me(httplib::Response &response, const SignedInUser &user);
    void usage(httplib::Response &response, const SignedInUser &user);
    void downloads(const httplib::Request &request, httplib::Response &response, const SignedInUser &user);
    void logout(httplib::Response &response, const SignedInUser &user);
    QJsonObject usageBody(qint64 accountId);
};

// Helpers shared by the handler files.
void sendJson(httplib::Response &response, int status, const QJsonObject &body);
void sendError(httplib::Response &response, int status, const QString &message);
Language requestLanguage(const httplib::Request &request);
// A whole HTML page around `body` (HTML), with the service's style.
void sendHtmlPage(httplib::Response &response, int status, const QString &title, const QString &body,
                  Language language);
qint64 nowSeconds();

// Validates a project document of the contract; problems are keyed by field path under prefix.
void validateProject(const QJsonValue &value, const QString &prefix, Problems &problems);
// Audio addresses of this service in a stored document, moved to the current address.
QJsonObject rebaseAudioUrls(const QJsonObject &project, const QString &baseUrl);
// The answer to a song generation: `project` with candidates added to its thin
// tracks and a new arrangement of every track.
QJsonObject generatedSong(QJsonObject project, Language language, const QString &baseUrl);
QJsonObject composeProject(const QStringList &genres, std::optional<qint64> packPoolSize,
                           const QStringList &excludedPacks, Language language, const QString &baseUrl);

} // namespace devservice
