/*
 * Pins the raw values, case order, hashing and display texts of the domain enums, since stored and
 * transmitted data depends on the exact codes. Most checks are table-driven: a data function fills
 * rows and the function of the same name compares them. Texts come in English or Japanese
 * according to a process-wide resolver, which the text tests set themselves and which is reset
 * after each test.
 */
#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3ProjectList.h"
#include "Core/API/Entity/V3Stem.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Entity/AudioEffectSettings.h"
#include "Core/Entity/EffectSelectionType.h"
#include "Core/Environment/Localized.h"

#include <QtTest>

#include <unordered_set>

using Strength = V3CompositionEntry::Strength;
using E = EffectSelectionType;

namespace {

// Raw values of every case in declared order, as texts.
template <typename Enum> QStringList rawValues()
{
    // QVariant turns string, integer and float raw values into text alike, so one table can hold
    // them all. For example, the float 7300 becomes "7300" and the integer -1 becomes "-1".
    QStringList out;
    for (Enum e : allCases<Enum>())
        out << QVariant(rawValue(e)).toString();
    return out;
}

// Each title is looked up at the moment of the call, so the result is in whatever language the
// resolver reports then.
QStringList titles(const QList<E> &effects)
{
    QStringList out;
    for (E e : effects)
        out << title(e);
    return out;
}

} // namespace

class TestDomainEnums : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test row, even when a comparison has failed and returned early, so a
    // language chosen by one test cannot leak into the next. It also drops resolvers that refer to
    // a test's locals.
    void cleanup() { Localization::setResolver({}); }

    void rawValuesInDeclaredOrder_data()
    {
        // Both lists are built while the table is filled, because the enum type is a template
        // argument that the shared test body could not pick at run time.
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("V3Stem") << rawValues<V3Stem>() << QStringList{"me", "bc", "bs", "dr", "ff", "fe"};
        // The codes are snake case while the C++ names are camel case, so renaming an enumerator
        // must not change its code.
        QTest::newRow("EffectSelectionType")
            << rawValues<E>() << QStringList{"high_cut", "low_cut", "bitcrusher", "distortion", "chorus",
                                             "phaser",   "delay",   "flanger",    "reverb",     "wah"};
        QTest::newRow("V3VorlDownloadKind")
            << rawValues<V3VorlDownloadKind>() << QStringList{"full_mix", "stems", "sample_stems", "single_track_wav"};
        QTest::newRow("ProjectSortField")
            << rawValues<ProjectSortField>() << QStringList{"created_at", "updated_at", "name"};
        QTest::newRow("ProjectSortOrder") << rawValues<ProjectSortOrder>() << QStringList{"asc", "desc"};
        // Starts at -1, so the raw value is not the position in the list: mute is at index 0 but
        // has raw value -1.
        QTest::newRow("Strength") << rawValues<Strength>() << QStringList{"-1", "0", "1", "2"};
        QTest::newRow("PresetFrequency") << rawValues<Equalizer::PresetFrequency>()
                                         << QStringList{"160", "600", "1200", "3000", "7300", "13000"};
    }
    void rawValuesInDeclaredOrder()
    {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
        QCOMPARE(actual, expected);
    }

    // Complements the raw value table: that one fixes the order of the codes, this one the order
    // of the enumerators. Together they tie each name to its code, such as V3Stem::bass, third in
    // both lists, to "bs". The parentheses around std::array keep its commas from splitting the
    // macro arguments.
    void declaredOrderOfCases()
    {
        QCOMPARE((allCases<V3Stem>()), (std::array{V3Stem::melody, V3Stem::chords, V3Stem::bass, V3Stem::drums,
                                                   V3Stem::fillStart, V3Stem::fillEnd}));
        QCOMPARE((allCases<Strength>()),
                 (std::array{Strength::mute, Strength::low, Strength::high, Strength::special}));
        QCOMPARE((allCases<E>()), (std::array{E::highCut, E::lowCut, E::bitcrusher, E::distortion, E::chorus, E::phaser,
                                              E::delay, E::flanger, E::reverb, E::wah}));
    }

    void textRawValuesMatchExactly_data()
    {
        // Neither case folding, trimming nor the C++ name may lead to a match: of the rows here
        // only "dr" is a stem.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isStem");
        QTest::newRow("stem code") << "dr" << true;
        QTest::newRow("stem upper case") << "DR" << false;
        QTest::newRow("stem name") << "drums" << false;
        QTest::newRow("stem padded") << "dr " << false;
        QTest::newRow("empty") << "" << false;
    }
    void textRawValuesMatchExactly()
    {
        QFETCH(QString, text);
        QFETCH(bool, isStem);
        QCOMPARE(fromRawValue<V3Stem>(text).has_value(), isStem);
        // From here on the checks do not use the row. They show for the other text enums that the
        // code is accepted and the C++ name, or a longer word such as "ascending", is not.
        QCOMPARE(fromRawValue<E>("highCut"), std::nullopt);
        QCOMPARE(fromRawValue<E>("high_cut"), std::optional(E::highCut));
        QCOMPARE(fromRawValue<V3VorlDownloadKind>("single_track_wav"),
                 std::optional(V3VorlDownloadKind::singleTrackWav));
        QCOMPARE(fromRawValue<V3VorlDownloadKind>("fullMix"), std::nullopt);
        QCOMPARE(fromRawValue<ProjectSortOrder>("ascending"), std::nullopt);
    }

    void strengthFromInteger_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("strength");
        QTest::addColumn<QString>("name");
        QTest::newRow("-1") << -1 << true << int(Strength::mute) << "mute";
        QTest::newRow("0") << 0 << true << int(Strength::low) << "low";
        QTest::newRow("1") << 1 << true << int(Strength::high) << "high";
        QTest::newRow("2") << 2 << true << int(Strength::special) << "special";
        // The two values just outside the range -1 to 2. Their strength and name columns are
        // placeholders that the test does not compare.
        QTest::newRow("-2") << -2 << false << 0 << "";
        QTest::newRow("3") << 3 << false << 0 << "";
    }
    void strengthFromInteger()
    {
        QFETCH(int, raw);
        QFETCH(bool, valid);
        QFETCH(int, strength);
        QFETCH(QString, name);
        const auto s = fromRawValue<Strength>(raw);
        QCOMPARE(s.has_value(), valid);
        // Dereferencing an empty optional is undefined, so the rest runs just for valid rows. The
        // comparison above has already returned if has_value() disagrees with the table.
        if (valid) {
            QCOMPARE(int(*s), strength);
            // Converting back has to give the number the row began with, so the mapping is checked
            // in both directions.
            QCOMPARE(rawValue(*s), raw);
            QCOMPARE(strengthName(*s), name);
        }
    }

    void presetFrequencyRawValuesAreHz()
    {
        // The raw type is float, hence the f suffixes. These whole numbers are exactly
        // representable, so looking one up does not depend on rounding.
        QCOMPARE(rawValue(Equalizer::PresetFrequency::hz7300), 7300.0f);
        QCOMPARE(fromRawValue<Equalizer::PresetFrequency>(13000.0f),
                 std::optional(Equalizer::PresetFrequency::hz13000));
        // A frequency between the presets is not snapped to the nearest one: 150 is close to 160
        // but still gives no case.
        QCOMPARE(fromRawValue<Equalizer::PresetFrequency>(150.0f), std::nullopt);
    }

    void enumsAreHashable()
    {
        // Covers the hash containers of both Qt and the standard library, which find their hash
        // functions in different ways. A repeated value has to collapse, so three entries with
        // delay twice leave two.
        QSet<E> effects{E::delay, E::delay, E::wah};
        QCOMPARE(effects.size(), 2);
        std::unordered_set<V3VorlDownloadKind> kinds{V3VorlDownloadKind::stems, V3VorlDownloadKind::stems};
        QCOMPARE(kinds.size(), 1u);
        QHash<V3Stem, int> perStem{{V3Stem::bass, 1}, {V3Stem::drums, 2}};
        QCOMPARE(perStem.value(V3Stem::drums), 2);
    }

    void effectsOfferedPerStem_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<QList<E>>("expected");
        // The declared order without bitcrusher and distortion, which leaves eight of the ten
        // effects. Melody, chords and both fills share it.
        const QList<E> tonal{E::highCut, E::lowCut, E::chorus, E::phaser, E::delay, E::flanger, E::reverb, E::wah};
        QTest::newRow("melody") << V3Stem::melody << tonal;
        QTest::newRow("chords") << V3Stem::chords << tonal;
        QTest::newRow("fillStart") << V3Stem::fillStart << tonal;
        QTest::newRow("fillEnd") << V3Stem::fillEnd << tonal;
        QTest::newRow("bass") << V3Stem::bass << QList<E>{E::highCut, E::lowCut, E::distortion};
        QTest::newRow("drums") << V3Stem::drums << QList<E>{E::highCut, E::lowCut, E::bitcrusher, E::distortion};
    }
    void effectsOfferedPerStem()
    {
        QFETCH(V3Stem, stem);
        QFETCH(QList<E>, expected);
        // QList equality includes the order, so an effect offered in another position fails as
        // much as a missing one.
        QCOMPARE(effectsFor(stem), expected);
    }

    void effectTexts_data()
    {
        QTest::addColumn<E>("effect");
        QTest::addColumn<QString>("titleEn");
        QTest::addColumn<QString>("titleJa");
        QTest::addColumn<QString>("labelEn");
        QTest::addColumn<QString>("labelJa");
        // Shared by the five effects whose parameter is the dry/wet mix. The two cut filters share
        // a frequency label, and the other three have labels of their own.
        const QString dryWetJa = "ドライ/ウェット";
        QTest::newRow("highCut") << E::highCut << "High Cut"
                                 << "ハイカット"
                                 << "Frequency"
                                 << "周波数";
        QTest::newRow("lowCut") << E::lowCut << "Low Cut"
                                << "ローカット"
                                << "Frequency"
                                << "周波数";
        QTest::newRow("bitcrusher") << E::bitcrusher << "Bitcrusher"
                                    << "ビットクラッシャー"
                                    << "Sample Rate"
                                    << "サンプルレート";
        QTest::newRow("distortion") << E::distortion << "Distortion"
                                    << "ディストーション"
                                    << "Pre-Gain"
                                    << "プリゲイン";
        QTest::newRow("chorus") << E::chorus << "Chorus"
                                << "コーラス"
                                << "Dry/Wet" << dryWetJa;
        QTest::newRow("phaser") << E::phaser << "Phaser"
                                << "フェイザー"
                                << "Dry/Wet" << dryWetJa;
        QTest::newRow("delay") << E::delay << "Delay"
                               << "ディレイ"
                               << "Dry/Wet" << dryWetJa;
        QTest::newRow("flanger") << E::flanger << "Flanger"
                                 << "フランジャー"
                                 << "Dry/Wet" << dryWetJa;
        QTest::newRow("reverb") << E::reverb << "Reverb"
                                << "リバーブ"
                                << "Dry/Wet" << dryWetJa;
        QTest::newRow("wah") << E::wah << "Wah"
                             << "ワウ"
                             << "Wah Amount"
                             << "ワウ量";
    }
    void effectTexts()
    {
        QFETCH(E, effect);
        QFETCH(QString, titleEn);
        QFETCH(QString, titleJa);
        QFETCH(QString, labelEn);
        QFETCH(QString, labelJa);
        // A resolver returning false selects English and one returning true Japanese. Replacing it
        // between the checks covers both languages in one row.
        Localization::setResolver([] { return false; });
        QCOMPARE(title(effect), titleEn);
        QCOMPARE(parameterLabel(effect), labelEn);
        Localization::setResolver([] { return true; });
        QCOMPARE(title(effect), titleJa);
        QCOMPARE(parameterLabel(effect), labelJa);
    }

    void descriptionsBeginWithTheTitle()
    {
        // Goes through 2 languages, 6 stems and 10 effects, 120 texts in all. That includes pairs
        // effectsFor does not offer, such as wah on bass, so description needs a text for those
        // too.
        for (bool japanese : {false, true}) {
            Localization::setResolver([japanese] { return japanese; });
            for (V3Stem stem : allCases<V3Stem>()) {
                for (E effect : allCases<E>()) {
                    const QString text = description(effect, stem);
                    QVERIFY2(text.startsWith(title(effect) + ": "), qPrintable(text));
                    // Guards against a title with nothing useful behind it. For "Wah", 3
                    // characters long, the text needs at least 14, which leaves 9 after the colon
                    // and space.
                    QVERIFY2(text.size() > title(effect).size() + 10, qPrintable(text));
                }
            }
        }
    }

    void descriptionsDependOnTheStemKind()
    {
        Localization::setResolver([] { return false; });
        // The one description compared word for word. The checks below compare texts with each
        // other, so their wording can change as long as the relations hold.
        QCOMPARE(description(E::lowCut, V3Stem::bass),
                 QString("Low Cut: Removes sub-bass to tighten the low end or make space for other instruments."));
        // Fills share the chords' texts; the other kinds have their own.
        QCOMPARE(description(E::reverb, V3Stem::fillStart), description(E::reverb, V3Stem::chords));
        QCOMPARE(description(E::reverb, V3Stem::fillEnd), description(E::reverb, V3Stem::chords));
        QVERIFY(description(E::reverb, V3Stem::melody) != description(E::reverb, V3Stem::chords));
        QVERIFY(description(E::highCut, V3Stem::bass) != description(E::highCut, V3Stem::drums));
        Localization::setResolver([] { return true; });
        // The Japanese texts also have to differ by stem, so falling back to one common text per
        // effect would fail here.
        QVERIFY(description(E::lowCut, V3Stem::bass).startsWith("ローカット: "));
        QVERIFY(description(E::lowCut, V3Stem::bass) != description(E::lowCut, V3Stem::drums));
    }

    void stemDisplayNames_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ja");
        QTest::newRow("melody") << V3Stem::melody << "Melody"
                                << "メロディ";
        QTest::newRow("chords") << V3Stem::chords << "Chords"
                                << "コード";
        QTest::newRow("bass") << V3Stem::bass << "Bass"
                              << "ベース";
        // The display name is singular although the enumerator is plural, so it cannot be derived
        // from the C++ name.
        QTest::newRow("drums") << V3Stem::drums << "Drum"
                               << "ドラム";
        QTest::newRow("fillStart") << V3Stem::fillStart << "Fill Start"
                                   << "フィルスタート";
        QTest::newRow("fillEnd") << V3Stem::fillEnd << "Fill End"
                                 << "フィルエンド";
    }
    void stemDisplayNames()
    {
        QFETCH(V3Stem, stem);
        QFETCH(QString, en);
        QFETCH(QString, ja);
        Localization::setResolver([] { return false; });
        QCOMPARE(displayName(stem), en);
        Localization::setResolver([] { return true; });
        QCOMPARE(displayName(stem), ja);
        // Independent of the language. Checking it in each row also covers the four stems that
        // have to answer false.
        QCOMPARE(isFill(stem), stem == V3Stem::fillStart || stem == V3Stem::fillEnd);
    }

    void titlesFollowTheLanguageAtEachCall()
    {
        bool japanese = false;
        // Captures the flag by reference, so changing the variable switches the language without
        // installing a new resolver. A title cached on first use would still be English in the
        // second comparison.
        Localization::setResolver([&] { return japanese; });
        QCOMPARE(titles(effectsFor(V3Stem::bass)), (QStringList{"High Cut", "Low Cut", "Distortion"}));
        japanese = true;
        QCOMPARE(titles(effectsFor(V3Stem::bass)), (QStringList{"ハイカット", "ローカット", "ディストーション"}));
    }
};

QTEST_GUILESS_MAIN(TestDomainEnums)
#include "tst_DomainEnums.moc"
