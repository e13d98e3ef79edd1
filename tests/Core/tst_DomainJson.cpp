/*
 * Checks that projects and sample responses decode strictly from JSON, encode back to the same
 * data and, when something is wrong, report the path and kind of the error. Most tests start from
 * one embedded project or a fixture file, change a single place and decode the result. JSON values
 * here are copies, so a change deep in the tree has to be written back at each level above it. The
 * fixture tests need the source directory in an environment variable.
 */
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Samples.h"
#include "Core/Json/StrictJson.h"

#include <QtTest>

namespace {

QByteArray readFixture(const QString &name)
{
    QFile file(qEnvironmentVariable("MELVARON_SOURCE_DIR") + "/tests/Core/fixtures/" + name);
    // Ends the whole test program. QFAIL is no option in this function because it expands to a
    // bare return, and a QByteArray has to be returned.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A project that uses every field, optionals present and absent.
const char *projectJson = R"({
  "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
  "name": "Night Drive",
  "key": "F#m",
  "bpm": 124,
  "trackData": {
    "id": "A3BB189E-8BF9-3888-9912-ACE4E6543002",
    "tracks": [
      {
        "id": "t-chords", "stem": "bc", "stemName": "Chords", "volume": 0.699999988079071, "outroEnabled": true,
        "effects": [{"id": "0E984725-C51C-4BF4-9960-E1C80E27ABA0", "name": "reverb", "value": 0.35}],
        "samples": [{
          "id": "s1", "name": "Warm Keys", "stemId": "bc", "stemName": "Chords", "packId": "p1", "packName": "Pack",
          "chordId": "c1", "instrumentId": "i1", "instrumentName": "Piano", "phraseId": "ph1",
          "paths": ["a_low.wav", "a_high.wav", "a_special.wav"], "genres": {"house": "House", "city-pop": "City Pop"},
          "chordProgression": {"id": "9B2F4C1E-7D3A-4E5B-8C6D-1A2B3C4D5E6F", "keyId": "k1", "key": "Lydian",
                               "progression": "Am-G+F-E", "keyDegrees": [9, 0, 4]},
          "originalBpm": 120, "bpmRange": [100, 140], "outroPath": "a_outro.wav", "bpms": [110, 120]
        }]
      },
      {
        "id": "t-drums", "stem": "dr", "stemName": "Drum", "volume": 1, "outroEnabled": false,
        "samples": [{
          "id": "s2", "name": "Beat", "stemId": "dr", "stemName": "Drum", "packId": "p2", "packName": "Beats",
          "chordId": "", "instrumentId": "", "instrumentName": "", "phraseId": "", "paths": [], "genres": {},
          "originalBpm": 124, "bpmRange": [],
          "fills": [{
            "id": "f1", "name": "Fill", "stemId": "ff", "stemName": "Fill Start", "packId": "p2", "packName": "Beats",
            "chordId": "", "instrumentId": "", "instrumentName": "", "phraseId": "", "paths": ["f.wav"],
            "genres": {}, "originalBpm": 124, "bpmRange": [], "fills": []
          }]
        }]
      }
    ]
  },
  "composition": {
    "t-chords": [
      {"id": "11111111-2222-3333-4444-555555555555", "strength": -1, "sampleIndex": 0, "effects": []},
      {"id": "21111111-2222-3333-4444-555555555555", "strength": 2, "sampleIndex": 0,
       "effects": [{"id": "31111111-2222-3333-4444-555555555555", "name": "delay", "value": 1}]}
    ],
    "t-drums": [
      {"id": "41111111-2222-3333-4444-555555555555", "strength": 1, "sampleIndex": 5, "effects": []},
      {"id": "51111111-2222-3333-4444-555555555555", "strength": 0, "sampleIndex": 0, "effects": []}
    ]
  }
})";

// Parsed anew at each call, so a test can alter its object without affecting another.
QJsonObject projectObject()
{
    return QJsonDocument::fromJson(projectJson).object();
}

// Removes or replaces the value at a dotted path ("trackData.tracks[0].stem").
QJsonValue edited(const QJsonValue &value, QStringList path, const std::optional<QJsonValue> &replacement)
{
    // The path was passed by value, so taking its first step leaves the caller's list alone.
    // "trackData.tracks[1].stem" arrives as three steps, and each call handles one and passes on
    // the rest. Keys that contain a dot cannot be addressed.
    const QString head = path.takeFirst();
    const int bracket = head.indexOf('[');
    const QString key = bracket < 0 ? head : head.left(bracket);
    QJsonObject object = value.toObject();
    // A step without a bracket is a plain object key. On the last step the value is replaced, or
    // the key removed when no replacement is given.
    if (bracket < 0) {
        if (path.isEmpty()) {
            if (replacement)
                object.insert(key, *replacement);
            else
                object.remove(key);
        } else {
            // The recursion returns a changed copy of the child, which has to be put back or the
            // edit would be lost.
            object.insert(key, edited(object.value(key), path, replacement));
        }
        return object;
    }
    // For "tracks[1]" the bracket is at 6 and the size is 9, so this reads 9 - 6 - 2 = 1 character
    // from position 7, the "1". A step can hold just one index.
    const int index = head.mid(bracket + 1, head.size() - bracket - 2).toInt();
    QJsonArray array = object.value(key).toArray();
    // The index has to exist already. With no replacement the element becomes null instead of
    // being removed, so the elements after it keep their positions.
    array[index] = path.isEmpty() ? replacement.value_or(QJsonValue()) : edited(array.at(index), path, replacement);
    object.insert(key, array);
    return object;
}

} // namespace

class TestDomainJson : public QObject {
    Q_OBJECT

private slots:
    void projectDecodesEveryField()
    {
        // The explicit QByteArray selects the overload that parses text. Other tests pass a
        // Json::Reader over an object already parsed.
        const V3Project p = V3Project::fromJson(QByteArray(projectJson));
        QCOMPARE(p.id, QUuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        QCOMPARE(p.key, ScaleKey(ScaleKey::fSharpMinor));
        QCOMPARE(p.bpm, 124);
        QCOMPARE(p.trackData.tracks.size(), 2);
        const V3Track &chords = p.trackData.tracks.at(0);
        QCOMPARE(chords.stem, V3Stem::chords);
        // QCOMPARE allows doubles a relative difference of about 1e-12. This value is some 1.2e-8
        // below 0.7, so rounding it to 0.7 while decoding would fail.
        QCOMPARE(chords.volume, 0.699999988079071);
        QCOMPARE(chords.effects->at(0).name, QString("reverb"));
        const V3Sample &s = chords.samples.at(0);
        // A key name that is not recognised does not fail the decoding. Its text is kept, so it
        // can be written back unchanged.
        QCOMPARE(s.chordProgression->key, ScaleKey::unknown("Lydian"));
        QCOMPARE(s.chordProgression->progressionDegrees, std::nullopt);
        QCOMPARE(s.genres.value("city-pop"), QString("City Pop"));
        QCOMPARE(s.bpms, (QList<qint64>{110, 120}));
        const V3Track &drums = p.trackData.tracks.at(1);
        // The drum track has no "effects" key, which has to stay distinct from an empty list, as
        // the round trip depends on it.
        QCOMPARE(drums.effects, std::nullopt);
        QVERIFY(!drums.outroEnabled);
        QCOMPARE(drums.samples.at(0).outroPath, std::nullopt);
        // A fill is decoded as a full sample, with its own stem and its own optional list of
        // fills.
        QCOMPARE(drums.samples.at(0).fills->at(0).stemId, V3Stem::fillStart);
        QVERIFY(drums.samples.at(0).fills->at(0).fills.has_value());
        QVERIFY(drums.samples.at(0).fills->at(0).fills->isEmpty()); // present and empty, not absent
        QCOMPARE(p.composition->value("t-chords").at(0).strength, V3CompositionEntry::Strength::mute);
        QCOMPARE(p.composition->value("t-chords").at(1).effects.at(0).value, 1.0);
        QCOMPARE(p.composition->value("t-drums").at(0).sampleIndex, 5); // out of range is kept
        QCOMPARE(p.compositionForExtension, std::nullopt);
    }

    void projectRoundTripsExactly()
    {
        const QJsonObject source = projectObject();
        const V3Project p = V3Project::fromJson(Json::Reader(source));
        // Object equality ignores key order but not extra or lost keys. An absent optional
        // therefore must not be written as null, and a present empty list such as "fills": [] must
        // not be dropped.
        QCOMPARE(p.toJson(), source);
        const QByteArray bytes = Json::encode(p.toJson());
        QCOMPARE(V3Project::fromJson(bytes), p);

        // The embedded project has a composition but no extension composition. This copy reverses
        // that and maps "t-drums" to an empty block list, so the opposite choice of optionals is
        // covered too.
        V3Project withExtension = p;
        withExtension.compositionForExtension = V3Composition{{"t-drums", {}}};
        withExtension.composition.reset();
        QCOMPARE(V3Project::fromJson(Json::encode(withExtension.toJson())), withExtension);
    }

    void localIdsAreFreshWhenTheDataHasNone()
    {
        QJsonValue source = projectObject();
        // Each of these ids may be missing from the data. The id of an effect may not, as the
        // failure table below shows.
        for (const char *path : {"id", "trackData.id", "trackData.tracks[0].samples[0].chordProgression.id"})
            source = edited(source, QString(path).split('.'), std::nullopt);
        QJsonObject object = source.toObject();
        QJsonObject composition = object.value("composition").toObject();
        // The block, the list, the composition and the project are separate copies, so removing
        // the id takes effect only once each has been stored back in its parent.
        QJsonArray blocks = composition.value("t-drums").toArray();
        QJsonObject first = blocks.at(0).toObject();
        first.remove("id");
        blocks[0] = first;
        composition.insert("t-drums", blocks);
        object.insert("composition", composition);

        // Decoding the same object twice tells generated ids from fixed ones: a constant default
        // would be non-null but equal in both projects.
        const V3Project a = V3Project::fromJson(Json::Reader(object));
        const V3Project b = V3Project::fromJson(Json::Reader(object));
        QVERIFY(!a.id.isNull());
        QVERIFY(a.id != b.id);
        QVERIFY(a.trackData.id != b.trackData.id);
        QVERIFY(a.trackData.tracks[0].samples[0].chordProgression->id
                != b.trackData.tracks[0].samples[0].chordProgression->id);
        // Just block 0 lost its id. Block 1 still carries one and has to come out the same both
        // times.
        QVERIFY(a.composition->value("t-drums")[0].id != b.composition->value("t-drums")[0].id);
        // Ids the data does carry are kept, and the rest is equal.
        QCOMPARE(a.composition->value("t-drums")[1].id, b.composition->value("t-drums")[1].id);
        QCOMPARE(a.name, b.name);
        QCOMPARE(a.trackData.tracks[0].samples[0].chordProgression->progression,
                 b.trackData.tracks[0].samples[0].chordProgression->progression);
    }

    void idsAreWrittenInUpperCase()
    {
        V3TrackEffect effect = V3TrackEffect::make("wah", 0.5);
        // QUuid itself formats in lower case with braces, so the writer has to change the case and
        // drop the braces.
        effect.id = QUuid("{0e984725-c51c-4bf4-9960-e1c80e27aba0}");
        QCOMPARE(effect.toJson().value("id").toString(), QString("0E984725-C51C-4BF4-9960-E1C80E27ABA0"));
        QJsonObject lower = effect.toJson();
        lower.insert("id", "0e984725-c51c-4bf4-9960-e1c80e27aba0");
        // Reading accepts either case, and the effects are equal because the ids are compared as
        // UUIDs and not as text.
        QCOMPARE(V3TrackEffect::fromJson(Json::Reader(lower)), effect);
    }

    void decodeFailuresNameThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("replacement"); // undefined: remove the key
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reportedPath");
        using K = Json::DecodingError::Kind;
        // An undefined value marks removal, since null is itself a replacement that the table
        // needs, as in the "bpm null" row.
        const QJsonValue remove(QJsonValue::Undefined);
        QTest::newRow("name missing") << "name" << remove << int(K::missingKey) << "name";
        // Null in a required field counts as a missing key, not as a wrong type.
        QTest::newRow("bpm null") << "bpm" << QJsonValue() << int(K::missingKey) << "bpm";
        // A JSON number is not enough for an integer field: 120.5 is refused instead of being cut
        // to 120.
        QTest::newRow("bpm fractional") << "bpm" << QJsonValue(120.5) << int(K::wrongType) << "bpm";
        QTest::newRow("key number") << "key" << QJsonValue(3) << int(K::wrongType) << "key";
        QTest::newRow("tracks missing") << "trackData.tracks" << remove << int(K::missingKey) << "trackData.tracks";
        QTest::newRow("stem missing") << "trackData.tracks[1].stem" << remove << int(K::missingKey)
                                      << "trackData.tracks[1].stem";
        // Text is the right type here but matches no stem code, hence invalidValue. The number
        // given for the volume's opposite case, text in a number field, is wrongType.
        QTest::newRow("stem unknown") << "trackData.tracks[0].stem" << QJsonValue("xx") << int(K::invalidValue)
                                      << "trackData.tracks[0].stem";
        QTest::newRow("volume text") << "trackData.tracks[0].volume" << QJsonValue("1") << int(K::wrongType)
                                     << "trackData.tracks[0].volume";
        QTest::newRow("outroEnabled missing")
            << "trackData.tracks[0].outroEnabled" << remove << int(K::missingKey) << "trackData.tracks[0].outroEnabled";
        QTest::newRow("effect id missing") << "trackData.tracks[0].effects[0].id" << remove << int(K::missingKey)
                                           << "trackData.tracks[0].effects[0].id";
        QTest::newRow("effect id not a UUID") << "trackData.tracks[0].effects[0].id" << QJsonValue("fx-1")
                                              << int(K::invalidValue) << "trackData.tracks[0].effects[0].id";
        QTest::newRow("sample packId missing") << "trackData.tracks[0].samples[0].packId" << remove
                                               << int(K::missingKey) << "trackData.tracks[0].samples[0].packId";
        // Entries of a map are reported by their key, just as fields are, while list elements are
        // reported by index.
        QTest::newRow("genre name not text") << "trackData.tracks[0].samples[0].genres.house" << QJsonValue(1)
                                             << int(K::wrongType) << "trackData.tracks[0].samples[0].genres.house";
        QTest::newRow("progression missing")
            << "trackData.tracks[0].samples[0].chordProgression.progression" << remove << int(K::missingKey)
            << "trackData.tracks[0].samples[0].chordProgression.progression";
        QTest::newRow("fill stemId missing") << "trackData.tracks[1].samples[0].fills[0].stemId" << remove
                                             << int(K::missingKey) << "trackData.tracks[1].samples[0].fills[0].stemId";
        QTest::newRow("paths element") << "trackData.tracks[0].samples[0].paths[1]" << QJsonValue(7)
                                       << int(K::wrongType) << "trackData.tracks[0].samples[0].paths[1]";
        // An optional field may be absent, but when it is present with the wrong type the error is
        // reported and not treated as absence.
        QTest::newRow("composition not an object")
            << "composition" << QJsonValue(QJsonArray()) << int(K::wrongType) << "composition";
    }
    void decodeFailuresNameThePath()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, replacement);
        QFETCH(int, kind);
        QFETCH(QString, reportedPath);
        // Translates the table's marker into the empty optional that makes edited() remove the
        // key.
        const std::optional<QJsonValue> change =
            replacement.isUndefined() ? std::nullopt : std::optional<QJsonValue>(replacement);
        const QJsonObject broken = edited(projectObject(), path.split('.'), change).toObject();
        try {
            V3Project::fromJson(Json::Reader(broken));
            // Reached only when decoding returns normally, so a fault that goes unnoticed fails
            // the test instead of passing silently.
            QFAIL("decoding should fail");
        } catch (const Json::DecodingError &e) {
            QCOMPARE(e.path(), reportedPath);
            QCOMPARE(int(e.kind()), kind);
        }
    }

    void compositionFailuresNameTheBlock_data()
    {
        QTest::addColumn<QJsonValue>("block");
        QTest::addColumn<QString>("reportedPath");
        // None of these blocks has an id. That is no error, as a fresh one is made, so the field
        // named in the row is the first thing to fail. Strengths 3 and -2 are just outside the
        // accepted range.
        QTest::newRow("strength 3") << QJsonValue(
            QJsonObject{{"strength", 3}, {"sampleIndex", 0}, {"effects", QJsonArray()}})
                                    << "composition.t-chords[1].strength";
        QTest::newRow("strength -2") << QJsonValue(
            QJsonObject{{"strength", -2}, {"sampleIndex", 0}, {"effects", QJsonArray()}})
                                     << "composition.t-chords[1].strength";
        QTest::newRow("no sampleIndex") << QJsonValue(QJsonObject{{"strength", 0}, {"effects", QJsonArray()}})
                                        << "composition.t-chords[1].sampleIndex";
        QTest::newRow("no effects") << QJsonValue(QJsonObject{{"strength", 0}, {"sampleIndex", 0}})
                                    << "composition.t-chords[1].effects";
    }
    void compositionFailuresNameTheBlock()
    {
        QFETCH(QJsonValue, block);
        QFETCH(QString, reportedPath);
        QJsonObject object = projectObject();
        QJsonObject composition = object.value("composition").toObject();
        QJsonArray blocks = composition.value("t-chords").toArray();
        // Replaces the second block of the chords track, which is why each expected path contains
        // t-chords[1]. The valid block before it shows that the index is counted and not always 0.
        blocks[1] = block;
        composition.insert("t-chords", blocks);
        object.insert("composition", composition);
        try {
            V3Project::fromJson(Json::Reader(object));
            QFAIL("decoding should fail");
        } catch (const Json::DecodingError &e) {
            QCOMPARE(e.path(), reportedPath);
        }
    }

    void samplesFixtureDecodes()
    {
        // The expected values below belong to the contents of this fixture, so the two have to be
        // changed together.
        const V3SamplesResponse r = V3SamplesResponse::fromJson(readFixture("funk_sample_dr.json"));
        QCOMPARE(r.samples.size(), 2);
        QCOMPARE(r.samples[0].stemId, V3Stem::drums);
        QCOMPARE(r.samples[0].fills->size(), 1);
        QCOMPARE(r.samples[0].fills->at(0).stemId, V3Stem::fillStart);
        QCOMPARE(r.samples[0].chordProgression, std::nullopt);
        // The two samples differ in their optional fields: this one has an outro path but no list
        // of tempos.
        QCOMPARE(r.samples[1].outroPath, std::optional<QString>("samples/funk/dr/funk_groove_2_dr_104_outro.wav"));
        QCOMPARE(r.samples[1].bpms, std::nullopt);
        // Two samples at 20 a page fit on one page. The outer parentheses keep the commas of the
        // initializer from splitting the macro arguments.
        QCOMPARE(r.pagination, (V3Pagination{.total = 2, .page = 1, .limit = 20, .pages = 1}));
        QCOMPARE(r.facets.genreGroups, QStringList{"groove"});
        QCOMPARE(r.facets.instrumentGroups, QStringList{"drums"});
    }

    void samplesResponseRoundTrips()
    {
        const QByteArray bytes = readFixture("funk_sample_dr.json");
        const V3SamplesResponse r = V3SamplesResponse::fromJson(bytes);
        // Also shows that the types cover the whole fixture: a key they did not know would be lost
        // in decoding and missing from the output.
        QCOMPARE(r.toJson(), QJsonDocument::fromJson(bytes).object());
        QCOMPARE(V3SamplesResponse::fromJson(Json::encode(r.toJson())), r);
    }

    void samplesResponseFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reportedPath");
        // Each row removes a required key, from the top level down to a fill nested in a sample,
        // and expects exactly the removed path to be reported.
        QTest::newRow("facets") << "facets"
                                << "facets";
        QTest::newRow("genreGroups") << "facets.genreGroups"
                                     << "facets.genreGroups";
        QTest::newRow("pagination pages") << "pagination.pages"
                                          << "pagination.pages";
        QTest::newRow("sample bpmRange") << "samples[1].bpmRange"
                                         << "samples[1].bpmRange";
        QTest::newRow("fill name") << "samples[0].fills[0].name"
                                   << "samples[0].fills[0].name";
    }
    void samplesResponseFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, reportedPath);
        const QJsonValue source = QJsonDocument::fromJson(readFixture("funk_sample_dr.json")).object();
        const QJsonObject broken = edited(source, path.split('.'), std::nullopt).toObject();
        try {
            V3SamplesResponse::fromJson(Json::Reader(broken));
            QFAIL("decoding should fail");
        } catch (const Json::DecodingError &e) {
            QCOMPARE(e.path(), reportedPath);
            // The kind is the same for each row, so it is not a column here. The path alone would
            // not tell a missing key from a bad value.
            QCOMPARE(e.kind(), Json::DecodingError::Kind::missingKey);
        }
    }

    void malformedDocumentFails()
    {
        // Text that breaks off in the middle and valid JSON of the wrong shape, an array where an
        // object is needed, both have to raise the same error type, so callers need one handler.
        QVERIFY_THROWS_EXCEPTION(Json::DecodingError, V3SamplesResponse::fromJson(QByteArray("{\"samples\": [")));
        QVERIFY_THROWS_EXCEPTION(Json::DecodingError, V3Project::fromJson(QByteArray("[]")));
    }
};

// Creates a core application without a GUI, which is enough for decoding and file access.
QTEST_GUILESS_MAIN(TestDomainJson)
#include "tst_DomainJson.moc"
