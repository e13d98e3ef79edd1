/*
 * Checks a generated API client against a scripted local server, from the bytes of each request to
 * the decoded case of each reply. One static table describes the operations: how to call them,
 * what must go out and which case each status gives. Two data-driven tests walk that table by
 * index, and the remaining tests cover single rules such as entity tags, refused parameters and
 * header encoding. Each test that talks to a server queues its replies first, then builds a client
 * on the server's URL and runs the call to its end. The default language header, measured once at
 * the start, is the one value shared between tests.
 */
#include "ScriptedServer.h"
#include "V3APIClientLive/Contract/Client.h"
#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace V3APIContract;
using namespace OpenAPIRuntime;
namespace S = Components::Schemas;
namespace P = Components::Parameters;
namespace Ops = Operations;
namespace Tags = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments;
namespace Groups = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys;
namespace List = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace Create = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace Update = Ops::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
namespace Save = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save;
namespace Read = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace Replace = Ops::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace Delete = Ops::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
namespace Samples = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples;
namespace StemSearch = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query;
namespace Me = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me;
namespace Usage = Ops::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage;
namespace Downloads = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads;
namespace Logout = Ops::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout;
namespace Token = Ops::post_sol_oauth_sol_token;

namespace {

// The wire form of sampleProject(). The two must stay equal: request bodies built from the struct
// are compared with this text, and a reply holding this text is compared with the struct.
const QByteArray projectJson = R"({"name": "Song", "key": "C", "bpm": 120, "track_data": {"tracks": []}})";
// Built from projectJson at start-up, so it has to stay below it: globals of one source file are
// initialised in the order they are written.
const QByteArray projectResponseJson = R"({"project": )" + projectJson + "}";
const QByteArray validationJson = R"({"errors": {"name": ["is empty"]}})";
const QByteArray errorTextJson = R"({"error": "text"})";
// One complete sample for the search reply. It mixes null members, an empty object and an empty
// list, which must all decode for the reply to count as ok.
const QByteArray sampleJson = R"({"id": "s1", "name": "Kick", "stem_id": "dr", "stem_name": "Drums", "pack_id": "p",
    "pack_name": "Pack", "chord_id": "c", "instrument_id": "i", "instrument_name": "Kit", "phrase_id": "ph",
    "paths": ["a.wav"], "outro_path": null, "genres": {}, "chord_progression": null, "original_bpm": 120,
    "bpms": [120], "bpm_range": [100, 140], "fills": []})";

// Sets three members and leaves the rest at their defaults. The expected JSON also has
// "track_data": {"tracks": []}, so that part comes from the defaults of the type, and changing
// those breaks the body checks.
S::Project sampleProject()
{
    S::Project project;
    project.name = QStringLiteral("Song");
    project.key = QStringLiteral("C");
    project.bpm = 120;
    return project;
}

using Call = std::function<QCoro::Task<QString>(Client &)>;

// Awaits a task of some output type and reduces the result to the name of its case, such as "ok"
// or "conflict". This gives calls with different outputs the one signature that Call needs, so
// they fit in one table. A ClientError thrown by the task passes through to whoever runs it.
template <typename Output> QCoro::Task<QString> nameOf(QCoro::Task<Output> task)
{
    const Output output = co_await std::move(task);
    co_return caseName(output);
}

// One row of the table, filled by position, so the order of these fields matters. requestForming
// uses the request line, headers, body and language flag; statusDispatch uses the statuses; both
// use the call.
struct Operation {
    const char *name;
    Call call;
    QByteArray requestLine;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> headers; // nullopt: must be absent
    QByteArray body;                                                 // expected JSON; empty: no body
    // When false, requestForming expects the header to be the one Qt sends by itself. When true,
    // that check is skipped and the row pins the value in its headers instead.
    bool sendsLanguage;
    // An empty body here means that the reply's content is not read for that status: the dispatch
    // test then sends text that is not JSON and still expects the named case. An empty list leaves
    // the operation out of the dispatch test.
    QList<std::tuple<int, QString, QByteArray>> statuses; // status, case, a valid body
};

// Builds the table on the first call and returns the same object afterwards, so an index stored in
// a data row still points at the same operation when the test runs. Being local to the function,
// it is built after the JSON globals it copies from, provided no other global's initialiser calls
// it.
const QList<Operation> &operations()
{
    static const QList<Operation> table = [] {
        QList<Operation> t;
        const std::pair<QByteArray, std::optional<QByteArray>> json{"Content-Type", "application/json; charset=utf-8"};
        // No value means the header must be missing. Used for calls without a request body, where
        // a content type would describe nothing.
        const std::pair<QByteArray, std::optional<QByteArray>> noType{"Content-Type", std::nullopt};
        const std::pair<QByteArray, std::optional<QByteArray>> accept{"Accept", "application/json"};

        // The instruments object has different content per stem, including empty objects, and must
        // still decode as ok. The three error statuses carry no body, so their case is chosen by
        // status alone.
        t.append(
            {"genres_instruments",
             [](Client &c) {
                 Tags::Input in;
                 in.headers.Accept_hyphen_Language = P::AcceptLanguage::ja;
                 return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments(in));
             },
             "GET /api/internal/v3/mobile/genres_instruments HTTP/1.1",
             {accept, noType, {"Accept-Language", "ja"}},
             {},
             true,
             {{200, "ok", R"({"genres": {"g": "Rock"}, "instruments": {"bs": {}, "bc": {"p": "Piano"}, "me": {}}})"},
              {400, "badRequest", {}},
              {401, "unauthorized", {}},
              {500, "internalServerError", {}}}});
        t.append(
            {"genre_groups_bpms_keys",
             [](Client &c) {
                 Groups::Input in;
                 in.headers.Accept_hyphen_Language = P::AcceptLanguage::en;
                 return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys(in));
             },
             "GET /api/internal/v3/mobile/genre_groups_bpms_keys HTTP/1.1",
             {accept, {"Accept-Language", "en"}},
             {},
             true,
             {{200, "ok",
               R"({"genre_groups": [{"genre_group": "Pop", "bpms": [], "keys": [], "min_bpm": 90, "max_bpm": 120}]})"},
              {401, "unauthorized", {}},
              {500, "internalServerError", {}}}});
        // Sets all five query parameters, so the request line fixes their order as well as their
        // form. The reply gives one timestamp in UTC and one with a +09:00 offset, and both forms
        // must be accepted.
        t.append(
            {"list projects",
             [](Client &c) {
                 List::Input in;
                 in.query.page = 2;
                 in.query.limit = 20;
                 in.query.sort_by = P::SortBy::name;
                 in.query.sort_order = P::SortOrder::desc;
                 // A time with an offset goes out converted to UTC: 12:30 at 7200 seconds ahead
                 // becomes 10:30:00Z. The colons are then escaped, which gives
                 // 2024-05-01T10%3A30%3A00Z.
                 in.query.updated_since = QDateTime(QDate(2024, 5, 1), QTime(12, 30), Qt::OffsetFromUTC, 7200);
                 return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(in));
             },
             "GET "
             "/api/internal/v3/mobile/"
             "projects?page=2&limit=20&sort_by=name&sort_order=desc&updated_since=2024-05-01T10%3A30%3A00Z HTTP/1.1",
             {accept, noType},
             {},
             false,
             {{200, "ok",
               R"({"projects": [{"id": "p1", "name": "N", "version": "1", "key": "C", "bpm": 120, "track_count": 1,
                       "sample_count": 2, "has_composition": true, "created_at": "2024-05-01T12:00:00Z",
                       "updated_at": "2024-05-01T12:00:00+09:00"}], "pagination": {}})"},
              {401, "unauthorized", {}},
              {422, "unprocessableContent", validationJson},
              {500, "internalServerError", {}}}});
        // With no parameter set, the path must end without a question mark. The status list is
        // empty because the row above already covers the replies of this same operation.
        t.append({"list projects without query",
                  [](Client &c) { return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects({})); },
                  "GET /api/internal/v3/mobile/projects HTTP/1.1",
                  {accept},
                  {},
                  false,
                  {}});
        // The empty list is set on purpose and must go out as [], not be dropped like an unset
        // member. The Japanese genre must appear as plain UTF-8, since the body is later compared
        // byte for byte with Qt's own JSON output, which does not escape it.
        t.append({"create project",
                  [](Client &c) {
                      Create::Input in;
                      in.headers.Accept_hyphen_Language = P::AcceptLanguage::ja;
                      in.body.json.genres = QStringList{"Rock", "ロック"};
                      in.body.json.excluded_packs = QStringList{};
                      return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(in));
                  },
                  "POST /api/internal/v3/mobile/projects HTTP/1.1",
                  {accept, json, {"Accept-Language", "ja"}},
                  R"({"genres": ["Rock", "ロック"], "excluded_packs": []})",
                  true,
                  {{200, "ok", projectResponseJson},
                   {400, "badRequest", {}},
                   {401, "unauthorized", {}},
                   {500, "internalServerError", {}}}});
        // The project travels wrapped in a "project" member, in the request as in the reply, and
        // the path carries no id.
        t.append({"update project",
                  [](Client &c) {
                      Update::Input in;
                      in.body.json.project = sampleProject();
                      return nameOf(c.patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(in));
                  },
                  "PATCH /api/internal/v3/mobile/projects HTTP/1.1",
                  {accept, json},
                  R"({"project": )" + projectJson + "}",
                  false,
                  {{200, "ok", projectResponseJson},
                   {400, "badRequest", {}},
                   {401, "unauthorized", {}},
                   {500, "internalServerError", {}}}});
        // The key consists of letters, digits and hyphens, which percent-encoding leaves alone, so
        // it arrives unchanged. Success is 201 here, not 200. The 409 reply is an empty object and
        // still has to decode, which means that none of its members may be required.
        t.append(
            {"save project",
             [](Client &c) {
                 Save::Input in;
                 in.headers.Idempotency_hyphen_Key = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
                 in.body.json.project = sampleProject();
                 return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(in));
             },
             "POST /api/internal/v3/mobile/projects/save HTTP/1.1",
             {accept, json, {"Idempotency-Key", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}},
             R"({"project": )" + projectJson + "}",
             false,
             {{201, "created", projectResponseJson},
              {401, "unauthorized", {}},
              {402, "code402", R"({"error_code": "LIMIT", "current": 3, "limit": 3, "billing_source": "app_store"})"},
              {409, "conflict", "{}"},
              {410, "gone", errorTextJson},
              {422, "unprocessableContent", validationJson},
              {500, "internalServerError", errorTextJson}}});
        // Shows the escaping of a path parameter. The space becomes %20, the slash becomes %2F so
        // that the id stays one segment, ü becomes its two UTF-8 bytes %C3%BC, and ~.-_ stay as
        // they are. The 404 body has an extra member "x", which must not stop the decoding.
        t.append({"read project",
                  [](Client &c) {
                      Read::Input in;
                      in.path.id = QStringLiteral("a b/ü~.-_");
                      return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(in));
                  },
                  "GET /api/internal/v3/mobile/projects/a%20b%2F%C3%BC~.-_ HTTP/1.1",
                  {accept, noType},
                  {},
                  false,
                  {{200, "ok", projectResponseJson},
                   {401, "unauthorized", {}},
                   {404, "notFound", R"({"error": "gone", "x": 1})"},
                   {500, "internalServerError", {}}}});
        // The entity tag is a header parameter and is percent-encoded like the others: W/"r7" goes
        // out as W%2F%22r7%22. A 409 carries a project, not an error text, so the caller gets the
        // stored state along with the conflict.
        t.append({"replace project",
                  [](Client &c) {
                      Replace::Input in;
                      in.path.id = QStringLiteral("p1");
                      in.query.force = true;
                      in.headers.If_hyphen_Match = QStringLiteral("W/\"r7\"");
                      in.body.json.project = sampleProject();
                      return nameOf(c.put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(in));
                  },
                  "PUT /api/internal/v3/mobile/projects/p1?force=true HTTP/1.1",
                  {accept, json, {"If-Match", "W%2F%22r7%22"}},
                  R"({"project": )" + projectJson + "}",
                  false,
                  {{200, "ok", projectResponseJson},
                   {401, "unauthorized", {}},
                   {404, "notFound", errorTextJson},
                   {409, "conflict", projectResponseJson},
                   {422, "unprocessableContent", validationJson},
                   {500, "internalServerError", {}}}});
        // A flag set to false is still sent; only an unset one is left out. Success is 204 and has
        // no content to decode.
        t.append({"delete project",
                  [](Client &c) {
                      Delete::Input in;
                      in.path.id = QStringLiteral("p1");
                      in.query.permanent = true;
                      in.query.force = false;
                      in.headers.If_hyphen_Match = QStringLiteral("\"r7\"");
                      return nameOf(c.delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(in));
                  },
                  "DELETE /api/internal/v3/mobile/projects/p1?permanent=true&force=false HTTP/1.1",
                  {accept, noType, {"If-Match", "%22r7%22"}},
                  {},
                  false,
                  {{204, "noContent", {}},
                   {401, "unauthorized", {}},
                   {404, "notFound", errorTextJson},
                   {409, "conflict", projectResponseJson},
                   {500, "internalServerError", {}}}});
        // Mixes a query parameter, a header and a body in one call. The two numbers of the range
        // become a JSON array, and the optional members of the request that were not set do not
        // appear in the body at all.
        t.append({"search samples",
                  [](Client &c) {
                      Samples::Input in;
                      in.query.limit = 20;
                      in.headers.Accept_hyphen_Language = P::AcceptLanguage::en;
                      in.body.json.stem = S::Stem::dr;
                      in.body.json.bpm.bpm_range = {60, 200};
                      return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(in));
                  },
                  "POST /api/internal/v3/mobile/samples?limit=20 HTTP/1.1",
                  {accept, json, {"Accept-Language", "en"}},
                  R"({"stem": "dr", "bpm": {"bpm_range": [60, 200]}})",
                  true,
                  {{200, "ok",
                    R"({"samples": [)" + sampleJson
                        + R"(], "pagination": {}, "facets": {"genres": [], "instruments": []}})"},
                   {400, "badRequest", {}},
                   {401, "unauthorized", {}},
                   {500, "internalServerError", {}}}});
        // The progression filter is set but has nothing in it, so it must be sent as {}. Leaving
        // the member unset would drop it from the body, which the server could tell apart.
        t.append({"stem search",
                  [](Client &c) {
                      StemSearch::Input in;
                      in.headers.Accept_hyphen_Language = P::AcceptLanguage::ja;
                      in.body.json.query = QStringLiteral("warm piano");
                      in.body.json.stem = S::StemSearchQueryRequest::stemPayload::bc;
                      in.body.json.progression = S::StemSearchProgressionFilter{};
                      return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query(in));
                  },
                  "POST /api/internal/v3/mobile/stem_search/query HTTP/1.1",
                  {accept, json, {"Accept-Language", "ja"}},
                  R"({"query": "warm piano", "stem": "bc", "progression": {}})",
                  true,
                  {{200, "ok", R"({"samples": [], "count": 0})"},
                   {400, "badRequest", {}},
                   {401, "unauthorized", {}},
                   {503, "serviceUnavailable", {}}}});
        t.append({"me",
                  [](Client &c) { return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({})); },
                  "GET /api/internal/v3/mobile/me HTTP/1.1",
                  {accept, noType},
                  {},
                  false,
                  {{200, "ok", R"({"id": 42, "email": "a@example.com", "web_plan": "creator"})"},
                   {401, "unauthorized", {}},
                   {500, "internalServerError", {}}}});
        t.append(
            {"usage",
             [](Client &c) { return nameOf(c.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage({})); },
             "GET /api/internal/v3/mobile/users/usage HTTP/1.1",
             {accept},
             {},
             false,
             {{200, "ok", R"({"downloads_used": 1, "period_resets_at": "2024-06-01T00:00:00Z"})"},
              {401, "unauthorized", {}},
              {403, "forbidden", "{}"},
              {500, "internalServerError", {}}}});
        // Without an idempotency key the header has to be missing, not present and empty. The 409
        // body again carries a member beyond the error text and must decode.
        t.append({"record download",
                  [](Client &c) {
                      Downloads::Input in;
                      in.body.json = {S::VorlDownloadCreateRequest::kindPayload::sample_stems, 3};
                      return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(in));
                  },
                  "POST /api/internal/v3/mobile/downloads HTTP/1.1",
                  {accept, json, {"Idempotency-Key", std::nullopt}},
                  R"({"kind": "sample_stems", "credits": 3})",
                  false,
                  {{200, "ok", R"({"downloads_used": 4})"},
                   {400, "badRequest", {}},
                   {401, "unauthorized", {}},
                   {402, "code402", R"({"error_code": "DOWNLOAD_QUOTA_EXCEEDED", "needed": 3, "remaining": 1})"},
                   {403, "forbidden", errorTextJson},
                   {409, "conflict", R"({"error": "duplicate", "more": true})"},
                   {500, "internalServerError", {}}}});
        // An empty body, sent so that Qt cannot send the request again: its length is given.
        t.append({"logout",
                  [](Client &c) { return nameOf(c.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout({})); },
                  "POST /api/internal/v3/mobile/logout HTTP/1.1",
                  {{"Accept", std::nullopt}, noType, {"Content-Length", "0"}},
                  {},
                  false,
                  {{200, "ok", {}}, {401, "unauthorized", {}}, {500, "internalServerError", {}}}});
        // The request is filled by position, so the values must follow the member order of the
        // type. The last one has no value and therefore no member in the expected JSON. The colon
        // and slashes of the redirect address stay unescaped, because they sit in a JSON string
        // and not in a URL.
        t.append({"token",
                  [](Client &c) {
                      Token::Input in;
                      in.body.json = {S::OAuthTokenRequest::grant_typePayload::authorization_code,
                                      "code",
                                      "client",
                                      "melvaron://users/auth/callback",
                                      "verifier",
                                      std::nullopt};
                      return nameOf(c.post_sol_oauth_sol_token(in));
                  },
                  "POST /oauth/token HTTP/1.1",
                  {accept, json, {"Authorization", std::nullopt}},
                  R"({"grant_type": "authorization_code", "code": "code", "client_id": "client",
                      "redirect_uri": "melvaron://users/auth/callback", "code_verifier": "verifier"})",
                  false,
                  {{200, "ok", "{}"},
                   {400, "badRequest", R"({"error": "invalid_grant", "error_description": "d"})"},
                   {401, "unauthorized", {}}}});
        return t;
    }();
    return table;
}

// Gives an empty object for malformed text or for JSON that is not an object. Two broken inputs
// would thus compare equal, which is why requestForming also compares the raw bytes.
QJsonObject parseObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Runs a task that has to fail and copies its ClientError to out. The T{} after the catch is a
// filler, so T must be default-constructible and callers should read out instead. Other exception
// types are not caught.
template <typename T> T expectClientError(QCoro::Task<T> task, ClientError *out)
{
    try {
        runTask(std::move(task));
    } catch (const ClientError &e) {
        *out = e;
        return T{};
    }
    // Ends the whole test program when the task succeeds. The QtTest checks cannot be used here,
    // as they leave the function with a plain return and this one must return a T.
    qFatal("expected a client error");
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data fills
// the rows for the slot of the same name without that ending. Apart from the default language,
// tests share no state: each one that needs a server or client makes its own.
class TestContractOperations : public QObject {
    Q_OBJECT

    QByteArray m_defaultLanguage;

private slots:
    // QtTest calls this once before the other slots, and a failure here skips them all.
    // requestForming depends on the value stored at the end.
    void initTestCase()
    {
        // What Qt's HTTP layer sends for a request that sets no Accept-Language.
        ScriptedServer server;
        server.respond(200, "{}");
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(server.url()));
        // The spy has to exist before the event loop runs again. The reply finishes during the
        // wait below, so the signal cannot be missed.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        reply->deleteLater();
        // A missing header is stored as an empty string. requestForming reads its own header the
        // same way, so the two agree even if Qt sends nothing.
        m_defaultLanguage = server.last().header("Accept-Language").value_or(QByteArray());
    }

    // One row per operation, holding just its index in the table. The table's order does not
    // change during a run, so the index stays valid.
    void requestForming_data()
    {
        QTest::addColumn<int>("index");
        for (qsizetype i = 0; i < operations().size(); ++i)
            QTest::newRow(operations()[i].name) << int(i);
    }
    void requestForming()
    {
        QFETCH(int, index);
        const Operation &op = operations()[index];
        ScriptedServer server;
        // No operation lists this status, so each call ends as undocumented instead of failing on
        // the missing body. The reply lets the call finish, and what counts is the request the
        // server recorded.
        server.respond(599);
        Client client(server.url(), std::make_shared<HTTPTransport>());
        runTask(op.call(client));
        // Exactly one request: a second one would mean that the client or Qt had sent the call
        // again.
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest request = server.last();
        QCOMPARE(request.requestLine, op.requestLine);
        // Both sides are optional values, so an expected header without a value passes only when
        // the server did not receive that header.
        for (const auto &[name, value] : op.headers)
            QCOMPARE(request.header(name), value);
        if (op.body.isEmpty()) {
            QVERIFY(request.body.isEmpty());
        } else {
            // Compares the content first, without regard to member order or white space. The exact
            // layout is checked further down.
            QCOMPARE(parseObject(request.body), parseObject(op.body));
            // The length counts bytes, not characters: ロック has three characters but takes nine
            // bytes in UTF-8.
            QCOMPARE(request.header("Content-Length"), std::optional(QByteArray::number(request.body.size())));
            // Pretty-printed with sorted keys.
            QCOMPARE(request.body, QJsonDocument(parseObject(op.body)).toJson(QJsonDocument::Indented).trimmed());
        }
        // The contract sets Accept-Language only where the operation has it;
        // elsewhere Qt's own default goes out.
        if (!op.sendsLanguage)
            QCOMPARE(request.header("Accept-Language").value_or(QByteArray()), m_defaultLanguage);
        // The client is built from a URL and a transport alone, so nothing has given it
        // credentials to send.
        QVERIFY(!request.header("Authorization"));
    }

    // Spreads each documented status into rows: six when it has a body, one when it has none, and
    // one more per operation for an undocumented status. "delete project" has two statuses with a
    // body and three without, which gives 12 + 3 + 1 = 16 rows. Error rows leave the expected case
    // empty, and success rows leave the expected cause empty.
    void statusDispatch_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedCase");
        QTest::addColumn<QString>("expectedCause"); // empty: no error
        for (qsizetype i = 0; i < operations().size(); ++i) {
            const Operation &op = operations()[i];
            if (op.statuses.isEmpty())
                continue;
            for (const auto &[status, caseName, body] : op.statuses) {
                const QByteArray row = QByteArray(op.name) + " " + QByteArray::number(status);
                // Without content the row sends text that is not JSON, labelled as JSON. Expecting
                // the case all the same proves that the body is not parsed.
                const bool hasContent = !body.isEmpty();
                QTest::newRow(row) << int(i) << status << QByteArray("application/json; charset=utf-8")
                                   << (hasContent ? body : QByteArray("<not json>")) << caseName << QString();
                // The same valid body is tried with its label changed: a missing content type
                // counts as JSON, and the type is matched without regard to case.
                if (hasContent) {
                    QTest::newRow(row + " no content type")
                        << int(i) << status << QByteArray() << body << caseName << QString();
                    QTest::newRow(row + " upper-case type")
                        << int(i) << status << QByteArray("APPLICATION/JSON") << body << caseName << QString();
                    // A body that breaks off after a colon. The status is documented, yet the call
                    // must fail instead of giving a case with half its data. The empty body below
                    // is treated the same way.
                    QTest::newRow(row + " malformed")
                        << int(i) << status << QByteArray("application/json") << QByteArray(R"({"id": )") << QString()
                        << QStringLiteral("Unknown");
                    QTest::newRow(row + " empty body") << int(i) << status << QByteArray("application/json")
                                                       << QByteArray() << QString() << QStringLiteral("Unknown");
                    // The body itself is valid here, so the failure can only come from the content
                    // type, and the error text has to name both types.
                    QTest::newRow(row + " html")
                        << int(i) << status << QByteArray("text/html") << body << QString()
                        << QStringLiteral("Unexpected content type, expected: application/json, received: text/html");
                }
            }
            // A status that no operation lists is not an error: it gives the undocumented case,
            // whatever the body holds.
            QTest::newRow(QByteArray(op.name) + " 418")
                << int(i) << 418 << QByteArray("application/json") << QByteArray("{}") << QStringLiteral("undocumented")
                << QString();
        }
    }
    void statusDispatch()
    {
        QFETCH(int, index);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedCase);
        QFETCH(QString, expectedCause);
        ScriptedServer server;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // An empty value in the row means that the header is left out, not sent with nothing in
        // it.
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        server.enqueue({ScriptedServer::response(status, body, headers)});
        Client client(server.url(), std::make_shared<HTTPTransport>());
        // Decoding failures arrive as a ClientError thrown from runTask. Either way out can be the
        // wrong one, so each branch first checks whether this row expected an error.
        try {
            const QString got = runTask(operations()[index].call(client));
            QVERIFY2(expectedCause.isEmpty(), qPrintable(QStringLiteral("decoded as ") + got));
            QCOMPARE(got, expectedCase);
        } catch (const ClientError &e) {
            QVERIFY2(!expectedCause.isEmpty(), qPrintable(e.description()));
            QCOMPARE(e.causeDescription, expectedCause);
            // The failure happened after the reply came in, so the error must still carry the
            // response and its status for the caller to examine.
            QVERIFY(e.response.has_value());
            QCOMPARE(e.response->status, status);
        }
    }

    // Three replies are queued and used up in order by one save and two replace calls. Tags read
    // from replies must come back exactly as sent, quotes and weak prefix included, although tags
    // sent in requests are percent-encoded.
    void entityTagsAreKeptVerbatim()
    {
        ScriptedServer server;
        // The tag holds %41, which percent-decoding would turn into the letter A and so give rA7.
        // Finding r%417 unchanged proves that no decoding takes place. The header name is in lower
        // case here and in mixed case in the next reply, and both must be found.
        server.respond(201, projectResponseJson, {{"Content-Type", "application/json"}, {"etag", R"(W/"r%417")"}});
        server.respond(409, projectResponseJson, {{"ETag", R"("r8")"}});
        server.respond(200, projectResponseJson);
        Client client(server.url(), std::make_shared<HTTPTransport>());
        Save::Input save;
        save.body.json.project = sampleProject();
        const Save::Output saved =
            runTask(client.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(save));
        QCOMPARE(caseOf<Save::Output::Created>(saved)->headers.ETag, std::optional<QString>(R"(W/"r%417")"));
        QCOMPARE(caseOf<Save::Output::Created>(saved)->body.json.project, sampleProject());
        // The save input set no key, so the client must not make one up.
        QVERIFY(!server.last().header("Idempotency-Key"));

        Replace::Input replace;
        replace.path.id = QStringLiteral("p1");
        replace.headers.If_hyphen_Match = QStringLiteral("\"r7\"");
        replace.body.json.project = sampleProject();
        const Replace::Output conflict =
            runTask(client.put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(replace));
        QCOMPARE(caseOf<Replace::Output::Conflict>(conflict)->headers.ETag, std::optional<QString>("\"r8\""));
        QCOMPARE(server.last().target(), QByteArray("/api/internal/v3/mobile/projects/p1"));

        // Sends the same input again and gets the third reply, which has no tag. The header must
        // then read as absent rather than as an empty string.
        const Replace::Output ok =
            runTask(client.put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(replace));
        QCOMPARE(caseOf<Replace::Output::Ok>(ok)->headers.ETag, std::nullopt);
    }

    // Each row has one bad value next to a valid one, so a refusal can be traced to it. Dots are
    // not changed by percent-encoding, and URL handling resolves "." and ".." as path steps, so a
    // delete for such an id would go to a different path. A line break in a tag would start a new
    // header line.
    void unsafeParametersAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("entityTag");
        QTest::newRow("dot") << "."
                             << "\"r1\"";
        QTest::newRow("dot dot") << ".."
                                 << "\"r1\"";
        QTest::newRow("empty") << ""
                               << "\"r1\"";
        QTest::newRow("tag with CR LF") << "p1"
                                        << "\"r1\"\r\nX-Evil: 1";
        // The NUL is added as a QChar because the text in the other rows is passed as a plain C
        // string, which would end at that character.
        QTest::newRow("tag with NUL") << "p1" << QStringLiteral("\"r1") + QChar(0) + QStringLiteral("\"");
    }
    // No reply is queued, since no request may arrive. The error has to come from the client
    // itself, while it is still putting the request together.
    void unsafeParametersAreRefusedBeforeSending()
    {
        QFETCH(QString, id);
        QFETCH(QString, entityTag);
        ScriptedServer server;
        Client client(server.url(), std::make_shared<HTTPTransport>());
        Delete::Input input;
        input.path.id = id;
        input.headers.If_hyphen_Match = entityTag;
        ClientError error;
        expectClientError(client.delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(input),
                          &error);
        QCOMPARE(error.causeDescription, QStringLiteral("Unknown"));
        // The error carries no request, which shows that the refusal came before one was formed.
        QVERIFY(!error.request);
        // Lets the event loop run for a moment, so that a request sent by mistake would reach the
        // server. Without the wait, the count could be zero merely because the server had not yet
        // had its turn.
        QTest::qWait(20);
        QCOMPARE(server.requests().size(), 0);
    }

    // Header values outside ASCII are sent as escaped UTF-8: 曲 becomes %E6%9B%B2, the space %20
    // and the slash %2F. The reply uses an unlisted status again, because the request is what is
    // tested.
    void headerParametersArePercentEncoded()
    {
        ScriptedServer server;
        server.respond(599);
        Client client(server.url(), std::make_shared<HTTPTransport>());
        Downloads::Input input;
        input.headers.Idempotency_hyphen_Key = QStringLiteral("曲 1/2");
        runTask(client.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(input));
        QCOMPARE(server.last().header("Idempotency-Key"), std::optional<QByteArray>("%E6%9B%B2%201%2F2"));
    }

    // The expected state is stored as an int, so that absence can share the column with the enum
    // values. This works as long as no enumerator has the value -1.
    void cacheStatusHeader_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected"); // -1 absent, -2 failure
        QTest::newRow("absent") << QByteArray() << -1;
        QTest::newRow("HIT") << QByteArray("HIT")
                             << int(Samples::Output::Ok::Headers::X_hyphen_Cache_hyphen_StatusPayload::HIT);
        QTest::newRow("MISS") << QByteArray("MISS")
                              << int(Samples::Output::Ok::Headers::X_hyphen_Cache_hyphen_StatusPayload::MISS);
        // The header only informs: a value outside the two counts as absent.
        QTest::newRow("lower case") << QByteArray("hit") << -1;
        QTest::newRow("unknown state") << QByteArray("EXPIRED") << -1;
    }
    void cacheStatusHeader()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        ScriptedServer server;
        QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        // The first row has an empty value and sends no such header at all.
        if (!value.isEmpty())
            headers.append({"X-Cache-Status", value});
        server.respond(200,
                       R"({"samples": [], "pagination": {"total": 0}, "facets": {"genres": ["a"], "instruments": []}})",
                       headers);
        Client client(server.url(), std::make_shared<HTTPTransport>());
        Samples::Input input;
        input.body.json.bpm.bpm_range = {60, 200};
        try {
            const Samples::Output output =
                runTask(client.post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(input));
            const auto &status = caseOf<Samples::Output::Ok>(output)->headers.X_hyphen_Cache_hyphen_Status;
            QCOMPARE(status ? int(*status) : -1, expected);
            // The body must decode in full whatever the header says, so an unknown cache state
            // cannot cost the caller the search result.
            QCOMPARE(caseOf<Samples::Output::Ok>(output)->body.json.facets.genres, QStringList{"a"});
        } catch (const ClientError &e) {
            QCOMPARE(expected, -2);
            QVERIFY(e.description().contains(QStringLiteral("hit")));
        }
    }

    // This operation does not list 404, so the reply must come back raw: status, headers and the
    // body's exact bytes. A caller can then still examine an answer that the contract does not
    // describe.
    void undocumentedKeepsHeadersAndBody()
    {
        ScriptedServer server;
        server.respond(404, R"({"error": "nope"})", {{"Content-Type", "application/json"}, {"X-Trace", "t1"}});
        Client client(server.url(), std::make_shared<HTTPTransport>());
        const Me::Output output = runTask(client.get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me({}));
        const auto *undocumented = caseOf<Me::Output::Undocumented>(output);
        // Stops the test here if another case came back, before the pointer is used below.
        QVERIFY(undocumented);
        QCOMPARE(undocumented->statusCode, 404);
        // The header was sent as X-Trace and must be found under its lower-case name.
        QCOMPARE(undocumented->payload.headerFields.value(QStringLiteral("x-trace")), std::optional<QString>("t1"));
        QCOMPARE(undocumented->payload.body->bytes(), QByteArray(R"({"error": "nope"})"));
    }

    // Needs no server: the outputs are built by hand. ok() returns the content when the output
    // holds that case, and otherwise throws an error whose text names the expected case and the
    // one found, with the payload shortened to (...).
    void logoutOkAccessor()
    {
        Logout::Output ok{Logout::Output::Ok{}};
        QCOMPARE(ok.ok(), Logout::Output::Ok{});
        Logout::Output unauthorized{Logout::Output::Unauthorized{}};
        try {
            unauthorized.ok();
            QFAIL("expected the unexpected-status error");
        } catch (const RuntimeError &e) {
            QCOMPARE(e.kind(), RuntimeError::Kind::unexpectedResponseStatus);
            QCOMPARE(e.text(),
                     QStringLiteral("Unexpected response, expected status code: ok, response: unauthorized(...)"));
        }
    }
};

// Starts the tests with a core application, which gives the network classes their event loop
// without needing a display. The .moc include has to follow the class, because the class is
// defined in a source file and its meta-object code is compiled along with it.
QTEST_GUILESS_MAIN(TestContractOperations)
#include "tst_ContractOperations.moc"
