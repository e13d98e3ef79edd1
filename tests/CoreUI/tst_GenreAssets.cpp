/*
 * Pins down how free-form genre names are turned into keys, display names, card pictures and a
 * sort order. GenreAssets::canonicalKey() maps an input to a key or to nothing, while
 * GenreDisplayMapper::displayName() gives a name to show for any of the tested inputs, known or
 * not. The last test guards the name tables themselves, because a lookup by name is only clear if
 * a name stands under one key.
 */
#include "FeatureSupport/Assets/GenreAssets.h"

#include <QTest>

#include <algorithm>

class tst_GenreAssets : public QObject {
    Q_OBJECT
private slots:
    void canonicalKey_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("key"); // empty: no key
        QTest::newRow("trimmed") << " pop "
                                 << "pop";
        // The part after the underscore is taken as the key, so "genre_pop" gives "pop".
        QTest::newRow("last piece") << "genre_pop"
                                    << "pop";
        QTest::newRow("key itself") << "hip-hop"
                                    << "hip-hop";
        QTest::newRow("alias") << "Hip Hop"
                               << "hip-hop";
        QTest::newRow("display name") << "R&B"
                                      << "r-b";
        QTest::newRow("display name with ampersand") << "Drum & Bass"
                                                     << "drum-bass";
        QTest::newRow("lofi alias") << "Lofi Hip-hop"
                                    << "lo-fi";
        // Several service names share a key that does not resemble them: this one gives
        // "drum-bass", and "Christmas" gives "pop".
        QTest::newRow("garage") << "UKGarage"
                                << "drum-bass";
        QTest::newRow("christmas") << "Christmas"
                                   << "pop";
        // Outer spaces are ignored for a key but not for an alias: " pop " is found, while "
        // Christmas" is not, although "Christmas" is.
        QTest::newRow("untrimmed alias") << " Christmas"
                                         << "";
        QTest::newRow("unknown") << "Salsa"
                                 << "";
        QTest::newRow("only in display groups") << "Hip-hop"
                                                << "hip-hop";
    }
    void canonicalKey()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        // A missing key is compared as an empty string, so the table can hold plain strings.
        QCOMPARE(GenreAssets::canonicalKey(input).value_or(QString()), key);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("name");
        QTest::newRow("afrobeats") << "Afrobeats"
                                   << "Afro";
        QTest::newRow("case-insensitive") << "Hip-Hop"
                                          << "Hip-Hop";
        // A name that belongs to no display group comes back unchanged, as "Salsa" does below.
        QTest::newRow("not in groups") << "Lo-fi"
                                       << "Lo-fi";
        QTest::newRow("techno itself") << "Techno"
                                       << "Techno";
        QTest::newRow("techno and trance") << "Techno&Trance"
                                           << "Techno";
        QTest::newRow("unknown") << "Salsa"
                                 << "Salsa";
    }
    void displayName()
    {
        QFETCH(QString, input);
        QFETCH(QString, name);
        QCOMPARE(GenreDisplayMapper::displayName(input), name);
    }

    void sortsKnownKeysFirstThenByName()
    {
        QList<std::pair<QString, QString>> pairs = {
            {"house", "House"}, {"zouk", "Zouk"}, {"hip-hop", "Hip-Hop"}, {"bolero", "Bolero"}};
        // Known keys follow the genre order and the others follow by name, so "House" precedes
        // "Bolero" despite the alphabet.
        std::sort(pairs.begin(), pairs.end(), GenreAssets::isOrderedBefore);
        QStringList keys;
        for (const auto &p : pairs)
            keys.append(p.first);
        QCOMPARE(keys, (QStringList{"hip-hop", "house", "bolero", "zouk"}));
        // std::sort needs a strict ordering: for equal names neither pair may come before the
        // other, or the sort is undefined.
        QVERIFY(!GenreAssets::isOrderedBefore({"x", "Same"}, {"y", "Same"}));
    }

    void cardsFollowTheirOwnNames()
    {
        QCOMPARE(GenreAssets::cardImages().size(), 16);
        // The picture name cannot be built from the key: "r-b" uses "rnb-card" and "citypop" uses
        // "city-pop-card".
        QCOMPARE(GenreAssets::cardImages().value("r-b").resource, QStringLiteral("Images/rnb-card"));
        QCOMPARE(GenreAssets::cardImages().value("citypop").resource, QStringLiteral("Images/city-pop-card"));
        QCOMPARE(GenreAssets::cardImages().value("drum-bass").resource, QStringLiteral("Images/drum-n-bass-card"));
        QVERIFY(!GenreAssets::cardImages().contains("salsa"));
        QCOMPARE(GenreAssets::genreOrder().first(), QStringLiteral("hip-hop"));
        QCOMPARE(GenreAssets::genreOrder().last(), QStringLiteral("house"));
    }

    void noNameStandsUnderTwoKeys()
    {
        for (const auto *table : {&GenreAssets::serviceGenreNames(), &GenreDisplayMapper::genreGroups()}) {
            // Begins empty for each table, so a name may occur in both tables but not twice within
            // one.
            QSet<QString> seen;
            for (const auto &[key, names] : *table)
                for (const QString &n : names) {
                    // Compared in lower case, so two spellings that differ only in case count as
                    // the same name. The message prints the repeated one.
                    QVERIFY2(!seen.contains(n.toLower()), qPrintable(n));
                    seen.insert(n.toLower());
                }
        }
    }
};

QTEST_GUILESS_MAIN(tst_GenreAssets)
#include "tst_GenreAssets.moc"
