/*
 * Pins down ScaleKey as a value: the order and spelling of its named keys, lookup by exact text,
 * equality and the JSON form. Text that matches no named key is kept as an unknown key and comes
 * back unchanged, and most of the checks build on that rule. The tests share no state, so each can
 * run alone.
 */
#include "Core/Entity/ScaleKey.h"
#include "Core/Json/StrictJson.h"

#include <QtTest>

class TestDomainKeys : public QObject {
    Q_OBJECT

private slots:
    void namedKeysInDeclaredOrder()
    {
        // Plain character-code order, with '#' before 'b' before 'm', and four names for each
        // letter. Order and contents are both compared, so a new key has to be added here in its
        // place.
        const QStringList expected{"A",   "A#m", "Ab",  "Am",  "B",  "Bb",  "Bbm", "Bm", "C",   "C#",
                                   "C#m", "Cm",  "D",   "D#m", "Db", "Dm",  "E",   "Eb", "Ebm", "Em",
                                   "F",   "F#",  "F#m", "Fm",  "G",  "G#m", "Gb",  "Gm"};
        QStringList names;
        for (ScaleKey::Named n : ScaleKey::allNamed())
            names << ScaleKey(n).name();
        QCOMPARE(names, expected);
        // The list above would still match if two enumerators had swapped names, so a few are tied
        // to their text directly.
        QCOMPARE(ScaleKey(ScaleKey::cMajor).name(), QString("C"));
        QCOMPARE(ScaleKey(ScaleKey::aSharpMinor).name(), QString("A#m"));
        QCOMPARE(ScaleKey(ScaleKey::gFlatMajor).name(), QString("Gb"));
        QCOMPARE(ScaleKey(ScaleKey::eFlatMinor).name(), QString("Ebm"));
    }

    void fromName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("expected"); // the named case, when named

        QTest::newRow("C") << "C" << true << int(ScaleKey::cMajor);
        QTest::newRow("A#m") << "A#m" << true << int(ScaleKey::aSharpMinor);
        QTest::newRow("Bbm") << "Bbm" << true << int(ScaleKey::bFlatMinor);
        QTest::newRow("Db") << "Db" << true << int(ScaleKey::dFlatMajor);
        QTest::newRow("C#") << "C#" << true << int(ScaleKey::cSharpMajor);
        QTest::newRow("Gm") << "Gm" << true << int(ScaleKey::gMinor);
        // Only exact names are named keys.
        QTest::newRow("A# major is not named") << "A#" << false << 0;
        // "D#m" is a named key but "D#" is not, so a lookup that ignores the minor suffix would
        // fail here.
        QTest::newRow("D# major is not named") << "D#" << false << 0;
        QTest::newRow("Dbm is not named") << "Dbm" << false << 0;
        QTest::newRow("lower case") << "c" << false << 0;
        QTest::newRow("spaced") << " C" << false << 0;
        QTest::newRow("long form") << "C Major" << false << 0;
        // Empty text gives an unknown key with an empty name, not the default key.
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("japanese") << "ハ長調" << false << 0;
    }
    void fromName()
    {
        QFETCH(QString, text);
        QFETCH(bool, named);
        QFETCH(int, expected);
        const ScaleKey key = ScaleKey::fromName(text);
        QCOMPARE(key.isUnknown(), !named);
        QCOMPARE(key.name(), text); // the name always comes back unchanged
        if (named)
            QCOMPARE(key.named(), std::optional(static_cast<ScaleKey::Named>(expected)));
        else
            QCOMPARE(key, ScaleKey::unknown(text));
    }

    void equalityIsByValue()
    {
        QCOMPARE(ScaleKey::fromName("Am"), ScaleKey(ScaleKey::aMinor));
        QVERIFY(ScaleKey::fromName("Am") != ScaleKey(ScaleKey::aMajor));
        QCOMPARE(ScaleKey::unknown("X"), ScaleKey::unknown("X"));
        QVERIFY(ScaleKey::unknown("X") != ScaleKey::unknown("Y"));
        // An unknown key is never a named one, even carrying a named key's text.
        QVERIFY(ScaleKey::unknown("C") != ScaleKey(ScaleKey::cMajor));
        // A default-constructed key is C major, not an unknown key.
        QCOMPARE(ScaleKey(), ScaleKey(ScaleKey::cMajor));
    }

    void jsonIsTheName()
    {
        const QJsonObject object{{"a", "F#m"}, {"b", "Lydian"}, {"c", 3}};
        // "project" is the root of the path that decoding errors report, so a fault in "c" reads
        // "project.c".
        const Json::Reader r(object, "project");
        QCOMPARE(ScaleKey::fromJson(r.required("a")), ScaleKey(ScaleKey::fSharpMinor));
        // An unfamiliar name decodes without an error, and toJson writes the same text back. Only
        // a value of the wrong type throws.
        QCOMPARE(ScaleKey::fromJson(r.required("b")), ScaleKey::unknown("Lydian"));
        QCOMPARE(ScaleKey::unknown("Lydian").toJson(), QString("Lydian"));
        try {
            ScaleKey::fromJson(r.required("c"));
            // Reached only when fromJson did not throw.
            QFAIL("a number is not a key");
        } catch (const Json::DecodingError &e) {
            QCOMPARE(e.path(), QString("project.c"));
            QCOMPARE(e.kind(), Json::DecodingError::Kind::wrongType);
        }
    }
};

QTEST_GUILESS_MAIN(TestDomainKeys)
#include "tst_DomainKeys.moc"
