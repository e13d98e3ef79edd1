/*
 * Pins down how the contract's JSON and HTTP helpers read and write. The decoding tests feed small
 * documents, derived from one sample and one project text, through a table of decoders and compare
 * the failure's text with an expected fragment. Others decode, encode again and compare the JSON,
 * which shows what is kept, dropped or normalised. The remaining ones check dates, enumerations,
 * shared storage, percent-encoding and header fields. A function named with `_data` supplies the
 * rows for the test of the same name, which runs once per row.
 */
#include "V3APIClientLive/Contract/Operations.h"

#include <QJsonDocument>
#include <QtTest>

using namespace OpenAPIRuntime;
namespace S = V3APIContract::Components::Schemas;
namespace P = V3APIContract::Components::Parameters;
namespace Save = V3APIContract::Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save;

namespace {

// A sample that decodes without error, so a row that changes one key fails because of that key
// alone.
const QByteArray sampleJson = R"({"id": "s1", "name": "Kick", "stem_id": "dr", "stem_name": "Drums", "pack_id": "p",
    "pack_name": "Pack", "chord_id": "c", "instrument_id": "i", "instrument_name": "Kit", "phrase_id": "ph",
    "paths": ["a.wav", "b.wav"], "outro_path": "o.wav", "genres": {"g": "Rock"},
    "chord_progression": {"key_id": "k", "key": "C", "progression": "I-V"}, "original_bpm": 120,
    "bpms": [120, 90], "bpm_range": [100, 140], "fills": []})";

// The sample above with one key replaced by `value` (or removed when value is empty).
QByteArray sampleWith(const QString &key, const QByteArray &value)
{
    // An empty `value` takes the key out, while "null" keeps it with a null in it; several rows
    // depend on that difference.
    QJsonObject object = QJsonDocument::fromJson(sampleJson).object();
    if (value.isEmpty())
        object.remove(key);
    else
        object.insert(key, QJsonDocument::fromJson("[" + value + "]").array().at(0));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray projectWith(const QByteArray &extra)
{
    // The literal ends after `track_data` is closed, so `extra` lands at the top level of the
    // project and has to begin with a comma.
    return R"({"name": "Song", "key": "C", "bpm": 120, "track_data": {"tracks": [{"id": "t1", "stem": "dr",
        "stem_name": "Drums", "samples": [], "volume": 0.8}]})"
           + extra + "}";
}

template <typename T> std::function<void(const QByteArray &)> decoder()
{
    // The decoded value is dropped: the table tests ask only whether decoding throws, and with
    // what text.
    return [](const QByteArray &bytes) { decodeDocument<T>(bytes); };
}

const QMap<QString, std::function<void(const QByteArray &)>> &decoders()
{
    // Built on the first call and shared by the strict and tolerant tests. The keys are the names
    // used in the rows' schema column, so a new schema needs an entry here first.
    static const QMap<QString, std::function<void(const QByteArray &)>> map{
        {"Project", decoder<S::Project>()},
        {"Sample", decoder<S::Sample>()},
        {"ChordProgression", decoder<S::ChordProgression>()},
        {"ProjectSummary", decoder<S::ProjectSummary>()},
        {"ProjectsListResponse", decoder<S::ProjectsListResponse>()},
        {"ErrorResponse", decoder<S::ErrorResponse>()},
        {"ValidationErrorResponse", decoder<S::ValidationErrorResponse>()},
        {"GenresInstrumentsResponse", decoder<S::GenresInstrumentsResponse>()},
        {"GenreGroupsBpmsKeysResponse", decoder<S::GenreGroupsBpmsKeysResponse>()},
        {"SamplesFacets", decoder<S::SamplesFacets>()},
        {"StemSearchQueryRequest", decoder<S::StemSearchQueryRequest>()},
        {"StemSearchQueryResponse", decoder<S::StemSearchQueryResponse>()},
        {"UserResponse", decoder<S::UserResponse>()},
        {"VorlDownloadUsageResponse", decoder<S::VorlDownloadUsageResponse>()},
        {"VorlDownloadCreateRequest", decoder<S::VorlDownloadCreateRequest>()},
        {"VorlDownloadQuotaExceededError", decoder<S::VorlDownloadQuotaExceededError>()},
        {"SaveLimitBody", decoder<Save::Output::Code402::Body::jsonPayload>()},
        {"OAuthTokenRequest", decoder<S::OAuthTokenRequest>()},
        {"OAuthTokenResponse", decoder<S::OAuthTokenResponse>()},
    };
    return map;
}

} // namespace

class TestContractCoding : public QObject {
    Q_OBJECT

private slots:
    // Each row is a schema name, a document and the expected error. Rows that differ in one
    // detail, such as a missing key against a null one, fix which message the decoder gives.
    void strictDecoding_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // a part of the failure's text; empty when it decodes

        // The count is part of the message, so this text fits rows with exactly one undeclared
        // key.
        const QString unknown1 =
            QStringLiteral("Additional properties are disabled, but found 1 unknown keys during decoding");
        // Leaves out id, composition and both dates, which shows that they are optional.
        QTest::newRow("project minimal") << "Project" << projectWith({}) << "";
        // For an optional key null means the same as leaving it out.
        QTest::newRow("project optionals null")
            << "Project" << projectWith(R"(, "id": null, "composition": null, "created_at": null, "updated_at": null)")
            << "";
        // A project skips a key it does not know, unlike the closed records further down that
        // count it as an error.
        QTest::newRow("project unknown key ignored") << "Project" << projectWith(R"(, "colour": "red")") << "";
        QTest::newRow("project composition empty") << "Project" << projectWith(R"(, "composition": {})") << "";
        QTest::newRow("project without name")
            << "Project" << QByteArray(R"({"key": "C", "bpm": 1, "track_data": {"tracks": []}})")
            << "missing key at 'name'";
        // A required key that is present but null gets a message of its own, apart from the
        // missing key in the row above.
        QTest::newRow("project name null")
            << "Project" << QByteArray(R"({"name": null, "key": "C", "bpm": 1, "track_data": {"tracks": []}})")
            << "required key is null";
        // Integers are not rounded or cut: 1.5 is refused, and so is the text "1" in the next row.
        QTest::newRow("project bpm with fraction")
            << "Project" << QByteArray(R"({"name": "n", "key": "C", "bpm": 1.5, "track_data": {"tracks": []}})")
            << "expected integer";
        QTest::newRow("project bpm as string")
            << "Project" << QByteArray(R"({"name": "n", "key": "C", "bpm": "1", "track_data": {"tracks": []}})")
            << "wrong type at 'bpm'";
        // `effects` is required even when there are none. The expected text is a path through map
        // key and list index, so the message has to name the exact place.
        QTest::newRow("block without effects")
            << "Project" << projectWith(R"(, "composition": {"t1": [{"strength": 1, "sample_index": 0}]})")
            << "composition.t1[0].effects";
        QTest::newRow("block strength fraction")
            << "Project"
            << projectWith(R"(, "composition": {"t1": [{"strength": 1.5, "sample_index": 0, "effects": []}]})")
            << "expected integer";
        // Enumeration texts are matched by letter case. The quoted "dr" occurs once in the
        // project, so the replacement touches the track's stem alone.
        QTest::newRow("upper-case stem") << "Project" << projectWith({}).replace("\"dr\"", "\"DR\"")
                                         << "invalid value at 'track_data.tracks[0].stem'";
        // Strict reading refuses fractional seconds, a missing zone and month 13, all with the
        // same message.
        QTest::newRow("date with fraction") << "Project" << projectWith(R"(, "created_at": "2024-05-01T12:00:00.5Z")")
                                            << "Expected date string to be ISO8601-formatted.";
        QTest::newRow("date without zone") << "Project" << projectWith(R"(, "created_at": "2024-05-01T12:00:00")")
                                           << "Expected date string to be ISO8601-formatted.";
        QTest::newRow("date out of range") << "Project" << projectWith(R"(, "updated_at": "2024-13-01T12:00:00Z")")
                                           << "Expected date string to be ISO8601-formatted.";

        QTest::newRow("sample") << "Sample" << sampleJson << "";
        QTest::newRow("sample without outro_path")
            << "Sample" << sampleWith("outro_path", {}) << "missing key at 'outro_path'";
        QTest::newRow("sample without chord_progression")
            << "Sample" << sampleWith("chord_progression", {}) << "chord_progression";
        // Null is accepted because outro_path has a second, untyped case; the key itself must
        // still be there, as the row without it shows.
        QTest::newRow("sample outro_path null") << "Sample" << sampleWith("outro_path", "null") << "";
        // `paths` has no such second case, so null is an error here.
        QTest::newRow("sample paths null") << "Sample" << sampleWith("paths", "null") << "required key is null";
        QTest::newRow("sample unknown stem") << "Sample" << sampleWith("stem_id", "\"xx\"") << "invalid value";
        // The members of a map are checked one by one, and the path names the member at fault.
        QTest::newRow("genres member not a string") << "Sample" << sampleWith("genres", R"({"g": 1})") << "genres.g";

        QTest::newRow("chord progression two extra keys")
            << "ChordProgression" << QByteArray(R"({"key_id": "k", "key": "C", "progression": "I", "a": 1, "b": 2})")
            << "Additional properties are disabled, but found 2 unknown keys during decoding";
        // With `progression` missing and `a` unknown, the missing key is the one reported.
        QTest::newRow("chord progression missing and unknown")
            << "ChordProgression" << QByteArray(R"({"key_id": "k", "key": "C", "a": 1})")
            << "missing key at 'progression'";

        // An explicit null for the genre passes, and so does a date with a negative offset that
        // includes half an hour.
        QTest::newRow("summary without primary genre")
            << "ProjectSummary"
            << QByteArray(
                   R"({"id": "p", "name": "n", "version": "1", "key": "C", "bpm": 1, "track_count": 1, "sample_count": 1,
                 "has_composition": false, "primary_genre": null, "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T12:00:00-05:30"})")
            << "";
        QTest::newRow("summary without version")
            << "ProjectSummary"
            << QByteArray(R"({"id": "p", "name": "n", "key": "C", "bpm": 1, "track_count": 1, "sample_count": 1,
                 "has_composition": false, "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-01T12:00:00Z"})")
            << "missing key at 'version'";
        QTest::newRow("empty list") << "ProjectsListResponse" << QByteArray(R"({"projects": [], "pagination": {}})")
                                    << "";

        QTest::newRow("error response with extra keys")
            << "ErrorResponse" << QByteArray(R"({"error": "e", "code": 1})") << "";
        QTest::newRow("error response without error")
            << "ErrorResponse" << QByteArray(R"({"message": "e"})") << "missing key";
        // An empty map is a valid `errors`; the next row shows that a member which is plain text
        // is not.
        QTest::newRow("validation errors empty") << "ValidationErrorResponse" << QByteArray(R"({"errors": {}})") << "";
        QTest::newRow("validation member a string")
            << "ValidationErrorResponse" << QByteArray(R"({"errors": {"name": "bad"}})")
            << "wrong type at 'errors.name'";

        // The inner map has a member that is itself called `genres`, so a lookup by name has to
        // keep the levels apart.
        const QByteArray tags =
            R"({"genres": {"genres": "G"}, "instruments": {"bs": {}, "bc": {}, "me": {"p": "Piano"}}})";
        QTest::newRow("tags") << "GenresInstrumentsResponse" << tags << "";
        // The search text ends in a brace after the colon, so it matches the outer `genres` and
        // not the member inside it.
        QTest::newRow("tags extra top-level key")
            << "GenresInstrumentsResponse" << QByteArray(tags).replace("{\"genres\": {", "{\"x\": 1, \"genres\": {")
            << unknown1;
        QTest::newRow("instruments without me")
            << "GenresInstrumentsResponse" << QByteArray(R"({"genres": {}, "instruments": {"bs": {}, "bc": {}}})")
            << "missing key at 'instruments.me'";
        // The instruments are a closed record of bs, bc and me. `dr` is refused as an unknown key
        // although it is a valid stem elsewhere.
        QTest::newRow("instruments with dr")
            << "GenresInstrumentsResponse"
            << QByteArray(R"({"genres": {}, "instruments": {"bs": {}, "bc": {}, "me": {}, "dr": {}}})") << unknown1;
        QTest::newRow("instrument member a number")
            << "GenresInstrumentsResponse"
            << QByteArray(R"({"genres": {}, "instruments": {"bs": {"a": 1}, "bc": {}, "me": {}}})")
            << "instruments.bs.a";
        // Left without its closing brace so that a row can add another key before closing it.
        const QByteArray group = R"({"genre_group": "Pop", "bpms": [], "keys": [], "min_bpm": 90, "max_bpm": 120)";
        QTest::newRow("genre groups") << "GenreGroupsBpmsKeysResponse"
                                      << QByteArray(R"({"genre_groups": [)" + group + "}]}") << "";
        QTest::newRow("genre group extra key")
            << "GenreGroupsBpmsKeysResponse" << QByteArray(R"({"genre_groups": [)" + group + R"(, "x": 1}]})")
            << unknown1;
        QTest::newRow("genre groups extra key")
            << "GenreGroupsBpmsKeysResponse" << QByteArray(R"({"genre_groups": [], "x": 1})") << unknown1;
        // The digits 90 occur once in the group, so the replacement puts quotes around min_bpm
        // alone.
        QTest::newRow("genre group min_bpm string")
            << "GenreGroupsBpmsKeysResponse"
            << QByteArray(R"({"genre_groups": [)" + QByteArray(group).replace("90", "\"90\"") + "}]}") << "min_bpm";

        QTest::newRow("facets without instruments")
            << "SamplesFacets" << QByteArray(R"({"genres": []})") << "missing key";
        // `ff` is a valid stem for a sample, but the search request takes a narrower set.
        QTest::newRow("stem search request fill stem")
            << "StemSearchQueryRequest" << QByteArray(R"({"query": "q", "stem": "ff"})") << "invalid value";
        QTest::newRow("stem search request extra")
            << "StemSearchQueryRequest" << QByteArray(R"({"query": "q", "x": 1})") << unknown1;
        QTest::newRow("stem search response extra")
            << "StemSearchQueryResponse" << QByteArray(R"({"samples": [], "count": 1, "x": 1})") << unknown1;
        QTest::newRow("stem search response count null")
            << "StemSearchQueryResponse" << QByteArray(R"({"samples": [], "count": null})") << "count";

        // An unknown key is skipped here and a null plan counts as none, so id and email are
        // enough.
        QTest::newRow("user minimal with extra")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "x": 1, "plan": null})") << "";
        QTest::newRow("user web plan creator")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "web_plan": "creator"})") << "";
        // "creator" passes as a web_plan in the row above but not as a plan: the two keys have
        // different sets of values.
        QTest::newRow("user plan creator")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "plan": "creator"})") << "plan";
        QTest::newRow("user plan in capitals")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "plan": "FREE"})") << "plan";
        QTest::newRow("subscription app_store")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "subscription_source": "app_store"})")
            << "subscription_source";
        QTest::newRow("billing revenue_cat")
            << "UserResponse" << QByteArray(R"({"id": 42, "email": "e", "billing_source": "revenue_cat"})")
            << "billing_source";
        QTest::newRow("user id string") << "UserResponse" << QByteArray(R"({"id": "42", "email": "e"})")
                                        << "wrong type at 'id'";

        QTest::newRow("usage minimal") << "VorlDownloadUsageResponse" << QByteArray(R"({"downloads_used": 0})") << "";
        QTest::newRow("usage extra key") << "VorlDownloadUsageResponse"
                                         << QByteArray(R"({"downloads_used": 0, "x": 1})") << unknown1;
        QTest::newRow("download request extra")
            << "VorlDownloadCreateRequest" << QByteArray(R"({"kind": "stems", "credits": 3, "x": 1})") << unknown1;
        // The code is an enumeration, so a body with another code fails to decode instead of
        // passing as a quota error.
        QTest::newRow("quota other code")
            << "VorlDownloadQuotaExceededError" << QByteArray(R"({"error_code": "OTHER", "needed": 1, "remaining": 0})")
            << "error_code";
        QTest::newRow("quota extra key")
            << "VorlDownloadQuotaExceededError"
            << QByteArray(R"({"error_code": "DOWNLOAD_QUOTA_EXCEEDED", "needed": 1, "remaining": 0, "x": 1})")
            << unknown1;
        // Unlike the quota error, this body puts up with an unknown key, and a null billing source
        // counts as absent.
        QTest::newRow("save limit billing null")
            << "SaveLimitBody"
            << QByteArray(R"({"error_code": "E", "current": 3, "limit": 3, "billing_source": null, "x": 1})") << "";
        // An optional enumeration is still checked when it is present: an unknown text is an
        // error, not an empty value.
        QTest::newRow("save limit billing unknown")
            << "SaveLimitBody"
            << QByteArray(R"({"error_code": "E", "current": 3, "limit": 3, "billing_source": "paypal"})")
            << "billing_source";
        QTest::newRow("save limit without limit")
            << "SaveLimitBody" << QByteArray(R"({"error_code": "E", "current": 3})") << "limit";

        // No key of a token response is required for decoding, so code that needs a token has to
        // check for it afterwards.
        QTest::newRow("token response empty") << "OAuthTokenResponse" << QByteArray("{}") << "";
        QTest::newRow("token response nulls and extra")
            << "OAuthTokenResponse" << QByteArray(R"({"refresh_token": null, "scope": null, "id_token": "x"})") << "";
        // A number sent as text is not converted.
        QTest::newRow("token expires_in string")
            << "OAuthTokenResponse" << QByteArray(R"({"expires_in": "7200"})") << "expires_in";
        QTest::newRow("grant type in other case")
            << "OAuthTokenRequest"
            << QByteArray(
                   R"({"grant_type": "Authorization_code", "code": "c", "client_id": "i", "redirect_uri": "r", "code_verifier": "v"})")
            << "grant_type";
        // Broken JSON and valid JSON of the wrong shape are told apart by their messages.
        QTest::newRow("not json") << "UserResponse" << QByteArray("{\"id\": ") << "malformed JSON";
        QTest::newRow("top level array") << "UserResponse" << QByteArray("[]") << "expected object";
    }
    void strictDecoding()
    {
        QFETCH(QString, schema);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // Needed before the lookup: for an unknown name the const map would return an empty
        // function, and calling that throws something other than a decoding error.
        QVERIFY(decoders().contains(schema));
        try {
            decoders()[schema](json);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            QVERIFY2(error.isEmpty(), "decoded although it should fail");
        } catch (const Json::DecodingError &e) {
            const QString text = QString::fromStdString(e.what());
            // Checked on its own first, because any text contains the empty string and an
            // unexpected failure would pass the next check.
            QVERIFY2(!error.isEmpty(), qPrintable(text));
            QVERIFY2(text.contains(error), qPrintable(text));
        }
    }

    // The reading of 2xx answers: keys a strict record does not declare and
    // fractional seconds pass; what is required stays required. A chord
    // progression with a key of its own still falls to the untyped case, whole.
    void tolerantDecoding_data()
    {
        // Several documents repeat those of strictDecoding_data(), so the difference in the error
        // column is the effect of the mode.
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("usage extra key") << "VorlDownloadUsageResponse"
                                         << QByteArray(R"({"downloads_used": 0, "x": 1})") << "";
        QTest::newRow("genre group extra key")
            << "GenreGroupsBpmsKeysResponse"
            << QByteArray(
                   R"({"genre_groups": [{"genre_group": "Pop", "bpms": [], "keys": [], "min_bpm": 9, "max_bpm": 12, "x": 1}]})")
            << "";
        QTest::newRow("date with fraction")
            << "Project" << projectWith(R"(, "created_at": "2024-05-01T12:00:00.5Z")") << "";
        QTest::newRow("usage without its count")
            << "VorlDownloadUsageResponse" << QByteArray(R"({"x": 1})") << "missing key at 'downloads_used'";
        QTest::newRow("usage count null")
            << "VorlDownloadUsageResponse" << QByteArray(R"({"downloads_used": null})") << "required key is null";
        QTest::newRow("usage count as text") << "VorlDownloadUsageResponse" << QByteArray(R"({"downloads_used": "0"})")
                                             << "wrong type at 'downloads_used'";
        // Tolerance covers the fraction of a second, not a missing time of day.
        QTest::newRow("date still a date") << "Project" << projectWith(R"(, "created_at": "2024-05-01")")
                                           << "Expected date string to be ISO8601-formatted.";
    }
    void tolerantDecoding()
    {
        QFETCH(QString, schema);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // decodeDocument() takes no option for the mode; this object sets it, so it has to exist
        // before the decoder is called.
        const TolerantDecoding tolerant;
        try {
            decoders()[schema](json);
            QVERIFY2(error.isEmpty(), "decoded although it should fail");
        } catch (const Json::DecodingError &e) {
            const QString text = QString::fromStdString(e.what());
            // Both conditions are needed, since a row that expects success has an empty error,
            // which any text contains.
            QVERIFY2(text.contains(error) && !error.isEmpty(), qPrintable(text));
        }
    }
    void tolerantDecodingKeepsTheUntypedCaseWhole()
    {
        // The three known keys are complete, so `voicing` alone keeps this from being the typed
        // record.
        const QByteArray progression = R"({"key_id": "k", "key": "C", "progression": "I", "voicing": "open"})";
        const QByteArray json = sampleWith("chord_progression", progression);
        const TolerantDecoding tolerant;
        const S::Sample sample = decodeDocument<S::Sample>(json);
        QVERIFY(sample->chord_progression.asCase2());
        // The comparison covers the whole sample, so a decoder that dropped `voicing` would fail
        // here.
        QCOMPARE(encode(sample).toObject(), QJsonDocument::fromJson(json).object());
        // Still on after decoding: trying the typed case, which refuses the extra key even in this
        // mode, must not leave the mode switched off.
        QVERIFY(TolerantDecoding::active());
    }

    void oneOfCases_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        // True when the value lands in the first, typed case; false when it is kept as untyped
        // JSON.
        QTest::addColumn<bool>("typed");
        QTest::newRow("outro path string") << "outro_path" << QByteArray("\"o.wav\"") << true;
        QTest::newRow("outro path null") << "outro_path" << QByteArray("null") << false;
        QTest::newRow("chord progression record")
            << "chord_progression" << QByteArray(R"({"key_id": "k", "key": "C", "progression": "I"})") << true;
        QTest::newRow("chord progression null") << "chord_progression" << QByteArray("null") << false;
        // In this place an undeclared key raises no error as it does for ChordProgression on its
        // own: the value moves to the untyped case.
        QTest::newRow("chord progression extra key")
            << "chord_progression" << QByteArray(R"({"key_id": "k", "key": "C", "progression": "I", "new": [1]})")
            << false;
        QTest::newRow("chord progression incomplete") << "chord_progression" << QByteArray(R"({"key": "C"})") << false;
        // An empty list has no element that could contradict the type, so it counts as typed.
        QTest::newRow("bpms empty") << "bpms" << QByteArray("[]") << true;
        // One element of the wrong type moves the whole list to the untyped case; it is not split
        // or shortened.
        QTest::newRow("bpms with a string") << "bpms" << QByteArray(R"([120, "fast"])") << false;
        QTest::newRow("bpms with a fraction") << "bpms" << QByteArray("[120.5]") << false;
        QTest::newRow("fills empty") << "fills" << QByteArray("[]") << true;
        QTest::newRow("fills of samples") << "fills" << QByteArray("[" + sampleJson + "]") << true;
        // The same holds for nested samples: the first is complete, but the second has just an id,
        // so both stay untyped.
        QTest::newRow("fills with a broken sample")
            << "fills" << QByteArray("[" + sampleJson + ", {\"id\": \"x\"}]") << false;
    }
    void oneOfCases()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, typed);
        const QByteArray json = sampleWith(key, value);
        const S::Sample sample = decodeDocument<S::Sample>(json);
        bool gotTyped = false;
        if (key == u"outro_path")
            gotTyped = sample->outro_path.asCase1();
        else if (key == u"chord_progression")
            gotTyped = sample->chord_progression.asCase1();
        else if (key == u"bpms")
            gotTyped = sample->bpms.asCase1();
        else
            gotTyped = sample->fills.asCase1();
        QCOMPARE(gotTyped, typed);
        // Either case goes back out as the same JSON content, null included.
        const QJsonObject original = QJsonDocument::fromJson(json).object();
        const QJsonObject encoded = encode(sample).toObject();
        // Null has to be written as a member, not left out the way an absent optional is.
        QVERIFY(encoded.contains(key));
        QCOMPARE(encoded.value(key), original.value(key));
        // Compares the remaining keys as well, so changing one value must not disturb the others.
        QCOMPARE(encoded, original);
    }

    void wholeProjectRoundTrips()
    {
        // Made from the unchanged sample, whose `fills` is empty, so the nesting ends one level
        // down.
        const QByteArray fill = QByteArray(sampleJson).replace("\"s1\"", "\"f1\"");
        const QByteArray withFills = QByteArray(sampleJson).replace("\"fills\": []", "\"fills\": [" + fill + "]");
        // The dates are in UTC without fractions and the fractional numbers are exact in binary,
        // so the encoded text can match the input exactly.
        const QByteArray json = R"({"id": "p1", "name": "曲", "key": "Am", "bpm": 92,
            "track_data": {"tracks": [{"id": "t1", "stem": "ff", "stem_name": "Fill", "samples": [)"
                                + withFills + R"(],
                "volume": 0.25, "effects": [{"id": "e", "name": "Reverb", "value": 0.5}]}]},
            "composition": {"t1": [{"strength": 2, "sample_index": 0, "effects": []}]},
            "composition_for_extension": {},
            "created_at": "2024-05-01T12:00:00Z", "updated_at": "2024-05-02T08:15:30Z"})";
        const S::Project project = decodeDocument<S::Project>(json);
        QCOMPARE(encode(project).toObject(), QJsonDocument::fromJson(json).object());
        const S::Sample &sample = project.track_data.tracks.at(0).samples.at(0);
        QCOMPARE(sample->fills.asCase1()->at(0)->id, QStringLiteral("f1"));
        QCOMPARE(sample->chord_progression.asCase1()->progression, QStringLiteral("I-V"));
        // Equal JSON does not show that the types compare equal, so the project is also encoded,
        // decoded and compared as a value.
        QCOMPARE(decodeDocument<S::Project>(QJsonDocument(encode(project).toObject()).toJson()), project);
    }

    void projectEncodingLeavesAbsentOptionalsOut()
    {
        // Three kinds of key in one document: a null id, an empty but present composition, and an
        // undeclared `extra`.
        S::Project project = decodeDocument<S::Project>(projectWith(R"(, "id": null, "composition": {}, "extra": 1)"));
        QCOMPARE(project.id, std::nullopt);
        const QJsonObject encoded = encode(project).toObject();
        // QJsonObject lists its keys in alphabetical order. The null id and `extra` are gone,
        // while the empty composition stays, since empty is not absent.
        QCOMPARE(encoded.keys(), (QStringList{"bpm", "composition", "key", "name", "track_data"}));
        QCOMPARE(encoded.value("composition").toObject(), QJsonObject());
        const QJsonObject track = encoded.value("track_data").toObject().value("tracks").toArray().at(0).toObject();
        QVERIFY(!track.contains("effects"));
        // A 32-bit volume goes out in its shortest form, not as 0.800000011920929.
        QCOMPARE(project.track_data.tracks.at(0).volume, 0.8f);
        // `volume` is the last key of the track in alphabetical order, so the brace straight after
        // 0.8 shows that no further digits follow.
        QVERIFY(QJsonDocument(encoded).toJson(QJsonDocument::Compact).contains("\"volume\":0.8}"));
    }

    void integersKeepAllSixtyFourBits()
    {
        // This is 2^53 + 1, the first whole number a double cannot hold: a detour through one
        // would give 9007199254740992.
        const S::UserResponse user = decodeDocument<S::UserResponse>(R"({"id": 9007199254740993, "email": "e"})");
        QCOMPARE(user.id, Q_INT64_C(9007199254740993));
        QCOMPARE(QJsonDocument(encode(user).toObject()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"email":"e","id":9007199254740993})"));
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fractions");
        QTest::addColumn<QDateTime>("expected"); // invalid: does not decode
        // The valid rows name this instant or one less than a second after it, which lets dates()
        // expect a single encoded text.
        const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        QTest::newRow("utc") << "2024-05-01T12:00:00Z" << false << noon;
        // 21:00 at nine hours ahead of UTC is 12:00 UTC; in the next row 06:30 plus 5:30 gives the
        // same.
        QTest::newRow("offset") << "2024-05-01T21:00:00+09:00" << false << noon;
        QTest::newRow("negative offset") << "2024-05-01T06:30:00-05:30" << false << noon;
        // Even a fraction of zero is refused, so the rule concerns the form and not the value.
        QTest::newRow("fraction") << "2024-05-01T12:00:00.000Z" << false << QDateTime();
        QTest::newRow("no zone") << "2024-05-01T12:00:00" << false << QDateTime();
        QTest::newRow("date only") << "2024-05-01" << false << QDateTime();
        QTest::newRow("space separator") << "2024-05-01 12:00:00Z" << false << QDateTime();
        // The form is right but the day does not exist, so it has to be refused and not carried
        // over into March.
        QTest::newRow("february 30") << "2024-02-30T12:00:00Z" << false << QDateTime();
        QTest::newRow("fraction allowed") << "2024-05-01T12:00:00.000Z" << true << noon;
        // Digits beyond the third are cut off, not rounded: .1239 gives 123 milliseconds.
        QTest::newRow("fraction to milliseconds") << "2024-05-01T12:00:00.1239Z" << true << noon.addMSecs(123);
        // The digits are a decimal fraction and not a count of milliseconds, so .5 means 500.
        QTest::newRow("one digit with offset") << "2024-05-01T21:00:00.5+09:00" << true << noon.addMSecs(500);
        QTest::newRow("point without digits") << "2024-05-01T12:00:00.Z" << true << QDateTime();
        QTest::newRow("fraction allowed, zone still required") << "2024-05-01T12:00:00.5" << true << QDateTime();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(bool, fractions);
        QFETCH(QDateTime, expected);
        const auto decoded = Dates::decode(text, fractions);
        // An invalid QDateTime in the row stands for a text that must not decode.
        QCOMPARE(decoded.has_value(), expected.isValid());
        if (decoded) {
            // QDateTime compares instants, so the zone in which the value is held does not matter.
            QCOMPARE(*decoded, expected);
            // Encoding turns to UTC and drops the milliseconds, so a text with a fraction does not
            // come back unchanged.
            QCOMPARE(Dates::encode(*decoded), QStringLiteral("2024-05-01T12:00:00Z"));
        }
    }

    void samplesShareStorageUntilChanged()
    {
        // Decoded separately, so their equality has to come from the content and not from a shared
        // address.
        const S::Sample a = decodeDocument<S::Sample>(sampleJson);
        const S::Sample b = decodeDocument<S::Sample>(sampleJson);
        QVERIFY(a == b);
        S::Sample copy = a;
        // Equal addresses show that the copy has not duplicated the data.
        QCOMPARE(&copy.storage(), &a.storage());
        // Asking for mutable storage gives the copy its own data first; otherwise the change would
        // show in `a` as well.
        copy.mutableStorage().name = QStringLiteral("Snare");
        QCOMPARE(a->name, QStringLiteral("Kick"));
        QCOMPARE(copy->name, QStringLiteral("Snare"));
        QVERIFY(!(a == copy));
    }

    void enumerationTexts()
    {
        // Goes over the enum's own list, so a stem added there is tested without a change here.
        for (S::Stem stem : allCases<S::Stem>())
            QCOMPARE(decode<S::Stem>(Json::Value(encode(stem), {})), stem);
        QCOMPARE(encode(S::Stem::ff), QJsonValue("ff"));
        QCOMPARE(fromRawValue<P::SortBy>("created_at"), std::optional(P::SortBy::created_at));
        // An unknown text gives nullopt instead of an exception, and the next line shows that
        // letter case counts.
        QCOMPARE(fromRawValue<P::SortBy>("title"), std::nullopt);
        QCOMPARE(fromRawValue<P::SortOrder>("ASC"), std::nullopt);
        QCOMPARE(fromRawValue<P::AcceptLanguage>("ja"), std::optional(P::AcceptLanguage::ja));
    }

    void acceptableContentTypes()
    {
        // JSON is recognised in any letter case and compares equal to json(); another type keeps
        // the spelling it was given.
        QVERIFY(AcceptableContentType::fromRawValue("Application/JSON").isJson());
        QCOMPARE(AcceptableContentType::fromRawValue("Application/JSON"), AcceptableContentType::json());
        const AcceptableContentType other = AcceptableContentType::fromRawValue("Text/Plain");
        QVERIFY(!other.isJson());
        QCOMPARE(other.rawValue(), QStringLiteral("Text/Plain"));
        QCOMPARE(AcceptableContentType::allCases(), QList{AcceptableContentType::json()});
        HTTPRequest request;
        // The weights are in thousandths: 500 is written as q=0.500, while 1000 is the full weight
        // and gets no parameter. The order of the list is kept.
        Converter::setAcceptHeader(request, {{AcceptableContentType::json(), 1000}, {other, 500}});
        QCOMPARE(request.headerFields.value("accept"), std::optional<QString>("application/json, Text/Plain; q=0.500"));
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("unreserved") << "aZ09-._~"
                                    << "aZ09-._~";
        // Slash and colon are encoded too, so a value containing them stays a single path segment.
        QTest::newRow("space slash colon") << "a b/c:d"
                                           << "a%20b%2Fc%3Ad";
        QTest::newRow("quotes") << "W/\"r7\""
                                << "W%2F%22r7%22";
        // Encoded byte by byte as UTF-8: the first character takes two bytes and the second three.
        QTest::newRow("non-ASCII") << QStringLiteral("ü曲") << "%C3%BC%E6%9B%B2";
        // A percent sign is itself encoded, so text that is already encoded gets encoded a second
        // time; callers should pass it raw.
        QTest::newRow("percent") << "%41"
                                 << "%2541";
    }
    void percentEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(Converter::percentEncode(text), encoded);
    }

    void contentTypeRule_data()
    {
        QTest::addColumn<QString>("contentType"); // "-" for none
        QTest::addColumn<bool>("accepted");
        // A response without the header is taken as JSON, as is one whose type cannot be parsed,
        // like "json" below.
        QTest::newRow("none") << "-" << true;
        QTest::newRow("json with charset") << "application/json; charset=utf-8" << true;
        QTest::newRow("capitals") << "APPLICATION/JSON" << true;
        QTest::newRow("wildcard") << "*/*" << true;
        QTest::newRow("subtype wildcard") << "application/*" << true;
        QTest::newRow("unparsable") << "json" << true;
        QTest::newRow("html") << "text/html; charset=utf-8" << false;
        // The subtype has to be json itself; a type that merely ends in +json is refused.
        QTest::newRow("problem json") << "application/problem+json" << false;
    }
    void contentTypeRule()
    {
        QFETCH(QString, contentType);
        QFETCH(bool, accepted);
        HTTPResponse response{200, {}};
        // The dash means no header at all, which differs from a header with an empty value.
        if (contentType != u"-")
            response.headerFields.append("Content-Type", contentType);
        bool passed = true;
        try {
            Converter::validateJsonContentType(response);
        } catch (const RuntimeError &e) {
            passed = false;
            // Compares the start of the message alone, because the received type follows it and
            // differs from row to row.
            QVERIFY(e.text().startsWith("Unexpected content type, expected: application/json, received: "));
        }
        QCOMPARE(passed, accepted);
    }

    void headerFieldsAreOrderedAndCaseInsensitive()
    {
        HTTPFields fields;
        fields.append("X-A", "1");
        fields.append("Accept", "a");
        fields.append("x-a", "2");
        // append() had left two fields of this name, in different letter case. set() writes into
        // the first and removes the other, so two fields remain and the order holds.
        fields.set("X-A", "3");
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.fields().at(0).value, QStringLiteral("3"));
        QCOMPARE(fields.value("ACCEPT"), std::optional<QString>("a"));
        // A line break in a value would let "X: 1" go out as a header of its own, so the value is
        // refused.
        QVERIFY_THROWS_EXCEPTION(InvalidHeaderFieldError, fields.set("If-Match", "\"a\"\nX: 1"));
        QVERIFY_THROWS_EXCEPTION(InvalidHeaderFieldError, fields.set("Bad Name", "v"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestContractCoding)
#include "tst_ContractCoding.moc"
