// Conversions between the service's schemas and the domain model: local
// identities, effect ids, strengths, volumes, the either-or sample fields,
// keys, defaults, and the one conversion that fails.

#include "V3APIClient/V3APIError.h"
#include "V3APIClientLive/Mapping/V3APIMapping.h"

#include "MappingFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace S = V3APIContract::Components::Schemas;
using OpenAPIRuntime::decodeDocument;

using namespace mapping_fixtures;

// Converts fixture data between the S:: schema types and the V3 domain types without any network,
// mostly through the two overloads of V3APIMapping::project, one for each direction. Some tests
// check a single direction field by field; others go there and back and compare the whole result.
// The tests share no state. Slots ending in _data fill a table, and Qt Test runs the slot of the
// same name once per row, reading the columns with QFETCH.
class TestLiveMapping : public QObject {
    Q_OBJECT

private slots:
    void projectFromService()
    {
        const V3Project a = V3APIMapping::project(schemaProject());
        const V3Project b = V3APIMapping::project(schemaProject());
        // Local identities are fresh every time; the rest is equal.
        QVERIFY(a.id != b.id);
        QVERIFY(a.trackData.id != b.trackData.id);
        QVERIFY(a.composition->value("t1").at(0).id != b.composition->value("t1").at(0).id);
        QVERIFY(a.trackData.tracks.at(0).samples.at(0).chordProgression->id
                != b.trackData.tracks.at(0).samples.at(0).chordProgression->id);
        QCOMPARE(a.name, b.name);
        QCOMPARE(a.bpm, 128);
        // A key name outside the known scale keys is kept as text, which is what lets
        // projectRoundTrip send "Xyz" back.
        QCOMPARE(a.key, ScaleKey::unknown(QStringLiteral("Xyz")));
        QCOMPARE(a.compositionForExtension, std::nullopt);

        const V3Track &track = a.trackData.tracks.at(0);
        // The schema holds the volume as a float, and 0.7f widened to double is 0.699999988079071.
        // Comparing with 0.7 would fail, as the gap is larger than QCOMPARE tolerates for doubles.
        QCOMPARE(track.volume, 0.699999988079071);
        QVERIFY(track.outroEnabled);
        QCOMPARE(track.effects->at(0).id, QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
        QVERIFY(!track.effects->at(1).id.isNull()); // not a UUID: a fresh one
        QCOMPARE(track.effects->at(1).value, 0.25);

        const QList<V3CompositionEntry> &blocks = a.composition->value("t1");
        QCOMPARE(blocks.at(0).strength, V3CompositionEntry::Strength::mute);
        // The fallback loses the number: this block goes back to the service as 0, the value of
        // low, as projectRoundTrip shows.
        QCOMPARE(blocks.at(1).strength, V3CompositionEntry::Strength::low); // 5 is no strength
        QCOMPARE(blocks.at(1).sampleIndex, 9);
        QCOMPARE(blocks.at(2).strength, V3CompositionEntry::Strength::special);
        // A proper UUID text converts to the same id wherever it appears, so an effect in a block
        // still matches the effect of its track.
        QCOMPARE(blocks.at(2).effects.at(0).id, track.effects->at(0).id);
    }

    void sampleEitherOrFields()
    {
        const V3Sample s = V3APIMapping::project(schemaProject()).trackData.tracks.at(0).samples.at(0);
        QCOMPARE(s.outroPath, std::optional<QString>("o.wav"));
        QCOMPARE(s.bpms, (std::optional<QList<qint64>>{{100, 110}}));
        // An empty key id stays present and empty; it does not turn into an absent one.
        QCOMPARE(s.chordProgression->keyId, std::optional<QString>(""));
        QCOMPARE(s.chordProgression->key, ScaleKey(ScaleKey::aSharpMinor));
        QCOMPARE(s.chordProgression->progressionDegrees, std::nullopt);
        QCOMPARE(s.genres, (QMap<QString, QString>{{"pop", "Pop"}}));
        // Fills at every depth; a value of the wrong form is no value.
        const V3Sample &outer = s.fills->at(0);
        QCOMPARE(outer.stemId, V3Stem::fillEnd);
        QCOMPARE(outer.outroPath, std::nullopt);
        QCOMPARE(outer.chordProgression, std::nullopt);
        QCOMPARE(outer.bpms, std::nullopt);
        // Fills are samples themselves and can hold fills: this one sits two levels below the
        // sample, and the nesting ends there.
        QCOMPARE(outer.fills->at(0).id, QStringLiteral("f1"));
        QCOMPARE(outer.fills->at(0).fills, std::nullopt);
    }

    void projectRoundTrip()
    {
        const V3Project domain = V3APIMapping::project(schemaProject());
        const S::Project back = V3APIMapping::project(domain);
        QCOMPARE(back.id, std::nullopt); // the local id never travels
        QCOMPARE(back.created_at, std::nullopt);
        QCOMPARE(back.key, QStringLiteral("Xyz"));
        const S::Track &track = back.track_data.tracks.at(0);
        // Narrowing the double back to float gives exactly the 0.7f that came in, so the volume
        // does not drift over repeated saves.
        QCOMPARE(track.volume, 0.7f);
        // Effect ids go out in upper case and without braces.
        QCOMPARE(track.effects->at(0).id, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        const S::Sample::Storage &sample = track.samples.at(0).storage();
        // In the either-or fields asCase1 is the typed form and asCase2 the raw JSON value. This
        // progression was readable, so it goes out typed.
        QCOMPARE(sample.chord_progression.asCase1()->key_id, QString());
        QCOMPARE(sample.chord_progression.asCase1()->key, QStringLiteral("A#m"));
        // Values of another form go back as they came; absent ones as JSON null.
        const S::Sample::Storage &outer = sample.fills.asCase1()->at(0).storage();
        QCOMPARE(*outer.outro_path.asCase2(), QJsonValue(5));
        QCOMPARE(*outer.bpms.asCase2(), QJsonValue(QJsonArray{1.5}));
        QCOMPARE(*outer.chord_progression.asCase2(), QJsonValue(QStringLiteral("none")));
        const S::Sample::Storage &inner = outer.fills.asCase1()->at(0).storage();
        QCOMPARE(inner.id, QStringLiteral("f1"));
        QCOMPARE(*inner.outro_path.asCase2(), QJsonValue(QJsonValue::Null));
        QCOMPARE(*inner.bpms.asCase2(), QJsonValue(QJsonValue::Null));
        const QList<S::Block> &blocks = back.composition->additionalProperties.value("t1");
        QCOMPARE(blocks.at(0).strength, -1);
        QCOMPARE(blocks.at(1).strength, 0);
        QCOMPARE(blocks.at(2).strength, 2);
        // Converted again, it is the same project but for the local identities.
        V3Project again = V3APIMapping::project(back);
        // Identities made during conversion are copied over before the comparison: the project,
        // the track data, the blocks and the chord progression. Effect ids need no copying. Even
        // the one that was not a UUID got a fresh id on the first conversion, went out as UUID
        // text and is recognised on the second. A new locally made id in the model has to be added
        // here.
        again.id = domain.id;
        again.trackData.id = domain.trackData.id;
        // Blocks are matched by track key and position, so both compositions need the same tracks
        // and as many blocks in each.
        for (auto it = again.composition->begin(); it != again.composition->end(); ++it)
            for (qsizetype i = 0; i < it->size(); ++i)
                (*it)[i].id = domain.composition->value(it.key()).at(i).id;
        auto &progression = again.trackData.tracks[0].samples[0].chordProgression;
        progression->id = domain.trackData.tracks.at(0).samples.at(0).chordProgression->id;
        QCOMPARE(again, domain);
    }

    // What the client cannot type goes back to the service as it came, so that a
    // save does not overwrite it; only null stands for an absent value.
    void untypedValuesGoBackUnchanged_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // JSON put under the key of the sample (or the track)
        QTest::addColumn<bool>("ofTrack");
        // Readable in shape, but its key "C" has no typed counterpart, so the progression must
        // travel as raw JSON.
        QTest::newRow("chord progression with a key unknown here")
            << "chord_progression" << QByteArray(R"({"key_id":"k","key":"C","progression":"I-V","voicing":"open"})")
            << false;
        QTest::newRow("chord progression of another shape")
            << "chord_progression" << QByteArray(R"({"key":"C"})") << false;
        // One fraction is enough to make the list untyped: 120 alone would fit, but 127.5 must not
        // be rounded or dropped.
        QTest::newRow("tempos with a fraction") << "bpms" << QByteArray("[120,127.5]") << false;
        QTest::newRow("tempos as text") << "bpms" << QByteArray(R"("any")") << false;
        QTest::newRow("outro path as a number") << "outro_path" << QByteArray("3") << false;
        QTest::newRow("unreadable fill") << "fills" << QByteArray(R"([{"id":"x"}])") << false;
        // The counterpart to the rows above: null is read as absent, and absent is written as null
        // again.
        QTest::newRow("null stays null") << "bpms" << QByteArray("null") << false;
        QTest::newRow("unknown key of a sample") << "loudness" << QByteArray(R"({"lufs":-14.5})") << false;
        QTest::newRow("unknown key of a track") << "colour" << QByteArray(R"("red")") << true;
    }
    void untypedValuesGoBackUnchanged()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, ofTrack);
        // The base sample and track must already hold just the keys that the encoder writes,
        // because the whole project is compared at the end. A field newly added to the encoder's
        // output would fail the rows until it appears here.
        QJsonObject sample = QJsonDocument::fromJson(fillJSON).object();
        QJsonObject track{{"id", "t1"}, {"stem", "ff"}, {"stem_name", "Fill"}, {"volume", 0.5}};
        // QJsonDocument parses only an array or object at the top level, so a bare 3 or null is
        // wrapped first: 3 becomes [3], and at(0) gives 3 back.
        const QJsonValue put = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        (ofTrack ? track : sample).insert(key, put);
        // Comes after the insertion above because QJsonArray takes a copy of the sample; a value
        // put in later would not reach the track.
        track.insert("samples", QJsonArray{sample});
        const QJsonObject sent{
            {"name", "Song"}, {"key", "C"}, {"bpm", 120}, {"track_data", QJsonObject{{"tracks", QJsonArray{track}}}}};

        const S::Project fromService = decodeDocument<S::Project>(QJsonDocument(sent).toJson());
        const V3Project domain = V3APIMapping::project(fromService);
        // Goes through both project overloads, schema to domain and back, before encoding, so a
        // value has to survive in the domain type itself.
        const QJsonObject back = OpenAPIRuntime::encode(V3APIMapping::project(domain)).toObject();
        QCOMPARE(back, sent);
        // And once more through the domain: nothing gathers or goes missing.
        QCOMPARE(OpenAPIRuntime::encode(V3APIMapping::project(V3APIMapping::project(V3APIMapping::project(domain))))
                     .toObject(),
                 sent);
    }

    void keyIdAbsentGoesOutEmpty()
    {
        V3ChordProgression c;
        c.key = ScaleKey::fromName(QStringLiteral("C#"));
        const S::ChordProgression out = V3APIMapping::chordProgression(c);
        // A null and an empty QString compare equal, so this accepts either.
        QCOMPARE(out.key_id, QString());
        QCOMPARE(out.key, QStringLiteral("C#"));
        // The way back does not restore the absence: a key id that was unset comes home as an
        // empty one.
        QCOMPARE(V3APIMapping::chordProgression(out).keyId, std::optional<QString>(""));
    }

    void persistedProject_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("fails");
        // The column holds JSON text, hence the inner quotes; that way the null row can be told
        // apart from an empty string.
        QTest::newRow("with id") << QByteArray("\"p-1\"") << false;
        QTest::newRow("empty id") << QByteArray("\"\"") << true;
        QTest::newRow("null id") << QByteArray("null") << true;
    }
    void persistedProject()
    {
        QFETCH(QByteArray, id);
        QFETCH(bool, fails);
        // Both branches check the flag. A row that should fail but does not throw stops at
        // QVERIFY(!fails), and a good row that throws stops at QVERIFY(fails) in the handler.
        try {
            const V3PersistedProjectResponse p =
                V3APIMapping::persistedProject(schemaProject(id), QStringLiteral("\"r1\""));
            QVERIFY(!fails);
            QCOMPARE(p.remoteId, QStringLiteral("p-1"));
            // The tag comes from the second argument and keeps its quotes.
            QCOMPARE(p.etag, std::optional<QString>("\"r1\""));
            QCOMPARE(p.createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
            // A missing date stays absent and does not fail the conversion, unlike a missing id.
            QCOMPARE(p.updatedAt, std::nullopt);
        } catch (const V3APIError &e) {
            QVERIFY(fails);
            QCOMPARE(e, V3APIError(V3APIError::Case::parsingError));
        }
    }

    void effectIDs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("upper") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << true;
        QTest::newRow("lower") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        // QUuid itself reads the braced form. The row expects false because the text sent out has
        // no braces and so differs from the text that came in.
        QTest::newRow("braces") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false;
        QTest::newRow("garbage") << "effect-1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void effectIDs()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        // The two overloads are opposites: text to QUuid here, QUuid to text below. Unusable text,
        // the empty one included, must still give a non-null id, since effects are told apart by
        // it.
        const QUuid id = V3APIMapping::effectID(text);
        QVERIFY(!id.isNull());
        // The input is raised to upper case first, so the lower-case row also counts as kept
        // although its letters change.
        QCOMPARE(V3APIMapping::effectID(id) == text.toUpper(), kept);
    }

    void pagesAndLists()
    {
        const auto page = V3APIMapping::samplePage(decodeDocument<S::PaginatedSamplesResponse>(
            R"({"samples":[],"pagination":{"page":2},"facets":{"genres":["pop"],"instruments":[]}})"));
        // Numbers missing from the pagination become 0, so only the page given in the JSON shows
        // up, as the second field.
        QCOMPARE(page.pagination, (V3Pagination{0, 2, 0, 0}));
        QCOMPARE(page.facets.genres, QStringList{"pop"});
        // A facet list that is missing from the JSON becomes an empty list.
        QCOMPARE(page.facets.genreGroups, QStringList());
        const auto list = V3APIMapping::projectList(decodeDocument<S::ProjectsListResponse>(listJSON));
        QCOMPARE(list.projects.at(0).remoteId, QStringLiteral("p9"));
        QCOMPARE(list.projects.at(0).key, ScaleKey(ScaleKey::aMinor));
        QCOMPARE(list.projects.at(0).primaryGenre, std::nullopt);
        QCOMPARE(list.pagination.total, 1);
        const auto usage = V3APIMapping::usage(
            decodeDocument<S::VorlDownloadUsageResponse>(R"({"downloads_used":3,"billing_source":"app_store"})"));
        // The optional figures left out here stay absent instead of becoming 0, so an unknown
        // amount is not mistaken for none.
        QCOMPARE(usage,
                 (V3VorlDownloadUsageResponse{3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "app_store"}));
        const auto user =
            V3APIMapping::user(decodeDocument<S::UserResponse>(R"({"id":7,"email":"e","web_plan":"creator"})"));
        // The service sends the id as the number 7 and the domain model keeps it as the text "7".
        QCOMPARE(user, (V3UserResponse{"7", "e", std::nullopt, "creator"}));
    }
};

QTEST_GUILESS_MAIN(TestLiveMapping)
#include "tst_LiveMapping.moc"
