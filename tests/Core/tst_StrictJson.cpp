/*
 * Checks the strict JSON reader and the token response built on it: which input decodes, what kind
 * and path an error carries, and that encoding gives back what was read. Text goes through
 * Reader::parse, then through typed getters that throw DecodingError on a mismatch. A function
 * ending in _data fills a table, and Qt Test runs the test of the same name once for each row,
 * with QFETCH reading the columns by name.
 */
#include "Core/API/Entity/V3TokenResponse.h"
#include "Core/Json/StrictJson.h"

#include <QtTest>

class TestStrictJson : public QObject {
    Q_OBJECT

private slots:
    void tokenRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("full") << QByteArray(R"({"accessToken":"a","tokenType":"Bearer","expiresIn":7200,)"
                                            R"("refreshToken":"r","scope":"write","createdAt":1760000000})");
        // An empty object is a valid token, since its fields are optional, and must be written
        // back as an empty object.
        QTest::newRow("empty") << QByteArray("{}");
        // A createdAt of 0 is a value, not an absence, so it has to survive the round trip.
        QTest::newRow("some") << QByteArray(R"({"accessToken":"a","createdAt":0})");
    }
    void tokenRoundTrip()
    {
        QFETCH(QByteArray, json);
        const auto original = V3TokenResponse::fromJson(Json::Reader::parse(json).object());
        const auto bytes = Json::encode(original.toJson());
        const auto again = V3TokenResponse::fromJson(Json::Reader::parse(bytes).object());
        QCOMPARE(again, original);
        // Same keys and values as what was read: nothing added, nothing dropped.
        QCOMPARE(QJsonDocument::fromJson(bytes), QJsonDocument::fromJson(json));
    }

    void absentOptionalsAreNotWrittenAsNull()
    {
        const V3TokenResponse t{.accessToken = QStringLiteral("x")};
        const QJsonObject o = t.toJson();
        QCOMPARE(o.keys(), QStringList{"accessToken"});
    }

    void decodingErrorsNameThePath_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        using K = Json::DecodingError::Kind;
        QTest::newRow("missing") << QByteArray(R"({"b":{}})") << int(K::missingKey) << "b.name";
        // An explicit null for a required key is reported just like an absent key.
        QTest::newRow("null") << QByteArray(R"({"b":{"name":null}})") << int(K::missingKey) << "b.name";
        QTest::newRow("wrong type") << QByteArray(R"({"b":{"name":3}})") << int(K::wrongType) << "b.name";
        QTest::newRow("fraction as integer")
            << QByteArray(R"({"b":{"name":"n","count":1.5}})") << int(K::wrongType) << "b.count";
        // Indexes in the path are zero-based, so tags[1] is the number 2 after "x".
        QTest::newRow("array element") << QByteArray(R"({"b":{"name":"n","tags":["x",2]}})") << int(K::wrongType)
                                       << "b.tags[1]";
        // Parsing itself fails here, before a key is read, so the path is empty.
        QTest::newRow("malformed") << QByteArray(R"({"b":)") << int(K::malformed) << "";
    }
    void decodingErrorsNameThePath()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, path);
        try {
            const auto root = Json::Reader::parse(json);
            const auto b = root.object("b");
            // The getters run in this order and the first mismatch throws, so rows aimed at count
            // or tags need a valid name. An absent optional key passes, but one of the wrong type
            // still throws.
            b.string("name");
            b.optInteger("count");
            b.optStringList("tags");
            QFAIL("decoding succeeded");
        } catch (const Json::DecodingError &e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.path(), path);
        }
    }

    void integersAreExact()
    {
        // The first number is 2^53 + 1, which a double cannot hold: a detour through one would
        // give 9007199254740992. The value 3.0 is accepted because it has no fractional part,
        // whereas 1e300 is whole but exceeds 64 bits and must throw.
        const auto r = Json::Reader::parse(R"({"big":9007199254740993,"neg":-9223372036854775807,"whole":3.0})");
        QCOMPARE(r.integer("big"), Q_INT64_C(9007199254740993));
        QCOMPARE(r.integer("neg"), Q_INT64_C(-9223372036854775807));
        QCOMPARE(r.integer("whole"), Q_INT64_C(3));
        QVERIFY_THROWS_EXCEPTION(Json::DecodingError, Json::Reader::parse(R"({"x":1e300})").integer("x"));
    }

    void tokenWithWrongTypeFails()
    {
        // Digits in quotes are not converted to a number, even for an optional field.
        QVERIFY_THROWS_EXCEPTION(Json::DecodingError,
                                 V3TokenResponse::fromJson(Json::Reader::parse(R"({"expiresIn":"7200"})").object()));
    }

    void unknownKeysRejectedWhenAsked()
    {
        const auto r = Json::Reader::parse(R"({"a":1,"z":2})");
        r.rejectUnknownKeys({"a", "z"});
        QVERIFY_THROWS_EXCEPTION(Json::DecodingError, r.rejectUnknownKeys({"a"}));
    }

    void expiry_data()
    {
        QTest::addColumn<std::optional<qint64>>("createdAt");
        QTest::addColumn<std::optional<qint64>>("expiresIn");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("expired");
        QTest::newRow("inside lifetime") << std::optional<qint64>(1000) << std::optional<qint64>(100) << qint64(1050)
                                         << false;
        // The lifetime ends at 1000 + 100 = 1100 and that second still counts as valid; 1101 is
        // the first expired one.
        QTest::newRow("at the edge") << std::optional<qint64>(1000) << std::optional<qint64>(100) << qint64(1100)
                                     << false;
        QTest::newRow("past") << std::optional<qint64>(1000) << std::optional<qint64>(100) << qint64(1101) << true;
        // Without a creation time no end can be worked out, so the token counts as not expired
        // however late it is.
        QTest::newRow("no creation time")
            << std::optional<qint64>() << std::optional<qint64>(100) << qint64(99999) << false;
    }
    void expiry()
    {
        QFETCH(std::optional<qint64>, createdAt);
        QFETCH(std::optional<qint64>, expiresIn);
        QFETCH(qint64, now);
        QFETCH(bool, expired);
        V3TokenResponse t;
        t.createdAt = createdAt;
        t.expiresIn = expiresIn;
        QCOMPARE(t.isExpired(now), expired);
    }
};

QTEST_GUILESS_MAIN(TestStrictJson)
#include "tst_StrictJson.moc"
