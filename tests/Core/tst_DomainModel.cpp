/*
 * Checks the project model and its neighbours by building small values in memory and comparing
 * what the model functions return. Small helpers build a fixed project, and the tests copy it,
 * change one thing and look at the outcome. Many expectations rest on the track ids, sample ids
 * and track positions of that project, so a change to it reaches several tests. Equality is tested
 * early because later checks compare whole values with it. The one piece of global state used here
 * is the localization resolver, which is cleared after each test.
 */
#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3ProjectRequests.h"
#include "Core/API/Entity/V3StemSearch.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/API/Entity/V3UserResponse.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Entity/ArtistEffectStyle.h"
#include "Core/Entity/MasterEffect.h"
#include "Core/Entity/VocalPlayerResource.h"
#include "Core/Environment/Localized.h"

#include <QtTest>

#include <functional>
#include <unordered_set>

using Strength = V3CompositionEntry::Strength;
using Keys = V3DownloadChargeKeySet;

namespace {

V3Sample sample(const QString &id, V3Stem stem = V3Stem::melody)
{
    V3Sample s;
    s.id = id;
    s.stemId = stem;
    s.paths = {id + "_low.wav", id + "_high.wav"};
    return s;
}

V3Track track(const QString &id, V3Stem stem, QList<V3Sample> samples)
{
    return V3Track{
        .id = id, .stem = stem, .stemName = displayName(stem), .samples = std::move(samples), .volume = 0.75};
}

// Each call makes a block with a fresh id, so two blocks built from the same arguments are not
// equal. Copy a block when an equal one is needed.
V3CompositionEntry block(Strength strength, qint64 index)
{
    return V3CompositionEntry{.strength = strength, .sampleIndex = index};
}

// Melody with two samples, bass with one, drums with none, one fill track.
V3Project project()
{
    V3Project p;
    p.name = "Song";
    p.key = ScaleKey::aMinor;
    p.bpm = 120;
    // Tests reach these tracks by position as well as by id: 0 is the melody and 3 the fill. Add
    // new tracks at the end, and expect the counts and key sets below to change.
    p.trackData.tracks = {
        track("m", V3Stem::melody, {sample("m1"), sample("m2")}),
        track("b", V3Stem::bass, {sample("b1", V3Stem::bass)}),
        track("d", V3Stem::drums, {}),
        track("f", V3Stem::fillStart, {sample("f1", V3Stem::fillStart)}),
    };
    return p;
}

// Builds the expected set from pairs of track id and sample id, in that order. Order within a pair
// matters; order between pairs does not.
Keys keys(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    Keys out;
    for (const auto &[t, s] : pairs)
        out.insert({t, s});
    return out;
}

} // namespace

// The data tables below keep these types in columns, and QTest stores column values through the
// meta-type system.
Q_DECLARE_METATYPE(V3Project)
Q_DECLARE_METATYPE(std::function<void(V3Project &)>)

class TestDomainModel : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after every test function and every data row, even a failed one, so a
    // language chosen by one row cannot leak into the next.
    void cleanup() { Localization::setResolver({}); }

    void projectEqualityCoversEveryField_data()
    {
        // Each row holds a function that changes one part of the project. A new field is not
        // noticed by itself; it needs its own row here.
        QTest::addColumn<std::function<void(V3Project &)>>("change");
        using C = std::function<void(V3Project &)>;
        QTest::newRow("id") << C([](V3Project &p) { p.id = QUuid::createUuid(); });
        QTest::newRow("name") << C([](V3Project &p) { p.name += "!"; });
        // The unknown key has the same text as the project's A minor, so comparing names alone
        // would miss this change.
        QTest::newRow("key") << C([](V3Project &p) { p.key = ScaleKey::unknown("Am"); });
        QTest::newRow("bpm") << C([](V3Project &p) { p.bpm = 121; });
        QTest::newRow("trackData id") << C([](V3Project &p) { p.trackData.id = QUuid::createUuid(); });
        QTest::newRow("track order") << C([](V3Project &p) { p.trackData.tracks.swapItemsAt(0, 1); });
        // The change is only 0.0000001, so volumes have to be compared without a tolerance that
        // would swallow it.
        QTest::newRow("track volume") << C([](V3Project &p) { p.trackData.tracks[0].volume = 0.7500001; });
        // This counts as a change only because outroEnabled starts out true.
        QTest::newRow("track outro") << C([](V3Project &p) { p.trackData.tracks[0].outroEnabled = false; });
        // An absent effect list and an empty one are different states, and equality has to keep
        // them apart.
        QTest::newRow("no effects vs empty")
            << C([](V3Project &p) { p.trackData.tracks[0].effects = QList<V3TrackEffect>{}; });
        // Changes the second sample, so a comparison that stops after the first would fail.
        QTest::newRow("sample genre") << C([](V3Project &p) { p.trackData.tracks[0].samples[1].genres["x"] = "X"; });
        QTest::newRow("nested fill") << C([](V3Project &p) {
            // The difference sits two levels down, in a fill of a sample, so equality has to
            // descend into nested samples.
            p.trackData.tracks[0].samples[0].fills = QList<V3Sample>{sample("f9", V3Stem::fillEnd)};
        });
        QTest::newRow("chord key") << C([](V3Project &p) {
            p.trackData.tracks[0].samples[0].chordProgression = V3ChordProgression{.key = ScaleKey::cMajor};
        });
        // The project starts without a composition. An empty one is a different value, and the
        // charge keys below also treat the two cases differently.
        QTest::newRow("empty composition") << C([](V3Project &p) { p.composition = V3Composition{}; });
        QTest::newRow("extension") << C([](V3Project &p) { p.compositionForExtension = V3Composition{}; });
    }
    void projectEqualityCoversEveryField()
    {
        QFETCH(std::function<void(V3Project &)>, change);
        const V3Project original = project();
        V3Project copy = original;
        QCOMPARE(copy, original); // a copy keeps every id
        change(copy);
        QVERIFY(copy != original);
    }

    void blockAndEffectEquality()
    {
        const V3CompositionEntry a = block(Strength::high, 1);
        // The copy keeps the id of the first block, so the appended effect is the only difference.
        // A second call to block() would differ before anything was appended.
        V3CompositionEntry b = a;
        QCOMPARE(b, a);
        b.effects.append(V3CompositionEffect::make("delay", 0.5));
        QVERIFY(b != a);
        // A new value gets a fresh id, so two made alike differ.
        QVERIFY(V3CompositionEffect::make("delay", 0.5) != V3CompositionEffect::make("delay", 0.5));
        QVERIFY(block(Strength::high, 1) != block(Strength::high, 1));
        const V3TrackEffect e = V3TrackEffect::make("wah", 0.25);
        QCOMPARE(e.name, QString("wah"));
        QCOMPARE(e.value, 0.25);
        QVERIFY(!e.id.isNull());
    }

    void persistedProjectEquality()
    {
        // The quotation marks are part of the etag text, as in the HTTP header.
        const V3PersistedProjectResponse a{.project = project(), .remoteId = "r1", .etag = QString("\"v1\"")};
        V3PersistedProjectResponse b = a;
        QCOMPARE(b, a);
        // Second 0 is a real date, so it must not be taken for an absent one.
        b.createdAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        QVERIFY(b != a); // absent differs from present
        V3PersistedProjectResponse c = a;
        c.etag.reset();
        QVERIFY(c != a);
        V3PersistedProjectResponse d = a;
        d.project.name = "Other";
        QVERIFY(d != a);
    }

    void valuesHoldingSamplesCompare()
    {
        const V3StemSearchQueryResponse a{.samples = {sample("s")}, .count = 1};
        V3StemSearchQueryResponse b = a;
        QCOMPARE(b, a);
        // The count stays at 1, so only a comparison of the samples themselves can see this.
        b.samples[0].packName = "P";
        QVERIFY(b != a);
        QCOMPARE(V3ProjectResponse{project()}.project.name, QString("Song"));
    }

    void analyticsTrackCountSkipsFills()
    {
        // Melody, bass and drums make 3. The drums count even though they have no samples, unlike
        // in trackKeys, which needs a sample to form a key.
        QCOMPARE(project().analyticsTrackCount(), 3);
        QCOMPARE(V3Project().analyticsTrackCount(), 0);
    }

    void analyticsGenres_data()
    {
        QTest::addColumn<QStringList>("genreKeys");
        QTest::addColumn<QString>("expected"); // null: none
        // A null QString stands for no result, which the test turns into nullopt. An empty but
        // non-null string would expect an actual empty text.
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("one") << QStringList{"house"} << "house";
        // Keys go in unsorted and must come out in alphabetical order, joined by commas. The
        // display names are upper case, so using them instead of the keys would fail.
        QTest::newRow("sorted") << QStringList{"techno", "city-pop", "house"} << "city-pop,house,techno";
    }
    void analyticsGenres()
    {
        QFETCH(QStringList, genreKeys);
        QFETCH(QString, expected);
        V3Sample s = sample("s");
        for (const QString &k : genreKeys)
            s.genres.insert(k, k.toUpper());
        QCOMPARE(s.analyticsGenres(), expected.isNull() ? std::nullopt : std::optional(expected));
    }

    // Genres are handed down from a sample to its fills, but a sample that has its own stops the
    // descent.
    void recursivelyUpdatedFillsGenresOnlyWhereMissing()
    {
        const QMap<QString, QString> given{{"funk", "Funk"}};
        V3Sample own = sample("a");
        own.genres = {{"house", "House"}};
        // This fill has no genres and still gets none, because its parent is left alone as a
        // whole.
        own.fills = QList<V3Sample>{sample("f")};
        QCOMPARE(own.recursivelyUpdated(given), own); // has its own: unchanged, fills too

        V3Sample bare = sample("b");
        V3Sample fillWithGenres = sample("f2");
        fillWithGenres.genres = {{"disco", "Disco"}};
        // One fill lacks genres and one has them, so a single call shows both outcomes: "f1"
        // receives funk and "f2" keeps disco.
        bare.fills = QList<V3Sample>{sample("f1"), fillWithGenres};
        const V3Sample updated = bare.recursivelyUpdated(given);
        QCOMPARE(updated.genres, given);
        QCOMPARE(updated.fills->at(0).genres, given);
        QCOMPARE(updated.fills->at(1).genres, fillWithGenres.genres);
        // Starts from a copy of the input and applies just the two expected changes, so the
        // comparison catches any other field that was touched.
        V3Sample expected = bare;
        expected.genres = given;
        (*expected.fills)[0].genres = given;
        QCOMPARE(updated, expected); // nothing else changed

        // Absent fills stay absent and do not turn into an empty list.
        QCOMPARE(sample("c").recursivelyUpdated(given).fills, std::nullopt);
    }

    void chargeKeysHashByBothTexts()
    {
        const V3DownloadChargeKey a{"t", "s"};
        QCOMPARE(qHash(a), qHash(V3DownloadChargeKey{"t", "s"}));
        QVERIFY(a != (V3DownloadChargeKey{"s", "t"}));
        // The seeded hash has to combine track text and then sample text, as qHashMulti does.
        QCOMPARE(qHash(a, 7), qHashMulti(7, QString("t"), QString("s")));
        // Four entries with one repeat leave three: the swapped pair and the "s2" sample are keys
        // of their own.
        Keys set{a, {"t", "s"}, {"s", "t"}, {"t", "s2"}};
        QCOMPARE(set.size(), 3);
        // The standard container needs its own hash support for the key, separate from qHash.
        std::unordered_set<V3DownloadChargeKey> stdSet{a, {"t", "s"}, {"t2", "s"}};
        QCOMPARE(stdSet.size(), 2u);
    }

    void trackKeysAndCount()
    {
        const V3Project p = project();
        // Each track gives its first sample, so "m1" is used and "m2" is not. The drums have no
        // sample and the fill track is skipped, which leaves two.
        QCOMPARE(V3DownloadChargeKeys::trackKeys(p), keys({{"m", "m1"}, {"b", "b1"}}));
        QCOMPARE(VorlDownloadCredits::trackCount(p), 2);
        V3Project onlyFills = p;
        // Keeps only the fill track and the empty drums, so no key remains while the track count
        // stays at its minimum.
        onlyFills.trackData.tracks = {p.trackData.tracks[3], p.trackData.tracks[2]};
        QCOMPARE(V3DownloadChargeKeys::trackKeys(onlyFills), Keys{});
        QCOMPARE(VorlDownloadCredits::trackCount(onlyFills), 1); // never below 1
    }

    void compositionKeys_data()
    {
        QTest::addColumn<V3Project>("input");
        QTest::addColumn<Keys>("composition");        // compositionKeys
        QTest::addColumn<Keys>("compositionSamples"); // compositionSampleKeys
        QTest::addColumn<qint64>("usedSamples");

        // Without a composition, compositionKeys is empty, but compositionSampleKeys falls back to
        // the first sample of each track, fills included. The used-sample count is 1 although
        // there are no composition keys.
        QTest::newRow("no composition") << project() << Keys{} << keys({{"m", "m1"}, {"b", "b1"}, {"f", "f1"}})
                                        << qint64(1);

        V3Project p = project();
        // The melody has samples 0 and 1: its two blocks at index 1 give "m2" once, the muted 0
        // does not add "m1", and 5 is past the end. In the bass, -1 is dropped and 0 gives "b1".
        // The audible fill block gives "f1".
        p.composition = V3Composition{
            {"m",
             {block(Strength::low, 1), block(Strength::high, 1), block(Strength::mute, 0),
              block(Strength::special, 5)}},
            {"b",
             {block(Strength::mute, 0), block(Strength::mute, 0), block(Strength::low, -1), block(Strength::high, 0)}},
            {"f",
             {block(Strength::low, 0), block(Strength::mute, 0), block(Strength::mute, 0), block(Strength::mute, 0)}},
            {"gone", {block(Strength::low, 0)}},
        };
        // Muted blocks and indexes outside the samples count for nothing; the
        // same sample twice counts once; a track that is not in the project is ignored.
        QTest::newRow("arranged") << p << keys({{"m", "m2"}, {"b", "b1"}})
                                  << keys({{"m", "m2"}, {"b", "b1"}, {"f", "f1"}}) << qint64(2);

        V3Project silent = project();
        // A composition that exists but is silent does not fall back to first samples, unlike an
        // absent one. Both sets are empty and the count still stays at 1.
        silent.composition = V3Composition{{"m", {block(Strength::mute, 0)}}};
        QTest::newRow("all muted") << silent << Keys{} << Keys{} << qint64(1);
    }
    void compositionKeys()
    {
        QFETCH(V3Project, input);
        QFETCH(Keys, composition);
        QFETCH(Keys, compositionSamples);
        QFETCH(qint64, usedSamples);
        QCOMPARE(V3DownloadChargeKeys::compositionKeys(input), composition);
        QCOMPARE(V3DownloadChargeKeys::compositionSampleKeys(input), compositionSamples);
        QCOMPARE(VorlDownloadCredits::usedSampleCount(input), usedSamples);
    }

    void instrumentTags()
    {
        const V3InstrumentTags empty = V3InstrumentTags::empty();
        QVERIFY(empty.isEmpty());
        QCOMPARE(empty, V3InstrumentTags{});
        // The three maps have different contents, so a stem that answered with the wrong map would
        // fail below.
        const V3InstrumentTags tags{.bs = {{"sub", "Sub"}}, .bc = {{"pad", "Pad"}}, .me = {{"lead", "Lead"}}};
        QVERIFY(!tags.isEmpty());
        // One filled map is enough to make the tags non-empty.
        const V3InstrumentTags onlyMelody{.me = {{"lead", "Lead"}}};
        QVERIFY(!onlyMelody.isEmpty());
        QCOMPARE(tags.tags(V3Stem::melody), tags.me);
        QCOMPARE(tags.tags(V3Stem::chords), tags.bc);
        QCOMPARE(tags.tags(V3Stem::bass), tags.bs);
        // Stems without a map of their own answer with an empty map.
        for (V3Stem other : {V3Stem::drums, V3Stem::fillStart, V3Stem::fillEnd})
            QVERIFY(tags.tags(other).isEmpty());
        QVERIFY(tags != (V3InstrumentTags{.bs = tags.bs, .bc = tags.bc}));
    }

    void formattedResetDate_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("expected");
        // Both rows format the same day, as month and day with no year and no leading zero.
        QTest::newRow("english") << false << "Mar 5";
        QTest::newRow("japanese") << true << "3月5日";
    }
    void formattedResetDate()
    {
        QFETCH(bool, japanese);
        QFETCH(QString, expected);
        // The resolver decides the language at the time of the call, so it has to be set before
        // anything is formatted.
        Localization::setResolver([japanese] { return japanese; });
        V3VorlDownloadUsageResponse usage{.downloadsUsed = 3};
        // With no reset date there is no text at all, not an empty one.
        QCOMPARE(usage.formattedResetDate(), std::nullopt);
        // Noon local time, so the day is the same in every zone the test may run in.
        usage.periodResetsAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0)).toUTC();
        QCOMPARE(usage.formattedResetDate(), std::optional(expected));
    }

    void usageEquality()
    {
        const V3VorlDownloadUsageResponse a{.downloadsUsed = 1, .downloadsRemaining = 9, .downloadsLimit = 10};
        V3VorlDownloadUsageResponse b = a;
        QCOMPARE(b, a);
        b.billingSource = "app_store";
        QVERIFY(b != a);
        // Goes back to the original first, so the missing limit is the only difference tested
        // next.
        b = a;
        b.downloadsLimit.reset();
        QVERIFY(b != a);
    }

    void userFromAccount()
    {
        // This id is 2^53 + 1, the first whole number a double cannot hold. If it passed through a
        // double on its way to text it would end in 2 instead of 3.
        const auto user = V3UserResponse::fromAccount(9007199254740993LL, "a@b.c", QString("free"), std::nullopt);
        QCOMPARE(user.id, std::optional<QString>("9007199254740993"));
        QCOMPARE(user.plan, std::optional<QString>("free"));
        QCOMPARE(user.webPlan, std::nullopt);
        // A missing id stays missing and does not become "0" or empty text.
        QCOMPARE(V3UserResponse::fromAccount(std::nullopt, "a@b.c", std::nullopt, std::nullopt).id, std::nullopt);
        QCOMPARE(V3UserResponse::fromAccount(-4, "x", std::nullopt, std::nullopt).id, std::optional<QString>("-4"));
    }

    void masterEffectDefault()
    {
        using F = Equalizer::PresetFrequency;
        const MasterEffect &m = MasterEffect::defaultEffect();
        QCOMPARE(m.highShelfFilter, (HighShelfFilter{"HighShelfFilter", 10000, 4}));
        QCOMPARE(m.equalizer.name, QString("EqualizerFilter"));
        const QMap<F, float> gains{{F::hz160, 1.01f}, {F::hz600, 1.01f},  {F::hz1200, 1.04f},
                                   {F::hz3000, 1.0f}, {F::hz7300, 1.33f}, {F::hz13000, 1.02f}};
        QCOMPARE(m.equalizer.configs, gains);
        constexpr auto bands = allCases<F>();
        // A map lists its keys in ascending order, so this proves that every band has a gain and
        // that the bands are declared in ascending order.
        QCOMPARE(m.equalizer.configs.keys(), QList<F>(bands.begin(), bands.end()));
        QCOMPARE(m.dynamicRangeCompressor, (DynamicRangeCompressor{"DynamicRangeCompressor", 2, -12, 0.2f, 0.6f}));
        QCOMPARE(m.peakLimiter, (PeakLimiter{"PeakLimiter", 0.01f, 0.01f, 6}));
        QCOMPARE(m.fader, (Fader{"Fader", 0.9f}));
    }

    void artistStylesInDeclaredOrder()
    {
        QStringList ids;
        for (const auto &style : ArtistEffectStyle::allCases())
            ids << style.id();
        QCOMPARE(ids, (QStringList{"grit", "orbit", "neon", "velvet", "prism", "haze"}));
        for (const auto &style : ArtistEffectStyle::allCases()) {
            // Going from id to style has to give back an equal value, including whatever key the
            // listed style carries.
            QCOMPARE(ArtistEffectStyle::fromId(style.id()), std::optional(style));
            // Prism and haze are the two styles without a key.
            const bool keyed =
                style.kind() != ArtistEffectStyle::Kind::prism && style.kind() != ArtistEffectStyle::Kind::haze;
            QCOMPARE(style.key().has_value(), keyed);
        }
        // Ids match by exact case, and an unmatched id gives nothing rather than a default style.
        QCOMPARE(ArtistEffectStyle::fromId("Grit"), std::nullopt);
        QCOMPARE(ArtistEffectStyle::fromId(""), std::nullopt);
    }

    void artistStyleKeysAndPresets()
    {
        // The key takes part in equality but not in the id. Code that keeps only the id therefore
        // loses the chosen key.
        const auto gritInA = ArtistEffectStyle::grit(ScaleKey::aMinor);
        QVERIFY(gritInA != ArtistEffectStyle::grit());
        QCOMPARE(gritInA.id(), ArtistEffectStyle::grit().id());
        // The carried key reaches the pitch correction; styles without one have none.
        QCOMPARE(gritInA.effect().autotune->key, ScaleKey(ScaleKey::aMinor));
        QCOMPARE(ArtistEffectStyle::prism().effect().autotune, std::nullopt);
        QCOMPARE(ArtistEffectStyle::haze().effect().autotune, std::nullopt);

        QSet<QString> distinct;
        for (const auto &style : ArtistEffectStyle::allCases()) {
            const ArtistEffect e = style.effect();
            QCOMPARE(e, style.effect()); // pure
            // One gain for each of the six equalizer bands, as in the default master effect.
            QCOMPARE(e.equalizer.configs.size(), 6);
            QVERIFY(e.highPassFilter.cutoffFrequency > 20 && e.highPassFilter.cutoffFrequency < 500);
            QVERIFY(e.highPassFilter.balance >= 0 && e.highPassFilter.balance <= 1);
            QVERIFY(e.reverb.dryWetMixBalance >= 0 && e.reverb.dryWetMixBalance <= 1);
            // A ratio below 1 would expand the signal instead of compressing it.
            QVERIFY(e.dynamicRangeCompressor.ratio >= 1);
            if (e.stereoDelay)
                QVERIFY(e.stereoDelay->delayTime > 0 && e.stereoDelay->delayTime <= 2); // the node holds 2 s
            // Threshold and cutoff together serve as a fingerprint. Two styles that share both
            // would fall together in the set and make the size check fail.
            distinct.insert(QString::number(e.dynamicRangeCompressor.threshold)
                            + QString::number(e.highPassFilter.cutoffFrequency));
        }
        QCOMPARE(distinct.size(), 6); // six different chains
        const VocalPlayerResource take{
            .fileURL = QUrl::fromLocalFile("/tmp/v.wav"), .selectedArtistEffect = gritInA, .volume = 0.5f};
        // Storing the style in a take keeps its key, so the effect built from it still has A minor
        // in its pitch correction.
        QCOMPARE(take.selectedArtistEffect->effect(), gritInA.effect());
    }
};

QTEST_GUILESS_MAIN(TestDomainModel)
#include "tst_DomainModel.moc"
