/*
 * Runs an HTTP service on the loopback address, backed by an SQLite database, and decides which
 * handler answers a request. A caller constructs the service, calls start(), which fills the
 * database, sets up the server and binds the port, and then run(), which blocks until the server
 * is stopped. A request with a body passes through handleWithBody(), which reads and limits it,
 * then handle(), which records it and injects faults when test control is on, then dispatch(),
 * which picks the route and checks the bearer token where one is needed. Connection threads share
 * the database, journal, faults and limits, so request code takes the Impl mutex around them and
 * keeps slow work such as key derivation outside it.
 */
#include "devservice/ServiceImpl.h"

#include "devservice/Crypto.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <thread>

namespace devservice {
namespace {

constexpr char kDevelopmentClientId[] = "melvaronDevelopmentClient_local-loopback-01";
// sizeof counts the terminating zero of the literal, hence the minus one.
static_assert(sizeof(kDevelopmentClientId) - 1 == 43, "the client identifier has 43 characters");

// The count is stored with each account row and checkPassword() derives with the stored value, so
// changing this does not lock out accounts hashed with an older count.
constexpr int kPasswordIterations = 120000;
// Raise when the catalogue tables or the synthesis change: the text index and the cached audio
// of a data folder are then rebuilt.
constexpr int kCatalogueVersion = 1;
// Bounds the list of fault hits as well as the journal; in both, the oldest entry is dropped to
// make room.
constexpr size_t kJournalCapacity = 2000;
// 32 MiB, or 33,554,432 bytes. It is given to the library as its payload limit and counted again
// while handleWithBody() reads, which covers chunked bodies.
constexpr size_t kMaxBody = 32 * 1024 * 1024;
// A body past this size waits for one of the few large-body turns.
constexpr size_t kSmallBody = 1024 * 1024;
// The wait blocks the connection's own thread in the middle of reading the body; when it runs out
// the client gets a 503 with Retry-After.
constexpr auto kLargeBodyWait = std::chrono::seconds(30);
// What the journal keeps of a body: tests look at what the client sent, never at megabytes.
constexpr size_t kJournalBodyLimit = 1024 * 1024;
// Connections served at once; more wait for a thread.
constexpr size_t kMaxConnectionThreads = 1024;

// Executed at every start, so each statement must be harmless on a database that already has the
// object. IF NOT EXISTS leaves an existing table as it is, so a new column also needs an ALTER
// TABLE in openDatabase(). Tokens and codes are kept as hashes. E-mail addresses compare without
// regard to ASCII case. The partial index on downloads makes a key unique within an account while
// allowing many rows without a key.
const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    salt BLOB NOT NULL,
    password_hash BLOB NOT NULL,
    iterations INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
    token_hash BLOB PRIMARY KEY,
    refresh_hash BLOB NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    scope TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS oauth_codes(
    code_hash BLOB PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    challenge TEXT NOT NULL,
    scope TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS projects(
    id TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    document TEXT NOT NULL,
    revision INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    -- Orders saves made within the same second: higher is later.
    change_order INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS projects_by_account ON projects(account_id, deleted_at);
CREATE TABLE IF NOT EXISTS save_keys(
    account_id INTEGER NOT NULL,
    key TEXT NOT NULL,
    project_id TEXT NOT NULL,
    PRIMARY KEY(account_id, key));
CREATE TABLE IF NOT EXISTS downloads(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    idempotency_key TEXT,
    kind TEXT NOT NULL,
    credits INTEGER NOT NULL,
    created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS downloads_by_key ON downloads(account_id, idempotency_key)
    WHERE idempotency_key IS NOT NULL;
CREATE VIRTUAL TABLE IF NOT EXISTS sample_text USING fts5(sample_id UNINDEXED, content);
)sql";

// Searching backwards from position 0 can match at index 0 alone, so the rest of a long text is
// not scanned.
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A thread for every open connection, started when none is free. The HTTP library holds a
// thread for as long as a connection is kept alive, idle or not, so a fixed pool let a few
// dozen idle clients lock everyone else out.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    // A thread that was notified but has not yet woken still counts as idle, so the idle count is
    // compared with the queue length and not with zero. With one idle thread and two jobs queued
    // before it wakes, 1 < 2 starts a second thread. At the thread limit a job simply stays queued
    // until a worker is free.
    void enqueue(std::function<void()> job) override
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < kMaxConnectionThreads)
            m_threads.emplace_back([this] { work(); });
        m_wake.notify_one();
    }

    // Called once the listening loop has ended: nothing is queued after this.
    void shutdown() override
    {
        {
            // The flag is set under the mutex so that a worker between testing its wait condition
            // and going to sleep cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // Joined without holding the mutex, because the workers need it to take the remaining jobs
        // and to leave. This is sound since no enqueue() can change the vector any more.
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    // The body of a worker thread. The mutex is held throughout except while a job runs, so the
    // idle count and the queue change together.
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            // The wait ends with an empty queue only when stopping. Jobs queued before the
            // shutdown are therefore still run before the threads exit.
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // A job can last as long as its connection stays open; keeping the lock would stop
            // other connections from being queued or picked up.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    // Guards the queue, the idle count and the stop flag, and the thread list while jobs can still
    // be queued.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    // Threads waiting for a job, including those notified but not yet running again.
    size_t m_idle = 0;
    bool m_stopping = false;
};

// Sends the answer and then closes the connection, so that the rest of a body the service
// refused is never read: the content provider reports failure once the answer is out.
void closeAfterAnswer(httplib::Response &response)
{
    // The provider runs after this function has returned, so the text moves into shared ownership
    // and lives as long as the lambda does.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    // Response headers may hold the same name twice, and set_content_provider() adds its own
    // Content-Type, so the old one is removed first.
    response.headers.erase("Content-Type");
    response.set_header("Connection", "close");
    response.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink &sink) {
        sink.write(body->data() + offset, length);
        return false;
    });
}

void refuseBody(httplib::Response &response, int status, const QString &message)
{
    // The error must be written first: closeAfterAnswer() takes the body and its type from the
    // response.
    sendError(response, status, message);
    closeAfterAnswer(response);
}

} // namespace

// ---- helpers shared by the handler files ----

void sendJson(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    response.set_content(compactJson(body).toStdString(), "application/json; charset=utf-8");
}

// Gives errors one shape, {"error": message}, which the server's own refusals in start() share.
void sendError(httplib::Response &response, int status, const QString &message)
{
    sendJson(response, status, QJsonObject{{"error", message}});
}

// The title is escaped here but the body is inserted as markup, so callers must escape any text
// they put into it. The language sets the lang attribute only; callers pass text that is already
// in that language.
void sendHtmlPage(httplib::Response &response, int status, const QString &title, const QString &body, Language language)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // The page may load nothing, may use inline styles such as the block below, and may submit
    // forms to its own origin. A script, image or outside stylesheet added to a page would be
    // blocked by the browser.
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_content(
        ("<!DOCTYPE html><html lang=\"" + QString(language == Language::ja ? "ja" : "en")
         + "\"><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped()
         + "</title>"
           "<style>body{font-family:sans-serif;background:#111;color:#eee;display:flex;justify-content:center;"
           "padding-top:10vh}form{display:flex;flex-direction:column;gap:.6em;width:18em}"
           "input{padding:.4em}.error{color:#f77}</style></head><body>"
         + body + "</body></html>")
            .toStdString(),
        "text/html; charset=utf-8");
}

// Looks at the start of the header and ignores quality weights: "ja-JP,en;q=0.8" gives Japanese,
// "en,ja;q=0.9" gives English, and a missing header reads as empty and gives English.
Language requestLanguage(const httplib::Request &request)
{
    return startsWith(request.get_header_value("Accept-Language"), "ja") ? Language::ja : Language::en;
}

// Wall-clock time cut to whole seconds. Several saves can share one value, which is why projects
// also carry change_order.
qint64 nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Service ----

Service::Service(ServiceConfig config)
    : d(std::make_unique<Impl>(std::move(config)))
{
}

// Stopping does not wait for another thread that is still inside run(); the owner must let that
// call return before destroying the service.
Service::~Service()
{
    stop();
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// Each entry pairs a client identifier with its redirect address.
const std::vector<OAuthClient> &Service::registeredClients()
{
    static const std::vector<OAuthClient> clients{{kDevelopmentClientId, "melvaron-dev://users/auth/callback"}};
    return clients;
}

// Takes one account per line, with blank lines and lines starting with '#' skipped. The first bad
// line rejects the whole file, so a partly read list is never returned. Repeated addresses are not
// refused here; storeAccounts() lets the last one win.
std::vector<AccountEntry> Service::readAccountsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("cannot read the accounts file " + path.toStdString());
    std::vector<AccountEntry> accounts;
    QTextStream stream(&file);
    int lineNumber = 0;
    static const QRegularExpression separator(QStringLiteral("\\s+"));
    while (!stream.atEnd()) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in an editor.
        ++lineNumber;
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype split = line.indexOf(separator);
        const QString email = split < 0 ? line : line.left(split);
        const QString password = split < 0 ? QString() : line.mid(split).trimmed();
        if (!email.contains('@') || password.isEmpty())
            throw std::runtime_error(path.toStdString() + ":" + std::to_string(lineNumber)
                                     + ": expected an e-mail address and a password");
        accounts.push_back({email, password});
    }
    return accounts;
}

// Prepares everything and binds the port but serves nothing yet, so the caller knows the port
// before calling run(). The database must be open before the catalogue and accounts are stored,
// and neither step takes the mutex because no request can arrive yet. Throws when a folder cannot
// be created or the port cannot be bound.
int Service::start()
{
    d->openDatabase();
    d->storeCatalogue();
    d->storeAccounts();

    httplib::Server &server = d->server;
    server.set_payload_max_length(kMaxBody);
    // Address reuse only: the library's default also sets SO_REUSEPORT, with which a second
    // service on a taken port would start and share it silently.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Clients keep connections alive (six per host, and the app has several).
    server.new_task_queue = [] { return new ConnectionThreads; };
    server.set_keep_alive_max_count(1000);
    // Kept at one second or more, even when the configuration holds zero or a negative number.
    server.set_keep_alive_timeout(std::max(1, d->config.keepAliveSeconds));
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        d->handle(request, response);
    };
    // A POST, PUT or PATCH without Content-Length carries no body; take it before the
    // server refuses it for the missing length.
    server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        const bool bodyMethod = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        // Chunked bodies announce themselves with Transfer-Encoding, so a request with either
        // header goes on to normal routing and handleWithBody().
        if (!bodyMethod || request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        // Goes straight to handle(), because there is no body to read; request.body is empty
        // there.
        d->handle(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The service reads bodies itself: the library's limit holds for a Content-Length only, and
    // a chunked body would be read whole, however long.
    const auto bodyHandler = [this](const httplib::Request &request, httplib::Response &response,
                                    const httplib::ContentReader &reader) {
        d->handleWithBody(request, response, reader);
    };
    // One pattern catches every path, so routing, 404 and 405 are decided in dispatch(). The
    // library also serves HEAD through the GET handlers, which is why handle() and dispatch() map
    // HEAD to GET.
    server.Get(".*", handler);
    server.Post(".*", bodyHandler);
    server.Put(".*", bodyHandler);
    server.Patch(".*", bodyHandler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // The server's own refusals (a body over the limit, an overlong request line) carry the
    // same error body as every other.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
            // The library calls this for error answers from the handlers too. One that already has
            // a body, or a content provider set by closeAfterAnswer(), must pass through
            // unchanged.
            if (!response.body.empty() || response.content_provider_)
                return httplib::Server::HandlerResponse::Unhandled;
            if (response.status == 413)
                sendError(response, 413, "the request body is too large");
            else if (response.status == 414)
                sendError(response, 414, "the request line is too long");
            else
                return httplib::Server::HandlerResponse::Unhandled;
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Catches what escapes the try block around dispatch() in handle(), such as a database error
    // while a test control request is served.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
        sendError(response, 500, "internal error");
    });

    // Port 0 asks the system for a free port and the real number is kept. A failed bind gives a
    // value of zero or less, which the check below turns into an exception.
    d->boundPort = d->config.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                       : (server.bind_to_port("127.0.0.1", d->config.port) ? d->config.port : -1);
    if (d->boundPort <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d->config.port));
    return d->boundPort;
}

// Blocks the calling thread while the server listens. start() must have succeeded first, since the
// socket is bound there.
void Service::run()
{
    d->server.listen_after_bind();
}

// Meant to be called from a thread other than the one blocked in run(). The destructor calls it as
// well.
void Service::stop()
{
    d->server.stop();
}

int Service::port() const
{
    return d->boundPort;
}

// Needs the database that start() opens. Accounts persist in the data folder, so this can be true
// even when the configuration listed none this time.
bool Service::hasAccounts() const
{
    std::lock_guard lock(d->mutex);
    auto row = d->db->prepare("SELECT 1 FROM accounts LIMIT 1");
    return row.step();
}

QString Service::baseUrl() const
{
    return d->baseUrl();
}

// Built from the bound port, not the configured one, so it is useful only after start(), above all
// when port 0 was asked for.
QString Service::Impl::baseUrl() const
{
    return "http://127.0.0.1:" + QString::number(boundPort);
}

// An empty setting means the audio folder inside the data folder; storeCatalogue() uses the same
// test to decide whether it may delete files.
QString Service::Impl::audioDirectory() const
{
    return config.audioDirectory.isEmpty() ? config.dataDirectory + "/audio" : config.audioDirectory;
}

// Creates both folders before opening the database, because SQLite creates a missing file but not
// a missing folder.
void Service::Impl::openDatabase()
{
    if (!QDir().mkpath(config.dataDirectory))
        throw std::runtime_error("cannot create the data folder " + config.dataDirectory.toStdString());
    if (!QDir().mkpath(audioDirectory()))
        throw std::runtime_error("cannot create the audio folder " + audioDirectory().toStdString());
    db = std::make_unique<Database>(config.dataDirectory + "/devservice.sqlite");
    db->execute(kSchema);
    // A data folder from before the save order was kept gains it.
    bool hasChangeOrder = false;
    // A new database has the column from the schema, so only an older one reaches the ALTER.
    // SQLite accepts an added NOT NULL column only with a non-null default; existing rows get 0.
    auto columns = db->prepare("SELECT name FROM pragma_table_info('projects')");
    while (columns.step())
        hasChangeOrder = hasChangeOrder || columns.text(0) == QStringLiteral("change_order");
    if (!hasChangeOrder)
        db->execute("ALTER TABLE projects ADD COLUMN change_order INTEGER NOT NULL DEFAULT 0");
}

// Rebuilds the text index when the stored version differs from the one built in, or when none is
// stored yet. In the usual case it returns after a single query.
void Service::Impl::storeCatalogue()
{
    auto current = db->prepare("SELECT value FROM meta WHERE key = 'catalogue_version'");
    if (current.step() && current.text(0) == QString::number(kCatalogueVersion))
        return;
    // Audio rendered by another catalogue version may differ; it is rendered again on demand.
    // A shared folder holds this build's renders only and stays as it is.
    if (config.audioDirectory.isEmpty()) {
        QDir audio(audioDirectory());
        for (const QString &name : audio.entryList({"*.wav"}, QDir::Files))
            audio.remove(name);
    }
    const Catalogue &catalogue = Catalogue::instance();
    // The new index and its version number are committed together. A rebuild that is interrupted
    // leaves the old version in place, so the next start does it again.
    Database::Transaction transaction(*db);
    db->execute("DELETE FROM sample_text");
    for (const CatalogueSample &sample : catalogue.samples()) {
        auto row = db->prepare("INSERT INTO sample_text(sample_id, content) VALUES (?1, ?2)");
        row.bind(1, sample.id).bind(2, catalogue.searchText(sample)).run();
    }
    db->prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('catalogue_version', ?1)")
        .bind(1, QString::number(kCatalogueVersion))
        .run();
    transaction.commit();
}

// Adds the configured accounts or gives existing ones a new salt and hash. Accounts in the
// database that the configuration does not list are left alone.
void Service::Impl::storeAccounts()
{
    for (const AccountEntry &account : config.accounts) {
        const QByteArray salt = crypto::randomBytes(16);
        const QByteArray hash = crypto::pbkdf2(account.password, salt, kPasswordIterations);
        // Updates the row in place, which keeps the account id. INSERT OR REPLACE would delete the
        // row and make a new id, cutting the account off from its projects and tokens.
        db->prepare("INSERT INTO accounts(email, salt, password_hash, iterations) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(email) DO UPDATE SET salt = excluded.salt, password_hash = excluded.password_hash, "
                    "iterations = excluded.iterations")
            .bind(1, account.email)
            .bindBlob(2, salt)
            .bindBlob(3, hash)
            .bind(4, kPasswordIterations)
            .run();
    }
    // The plain passwords are not needed after this.
    config.accounts.clear();
}

// Returns the account id, or nothing for an unknown address and a wrong password alike, so a
// caller cannot tell the two apart.
std::optional<qint64> Service::Impl::checkPassword(const QString &email, const QString &password)
{
    qint64 id = 0;
    // These defaults stay in use for an unknown address, giving the derivation below the same salt
    // length and the current iteration count to work with.
    QByteArray salt(16, '\0'), stored;
    int iterations = kPasswordIterations;
    {
        // The values are copied out in this block so that the statement and then the lock are
        // released before the slow derivation starts.
        std::lock_guard lock(mutex);
        auto row = db->prepare("SELECT id, salt, password_hash, iterations FROM accounts WHERE email = ?1");
        row.bind(1, email);
        if (row.step()) {
            id = row.integer(0);
            salt = row.blob(1);
            stored = row.blob(2);
            iterations = int(row.integer(3));
        }
    }
    // The key is derived outside the lock (it takes a while), and for an unknown address too,
    // so that timing does not tell which addresses exist.
    const QByteArray hash = crypto::pbkdf2(password, salt, iterations);
    // Account ids start at 1, so 0 means no row was found.
    if (id == 0 || !crypto::constantTimeEqual(hash, stored))
        return std::nullopt;
    return id;
}

// ---- dispatch ----

std::optional<Fault> Service::Impl::takeFault(const std::string &method, const std::string &path)
{
    // The caller must hold the mutex. Faults are tried in the order they were added and the first
    // match is used, so a second fault for the same path takes effect once the first is used up.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // A path ending in '*' covers every path it begins (all of /audio/, for instance).
        const bool matches =
            it->path.ends_with('*') ? path.starts_with(it->path.substr(0, it->path.size() - 1)) : it->path == path;
        if (it->method == method && matches) {
            if (faultHits.size() >= kJournalCapacity)
                faultHits.erase(faultHits.begin());
            faultHits.push_back({method, path});
            // Copied before the count is lowered, because erasing the entry destroys it. With a
            // count of 2, the first request leaves 1 and the second reaches 0 and removes the
            // fault.
            Fault fault = *it;
            if (--it->remaining <= 0)
                faults.erase(it);
            return fault;
        }
    }
    return std::nullopt;
}

// The steps run in order and later ones win: a fault with both a replacement body and
// malformed_body sends the malformed text. A status is not handled here, since handle() has set it
// by then.
void Service::Impl::applyFault(const Fault &fault, httplib::Response &response)
{
    if (fault.body)
        response.body = *fault.body;
    if (fault.emptyBody)
        response.body.clear();
    // Cut off inside an array, so a JSON parser fails at the end of the input.
    if (fault.malformedBody)
        response.body = "{\"truncated\": [1, 2";
    if (fault.contentType) {
        // The HTTP library writes a Content-Type to every response with a body, so "no type"
        // goes out as an empty value, which a client cannot parse either.
        response.headers.erase("Content-Type");
        response.set_header("Content-Type", *fault.contentType);
    }
}

void Service::Impl::handle(const httplib::Request &request, httplib::Response &response)
{
    // Control requests skip the journal and the faults, so a test that reads the journal does not
    // find its own calls in it. Without test control these paths go to dispatch() like any other.
    if (config.testControl && startsWith(request.path, "/__test/")) {
        handleTestControl(request, response);
        return;
    }
    std::optional<Fault> fault;
    {
        // Held for the journal and the fault lookup only. A delay under this lock would stall
        // other requests too, and authenticate() takes the same mutex later.
        std::lock_guard lock(mutex);
        // Requests hold codes, verifiers and tokens: they are kept only for tests that ask.
        if (config.testControl) {
            if (journal.size() >= kJournalCapacity)
                journal.erase(journal.begin());
            journal.push_back(
                {request.method, request.target, request.headers, request.body.substr(0, kJournalBodyLimit)});
            fault = takeFault(request.method == "HEAD" ? "GET" : request.method, request.path);
        }
    }
    // The delay comes first, so it combines with a drop, an injected status or a normal answer.
    if (fault && fault->delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->drop) {
        // The status line and headers go out, then the connection closes before the body.
        response.status = 200;
        // The headers promise 1024 bytes but the provider fails at once, so the client sees a
        // connection cut short rather than an empty body.
        response.set_content_provider(1024, "application/json; charset=utf-8",
                                      [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    // Without after_dispatch an injected status replaces the handler entirely, and nothing is
    // stored.
    if (fault && fault->status && !fault->afterDispatch) {
        sendError(response, *fault->status, "injected fault");
    } else {
        try {
            dispatch(request, response);
        } catch (const std::exception &) {
            sendError(response, 500, "internal error");
        }
        // Reached with a status only for after_dispatch. A save with an injected 503 is then
        // stored although the client is told it failed, which lets a test check how a retry
        // behaves.
        if (fault && fault->status)
            sendError(response, *fault->status, "injected fault");
    }
    // Comes last so that changes to the body and type also apply to an injected error.
    if (fault)
        applyFault(*fault, response);
}

void Service::Impl::handleWithBody(const httplib::Request &request, httplib::Response &response,
                                   const httplib::ContentReader &reader)
{
    // No route takes a multipart form; the library would parse one into parts no handler reads.
    if (request.is_multipart_form_data())
        return refuseBody(response, 415, "multipart bodies are not taken");
    // The incoming request is const and arrives without its body, so a copy carries the body to
    // the handlers.
    httplib::Request withBody = request;
    // The declared length is only a hint from the client. A claim of 32 MiB reserves 1 MiB, and
    // the string grows further only as data really arrives.
    if (request.has_header("Content-Length"))
        withBody.body.reserve(std::min<uint64_t>(request.get_header_value<uint64_t>("Content-Length"), kSmallBody));
    // The reader callback can only say stop or go on; these flags tell the code below why it
    // stopped.
    bool tooLarge = false;
    bool busy = false;
    bool largeTurn = false;
    // Runs on every way out, including refusals. Since handle() is called before this function
    // returns, a large body keeps its turn until the request has been answered, not just read.
    const auto releaseTurn = qScopeGuard([&] {
        if (largeTurn)
            largeBodies.release();
    });
    const bool read = reader([&](const char *data, size_t length) {
        // Tested before the piece is stored, so the body never exceeds the limit. With 1,048,000
        // bytes held, a piece of 4,096 makes 1,052,096, which passes 1,048,576 and asks for a
        // turn.
        const size_t size = withBody.body.size() + length;
        if (size > kMaxBody) {
            tooLarge = true;
            return false;
        }
        // A turn is taken once per request; later pieces find largeTurn set and do not wait again.
        if (size > kSmallBody && !largeTurn) {
            largeTurn = largeBodies.try_acquire_for(kLargeBodyWait);
            if (!largeTurn) {
                busy = true;
                return false;
            }
        }
        withBody.body.append(data, length);
        return true;
    });
    // The library refuses a declared length over the limit itself, once it has read past it.
    if (tooLarge || (!read && response.status == 413))
        return refuseBody(response, 413, "the request body is too large");
    if (busy) {
        response.set_header("Retry-After", "5");
        return refuseBody(response, 503, "the service is busy with other large requests");
    }
    if (!read)
        return refuseBody(response, 400, "the request body could not be read");
    handle(withBody, response);
}

// Turns an Authorization header into a user, or returns nothing when the header is missing or
// malformed or the token is unknown, revoked or expired. Takes the mutex itself, so it must not be
// called with the mutex held.
std::optional<SignedInUser> Service::Impl::authenticate(const httplib::Request &request)
{
    const std::string header = request.get_header_value("Authorization");
    // Accepts the scheme in any letter case, then one or more spaces and a single token. Spaces
    // inside or after the token make the match fail.
    static const QRegularExpression bearer(QStringLiteral("^[Bb][Ee][Aa][Rr][Ee][Rr] +([A-Za-z0-9_\\-.~+/]+=*)$"));
    const QRegularExpressionMatch match = bearer.match(QString::fromStdString(header));
    if (!match.hasMatch())
        return std::nullopt;
    // The database holds token hashes, so the presented token is hashed and looked up by primary
    // key.
    const QByteArray hash = crypto::sha256(match.captured(1).toUtf8());
    std::lock_guard lock(mutex);
    auto row = db->prepare("SELECT t.account_id, a.email FROM tokens t JOIN accounts a ON a.id = t.account_id "
                           "WHERE t.token_hash = ?1 AND t.revoked = 0 AND t.expires_at > ?2");
    // A token whose expiry equals the current second is already expired; the expire_tokens test
    // call depends on this.
    row.bindBlob(1, hash).bind(2, nowSeconds());
    if (!row.step())
        return std::nullopt;
    // The hash goes along so that a handler such as logout(), which is not given the request, can
    // still tell which token was used.
    return SignedInUser{row.integer(0), row.text(1), hash};
}

// Sign-in, audio and web pages are matched first and need no bearer token here. API routes are
// then checked in a fixed order: unknown path 404, wrong method 405, missing or bad token 401, and
// only then the handler.
void Service::Impl::dispatch(const httplib::Request &request, httplib::Response &response)
{
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const std::string &path = request.path;

    if (path == "/oauth/authorize") {
        if (method == "GET")
            return authorizePage(request, response);
        if (method == "POST")
            return authorizeSubmit(request, response);
        response.set_header("Allow", "GET, POST");
        return sendError(response, 405, "method not allowed");
    }
    if (path == "/oauth/token") {
        if (method == "POST")
            return token(request, response);
        response.set_header("Allow", "POST");
        return sendError(response, 405, "method not allowed");
    }
    // 7 is the length of "/audio/". A further slash means a nested path, which falls through to
    // the checks below instead of being served as a file name.
    if (startsWith(path, "/audio/") && path.find('/', 7) == std::string::npos) {
        if (method == "GET")
            return audio(path.substr(7), response);
        response.set_header("Allow", "GET");
        return sendError(response, 405, "method not allowed");
    }

    if (isWebPage(path)) {
        if (method == "GET")
            return webPage(path, response);
        response.set_header("Allow", "GET");
        return sendError(response, 405, "method not allowed");
    }

    const std::string prefix = "/api/internal/v3/mobile/";
    if (!startsWith(path, prefix))
        return sendError(response, 404, "not found");
    const std::string route = path.substr(prefix.size());

    // Each route with the methods it takes; a known route with another method is 405.
    std::string allowed;
    // Stays empty for the fixed routes and is filled only for a path that names one project.
    std::string projectId;
    if (route == "genres_instruments" || route == "genre_groups_bpms_keys" || route == "me" || route == "users/usage")
        allowed = "GET";
    else if (route == "projects")
        allowed = "GET, POST, PATCH";
    else if (route == "projects/save" || route == "samples" || route == "stem_search/query" || route == "downloads"
             || route == "logout")
        allowed = "POST";
    else if (startsWith(route, "projects/") && route.size() > 9 && route.find('/', 9) == std::string::npos) {
        // 9 is the length of "projects/", so "projects/ab12" gives "ab12" while "projects/ab/12"
        // is not found. "projects/save" is matched in an earlier branch; otherwise "save" would be
        // taken for a project id.
        allowed = "GET, PUT, DELETE";
        projectId = route.substr(9);
    } else
        return sendError(response, 404, "not found");
    // The same text serves as the list to search and as the Allow header. DELETE on "projects" is
    // not in "GET, POST, PATCH" and gets a 405.
    if (allowed.find(method) == std::string::npos || (method == "PUT" && projectId.empty())) {
        response.set_header("Allow", allowed);
        return sendError(response, 405, "method not allowed");
    }

    const std::optional<SignedInUser> user = authenticate(request);
    if (!user) {
        response.set_header("WWW-Authenticate", "Bearer");
        return sendError(response, 401, "unauthorized");
    }

    if (route == "genres_instruments")
        return genresInstruments(request, response);
    if (route == "genre_groups_bpms_keys")
        return genreGroups(request, response);
    if (route == "samples")
        return samples(request, response);
    if (route == "stem_search/query")
        return stemSearch(request, response);
    if (route == "me")
        return me(response, *user);
    if (route == "users/usage")
        return usage(response, *user);
    if (route == "downloads")
        return downloads(request, response, *user);
    if (route == "logout")
        return logout(response, *user);
    // The method check above has left GET, POST and PATCH, so what remains after the two tests is
    // PATCH.
    if (route == "projects") {
        if (method == "GET")
            return listProjects(request, response, *user);
        if (method == "POST")
            return createProject(request, response);
        return updateProject(request, response);
    }
    if (route == "projects/save")
        return saveProject(request, response, *user);
    // Only a single project's path can get this far, with GET, PUT or DELETE, so the last line
    // needs no test. A new route added to the table above must be handled before this point, or it
    // would end in deleteProject().
    if (method == "GET")
        return getProject(projectId, response, *user);
    if (method == "PUT")
        return replaceProject(projectId, request, response, *user);
    return deleteProject(projectId, request, response, *user);
}

// ---- test control ----

void Service::Impl::handleTestControl(const httplib::Request &request, httplib::Response &response)
{
    const std::string &path = request.path;
    // Held for the whole call, so a reset or a change of limits is not seen half done by requests
    // that take the same mutex.
    std::lock_guard lock(mutex);
    if (path == "/__test/reset" && request.method == "POST") {
        Database::Transaction transaction(*db);
        // Accounts, tokens and sign-in codes are kept, so a test can reset between cases without
        // signing in again.
        db->execute("DELETE FROM projects; DELETE FROM save_keys; DELETE FROM downloads;");
        transaction.commit();
        faults.clear();
        faultHits.clear();
        journal.clear();
        searchCache.clear();
        limits = Limits{};
        return sendJson(response, 200, {});
    }
    if (path == "/__test/faults" && request.method == "POST") {
        const std::optional<QJsonObject> body = parseObject(request.body);
        // Problems gather while the fields are read, and only the first is reported. The fallback
        // values below may be put into a fault meanwhile, but it is discarded before it can be
        // added to the list.
        Problems problems;
        if (!body)
            return sendError(response, 400, "expected a JSON object");
        rejectUnknownKeys(*body,
                          {"method", "path", "count", "status", "content_type", "body", "empty_body", "malformed_body",
                           "delay_ms", "drop", "after_dispatch"},
                          {}, problems);
        Fault fault;
        fault.method = readString(*body, "method", {}, problems, true).value_or("").toStdString();
        fault.path = readString(*body, "path", {}, problems, true).value_or("").toStdString();
        // Without a count the fault is used for one matching request and then removed.
        fault.remaining = int(readInteger(*body, "count", {}, problems, false).value_or(1));
        if (const auto status = readInteger(*body, "status", {}, problems, false))
            fault.status = int(*status);
        if (const auto type = readString(*body, "content_type", {}, problems, false))
            fault.contentType = type->toStdString();
        if (const auto text = readString(*body, "body", {}, problems, false))
            fault.body = text->toStdString();
        // toBool() gives false for a missing value and for one that is not a boolean, so a string
        // such as "true" does not switch the option on.
        fault.emptyBody = body->value("empty_body").toBool();
        fault.malformedBody = body->value("malformed_body").toBool();
        fault.delayMs = int(readInteger(*body, "delay_ms", {}, problems, false).value_or(0));
        fault.drop = body->value("drop").toBool();
        fault.afterDispatch = body->value("after_dispatch").toBool();
        if (fault.status && (*fault.status < 100 || *fault.status > 599))
            problems.add("status", "must be an HTTP status");
        // Both ends are included for the delay: 60000 is accepted and 60001 refused. The problem
        // is filed under "count" for either field.
        if (fault.remaining < 1 || fault.delayMs < 0 || fault.delayMs > 60000)
            problems.add("count", "must be positive, and delay_ms at most 60000");
        if (!problems.empty())
            return sendError(response, 400, problems.first());
        faults.push_back(fault);
        return sendJson(response, 200, {});
    }
    if (path == "/__test/faults" && request.method == "DELETE") {
        // The hits go with the faults, so a test that wants to see which faults were used must
        // read them first.
        faults.clear();
        faultHits.clear();
        return sendJson(response, 200, {});
    }
    if (path == "/__test/faults" && request.method == "GET") {
        QJsonArray hits;
        for (const FaultHit &hit : faultHits)
            hits.append(QJsonObject{{"method", QString::fromStdString(hit.method)},
                                    {"path", QString::fromStdString(hit.path)}});
        return sendJson(response, 200, QJsonObject{{"hits", hits}});
    }
    if (path == "/__test/expire_tokens" && request.method == "POST") {
        // Moves the expiry to the current second, which authenticate() already treats as expired,
        // without marking the tokens as revoked.
        db->prepare("UPDATE tokens SET expires_at = ?1").bind(1, nowSeconds()).run();
        return sendJson(response, 200, {});
    }
    if (path == "/__test/journal" && request.method == "GET") {
        QJsonArray entries;
        for (const JournalEntry &entry : journal) {
            QJsonArray headers;
            // Sent as pairs in an array because a header name can occur more than once, and a JSON
            // object would keep just one of the values.
            for (const auto &[name, value] : entry.headers)
                headers.append(QJsonArray{QString::fromStdString(name), QString::fromStdString(value)});
            // Decoded as UTF-8, so bytes that are not valid UTF-8 show up as replacement
            // characters and a binary body cannot be compared byte for byte.
            entries.append(QJsonObject{{"method", QString::fromStdString(entry.method)},
                                       {"target", QString::fromStdString(entry.target)},
                                       {"headers", headers},
                                       {"body", QString::fromUtf8(entry.body.data(), qsizetype(entry.body.size()))}});
        }
        return sendJson(response, 200, QJsonObject{{"requests", entries}});
    }
    if (path == "/__test/journal" && request.method == "DELETE") {
        journal.clear();
        return sendJson(response, 200, {});
    }
    if (path == "/__test/limits" && request.method == "POST") {
        const std::optional<QJsonObject> body = parseObject(request.body);
        if (!body)
            return sendError(response, 400, "expected a JSON object");
        Problems problems;
        rejectUnknownKeys(*body,
                          {"downloads_per_period", "projects", "code_lifetime_seconds", "token_lifetime_seconds"}, {},
                          problems);
        // Starts from the current limits, so a field left out keeps its value, and a refused
        // request changes nothing because the copy is assigned only after the checks.
        Limits next = limits;
        next.downloadsPerPeriod =
            int(readInteger(*body, "downloads_per_period", {}, problems, false).value_or(next.downloadsPerPeriod));
        next.projects = int(readInteger(*body, "projects", {}, problems, false).value_or(next.projects));
        next.codeLifetimeSeconds =
            int(readInteger(*body, "code_lifetime_seconds", {}, problems, false).value_or(next.codeLifetimeSeconds));
        next.tokenLifetimeSeconds =
            int(readInteger(*body, "token_lifetime_seconds", {}, problems, false).value_or(next.tokenLifetimeSeconds));
        // Zero is accepted, so a test can set a limit or a lifetime to nothing.
        if (next.downloadsPerPeriod < 0 || next.projects < 0 || next.codeLifetimeSeconds < 0
            || next.tokenLifetimeSeconds < 0)
            problems.add("limits", "must not be negative");
        if (!problems.empty())
            return sendError(response, 400, problems.first());
        limits = next;
        return sendJson(response, 200, {});
    }
    // Also reached by a known control path with another method; unlike dispatch(), this does not
    // answer 405.
    sendError(response, 404, "not found");
}

} // namespace devservice
