// The sample selection screen's own arithmetic and row bookkeeping: row heights, the
// unplayed veil, the header's chord line and the keyed track rows; the stem sheet's
// prompt search following the view model the screen is handed.
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"
#include "SampleSelectionFeature/Screen/SampleTrackListModel.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "CoreUI/AppStyle.h"
#include "CoreUI/Common/PromptSampleSearchController.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "tests/SampleSelectionFeature/SilentAudio.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {
// Builds a track with a single sample named after it, such as b-sample for b. Without a
// progression the sample carries no chords, and the default volume of 0.75 makes the track
// audible; the row test passes 0 for a muted one.
V3Track track(const QString &id, V3Stem stem, std::optional<std::pair<QString, ScaleKey>> progression = std::nullopt,
              double volume = 0.75)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.volume = volume;
    V3Sample sample;
    sample.id = id + QStringLiteral("-sample");
    sample.packName = QStringLiteral("Pack");
    if (progression) {
        V3ChordProgression p;
        p.progression = progression->first;
        p.key = progression->second;
        sample.chordProgression = p;
    }
    t.samples = {sample};
    return t;
}

// Reads the ids through the model's role, as a view would, so the order compared is the order of
// the rows.
QStringList ids(const SampleTrackListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), SampleTrackListModel::TrackIdRole).toString();
    return out;
}
using GenreNames = QMap<QString, QString>;

// The service's prompt search: one sample per word of the query; no suggested samples.
V3APIClient searchService()
{
    V3APIClient api = V3APIClient::unimplemented();
    api.searchStemsByQuery = [](V3StemSearchQueryRequest request) -> QCoro::Task<V3StemSearchQueryResponse> {
        V3StemSearchQueryResponse response;
        // The query "warm kick" gives two samples with the ids warm and kick. Empty parts are
        // skipped, so a blank query finds nothing.
        for (const QString &word : request.query.split(u' ', Qt::SkipEmptyParts)) {
            V3Sample sample;
            sample.id = word;
            // A request without a stem is answered as melody.
            sample.stemId = request.stem.value_or(V3Stem::melody);
            response.samples << sample;
        }
        response.count = response.samples.size();
        co_return response;
    };
    // An empty answer keeps suggested samples out of the lists, so what a test finds there came
    // from the search.
    api.getSamples = [](V3SamplesRequest, std::optional<qint64>,
                        std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> { co_return V3SamplesResponse{}; };
    return api;
}
// What a view model reads at construction, the service being the prompt search above.
Dependencies::Scope viewModelDependencies()
{
    // The test values go in first and the three clients are laid over them. Each test keeps the
    // returned scope in a local declared before its view model, so the view model is destroyed
    // before the scope.
    Dependencies::useTestValues();
    const UserDefaultsClient defaults = visitedSelectionDefaults();
    const AnalyticsClient analytics = ignoredAnalytics();
    return Dependencies::override([&](Dependencies &d) {
        d.set<UserDefaultsClient>(defaults);
        d.set<AnalyticsClient>(analytics);
        d.set<V3APIClient>(searchService());
    });
}
} // namespace

// The height, veil, chord line, label and state tests call static functions and need no view
// model. The genre image, prompt search and screen state tests build a real one over the fake
// service and wait for its loading to end.
class tst_SampleSelectionScreenModel : public QObject {
    Q_OBJECT
private slots:
    void rowHeights_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("addable");
        QTest::addColumn<double>("generic");
        QTest::addColumn<double>("regular");
        // The numbers follow one sum: 8 is taken off for each track and addable row, the generic
        // button gets 15 % of the rest held between 24 and 48, and the rows share what remains.
        // Here 600 - 6 * 8 = 552, 15 % is 82.8 and is held at 48, and (552 - 48) / 6 = 84.
        QTest::newRow("five tracks, one addable") << 600.0 << 5 << 1 << 48.0 << 84.0;
        // With eight tracks and nothing addable the button takes no height, so the eight rows
        // share 600 - 8 * 8 = 536, which is 67 each.
        QTest::newRow("eight tracks: no generic button") << 600.0 << 8 << 0 << 0.0 << (600.0 - 64) / 8;
        // No rows means no division: the regular height is 0, while the button keeps its place at
        // the upper bound.
        QTest::newRow("nothing to show") << 600.0 << 0 << 0 << 48.0 << 0.0;
        // 15 % of 100 is 15, below the lower bound.
        QTest::newRow("nothing, small: generic held at 24") << 100.0 << 0 << 0 << 24.0 << 0.0;
        // 100 - 48 leaves 52. The button would get 7.8 and each of the six rows (52 - 24) / 6,
        // about 4.7, so both are raised to 24 and together exceed the container.
        QTest::newRow("tiny container: both held at 24") << 100.0 << 5 << 1 << 24.0 << 24.0;
        // 300 - 3 * 8 = 276; 15 % of it is 41.4, inside the bounds, and each of the three rows
        // gets (276 - 41.4) / 3 = 78.2.
        QTest::newRow("generic between the bounds") << 300.0 << 2 << 1 << 0.15 * 276 << (276 - 0.15 * 276) / 3;
    }
    void rowHeights()
    {
        QFETCH(double, height);
        QFETCH(int, tracks);
        QFETCH(int, addable);
        QFETCH(double, generic);
        QFETCH(double, regular);
        QCOMPARE(SampleSelectionScreenModel::genericButtonHeight(height, tracks, addable), generic);
        QCOMPARE(SampleSelectionScreenModel::regularItemHeight(height, tracks, addable), regular);
    }

    void unplayedVeil_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("secPerBlock");
        QTest::addColumn<double>("width");
        // The expected widths are for a row 400 wide: the veil covers the share of the block that
        // is still to come.
        QTest::newRow("block start: all veiled") << 0.0 << 8.0 << 400.0;
        QTest::newRow("half way") << 4.0 << 8.0 << 200.0;
        // Progress beyond the block must not give a negative width.
        QTest::newRow("past the block: none") << 9.0 << 8.0 << 0.0;
        // The length is raised to 0.001 s, which avoids a division by zero: 0.0005 / 0.001 is half
        // way, so 200 of 400 stay veiled.
        QTest::newRow("zero block length counts as 1 ms") << 0.0005 << 0.0 << 200.0;
        // NaN compares false with everything, so an ordinary clamp may let it through to the
        // width; this row pins it to 0.
        QTest::newRow("undefined progress: none") << std::nan("") << 8.0 << 0.0;
    }
    void unplayedVeil()
    {
        QFETCH(double, progress);
        QFETCH(double, secPerBlock);
        QFETCH(double, width);
        // QCOMPARE allows doubles a tolerance relative to their size, which vanishes at zero: a
        // width of 0 has to be exact.
        QCOMPARE(SampleSelectionScreenModel::unplayedWidth(400, progress, secPerBlock), width);
    }

    void chordLine_data()
    {
        QTest::addColumn<QList<V3Track>>("tracks");
        QTest::addColumn<int>("projectKey");
        QTest::addColumn<QString>("line");
        // The progression is written in A minor, the key it is transposed from; the plus sign
        // separates two alternatives.
        const auto am = std::pair(QStringLiteral("Am+C"), ScaleKey(ScaleKey::aMinor));
        // A dash stands in when no track offers a progression.
        QTest::newRow("no tracks") << QList<V3Track>{} << int(ScaleKey::aMinor) << QStringLiteral("\u2014");
        QTest::newRow("same key: alternatives split")
            << QList<V3Track>{track("b", V3Stem::bass, am)} << int(ScaleKey::aMinor) << QStringLiteral("Am / C");
        // From A minor to B minor is two semitones, so Am becomes Bm and C becomes D.
        QTest::newRow("moved up two semitones")
            << QList<V3Track>{track("b", V3Stem::bass, am)} << int(ScaleKey::bMinor) << QStringLiteral("Bm / D");
        // From A to E is seven semitones up or five down; both directions end on the same chord
        // names, Em and G.
        QTest::newRow("seven up is five down")
            << QList<V3Track>{track("b", V3Stem::bass, am)} << int(ScaleKey::eMinor) << QStringLiteral("Em / G");
        // The first bass track speaks for its stem. As b1 has no progression the search goes on to
        // the chords track, and b2 is passed over although it has one.
        QTest::newRow("bass without one: chords decide, not a later bass")
            << QList<V3Track>{track("b1", V3Stem::bass),
                              track("c", V3Stem::chords, std::pair(QStringLiteral("F"), ScaleKey(ScaleKey::aMinor))),
                              track("b2", V3Stem::bass, am)}
            << int(ScaleKey::aMinor) << QStringLiteral("F");
        // The melody comes first in the list, yet the bass is asked first: the stem decides, not
        // the position.
        QTest::newRow("bass goes before melody in any order")
            << QList<V3Track>{track("m", V3Stem::melody, std::pair(QStringLiteral("G"), ScaleKey(ScaleKey::aMinor))),
                              track("b", V3Stem::bass, am)}
            << int(ScaleKey::aMinor) << QStringLiteral("Am / C");
        QTest::newRow("drums only") << QList<V3Track>{track("d", V3Stem::drums)} << int(ScaleKey::aMinor)
                                    << QStringLiteral("\u2014");
    }
    void chordLine()
    {
        QFETCH(QList<V3Track>, tracks);
        QFETCH(int, projectKey);
        QFETCH(QString, line);
        // The key travels through the table as the int of its enumerator and is turned back into a
        // ScaleKey here.
        QCOMPARE(SampleSelectionScreenModel::chordLine(tracks, ScaleKey(ScaleKey::Named(projectKey))), line);
    }

    // Rows are keyed by track id: a change keeps the rows that stay (and their
    // delegates), moving, inserting and removing only what changed.
    void trackRowsFollowByKey()
    {
        SampleTrackListModel model;
        // Watches the model's signals throughout the test and reports a breach of the item model
        // contract, such as an insertion that does not match the row count, as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTracks({track("a", V3Stem::drums), track("b", V3Stem::bass), track("c", V3Stem::chords)});
        QCOMPARE(ids(model), (QStringList{"a", "b", "c"}));

        // The spies are made after the first fill, so they count just the changes that follow.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        // b removed, d added after c, a muted.
        model.setTracks(
            {track("a", V3Stem::drums, std::nullopt, 0), track("c", V3Stem::chords), track("d", V3Stem::melody)});
        QCOMPARE(ids(model), (QStringList{"a", "c", "d"}));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removes.size(), 1);
        QCOMPARE(inserts.size(), 1);
        // The arguments of rowsInserted are the parent, the first and the last row. With b gone, d
        // lands behind a and c, at row 2.
        QCOMPARE(inserts.first().at(1).toInt(), 2);
        QCOMPARE(moves.size(), 0);
        // Muted is read from the volume: a now has 0, while c kept 0.75.
        QVERIFY(model.data(model.index(0), SampleTrackListModel::IsMutedRole).toBool());
        QVERIFY(!model.data(model.index(1), SampleTrackListModel::IsMutedRole).toBool());

        // A reorder moves rows, never rebuilds them.
        model.setTracks(
            {track("d", V3Stem::melody), track("a", V3Stem::drums, std::nullopt, 0), track("c", V3Stem::chords)});
        QCOMPARE(ids(model), (QStringList{"d", "a", "c"}));
        QCOMPARE(resets.size(), 0);
        // The spies were not cleared, so an unchanged count of 1 means that the reorder removed
        // and inserted nothing.
        QCOMPARE(removes.size(), 1);
        QCOMPARE(inserts.size(), 1);
        // The number of moves is left open: taking d to the top is one move, taking a and c behind
        // it is two.
        QVERIFY(moves.size() >= 1);
        // The index a row reports has to follow its position: c was at 1 and is now at 2.
        QCOMPARE(model.data(model.index(2), SampleTrackListModel::IndexRole).toInt(), 2);

        // Drops the signals of the track changes above, so that the next count belongs to the
        // loading state alone.
        changes.clear();
        model.setLoadingTrackIds({QStringLiteral("a")});
        QVERIFY(model.data(model.index(1), SampleTrackListModel::IsTrackLoadingRole).toBool());
        QVERIFY(!model.data(model.index(0), SampleTrackListModel::IsTrackLoadingRole).toBool());
        QCOMPARE(changes.size(), 1);
        // The signal must name the row of a, which is 1 since the reorder; the other rows are not
        // redrawn.
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
    }

    // The stem sheet's search is made with the screen, before the shell hands in the view
    // model, and stays when another project's model comes: typing must reach the search
    // button and the results the list, from whichever model the screen shows.
    void promptSearchFollowsTheViewModel()
    {
        auto scope = viewModelDependencies();
        SampleSelectionScreenModel screen;
        PromptSampleSearchController search;
        search.setStem(V3Stem::drums);
        // The context is set while the screen has no view model yet, so the search has to pick up
        // the later ones by itself.
        search.setContext(&screen);
        QSignalSpy changed(&search, &PromptSampleSearchController::changed);
        // The second pass hands the same screen and search another view model, with a prompt of
        // another length so that results left from the first cannot match.
        for (const QString &prompt : {QStringLiteral("warm kick"), QStringLiteral("dusty snare roll")}) {
            V3Project project;
            project.bpm = 100;
            auto viewModel = std::make_unique<SampleSelectionViewModel>(
                std::make_shared<V3ProjectState>(project, true), QMap<QString, QString>{}, V3InstrumentTags{},
                std::nullopt, SampleSelectionViewModel::OnProjectSaved{}, silentAudio());
            screen.setViewModel(viewModel.get());
            QTRY_VERIFY(!viewModel->isLoading());
            // The new view model has no prompt yet. On the second pass this also shows that the
            // text typed into the earlier one no longer counts.
            QVERIFY(!search.canSearch());
            // Changing the view model may itself have signalled; what is checked below has to come
            // from typing.
            changed.clear();
            search.setPromptText(prompt);
            QCOMPARE(viewModel->promptText(), prompt);
            // What the button's binding hears.
            QVERIFY(!changed.isEmpty());
            QVERIFY(search.canSearch());
            search.submit();
            QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
            // The service gives one sample per word: one space makes two rows for "warm kick", two
            // spaces make three for "dusty snare roll".
            QCOMPARE(search.samples()->rowCount(), prompt.count(u' ') + 1);
            QCOMPARE(search.displayedSamples().first().id, prompt.section(u' ', 0, 0));
            // The view model is destroyed at the end of this pass, so the screen has to let go of
            // it first.
            screen.setViewModel(nullptr);
        }
    }

    // The picture of the header and the bar: the first selected genre key's card; without keys,
    // the genre of the chords track's first sample (else the first track's), or its pack name.
    void genreImage_data()
    {
        QTest::addColumn<QList<V3Track>>("tracks");
        QTest::addColumn<std::optional<QStringList>>("keys");
        QTest::addColumn<QString>("card"); // "" for none
        const auto withGenre = [](const QString &id, V3Stem stem, const QString &genre, const QString &pack = "Pack") {
            V3Track t = track(id, stem);
            t.samples.first().packName = pack;
            // An empty genre leaves the sample's genres empty, which is the case where the pack
            // name takes over.
            if (!genre.isEmpty())
                t.samples.first().genres = {{QStringLiteral("code"), genre}};
            return t;
        };
        V3Track emptyChords = track("c", V3Stem::chords);
        // A chords track that has no sample to read a genre from.
        emptyChords.samples.clear();
        const QList<V3Track> drumsThenChords{withGenre("d", V3Stem::drums, "Jazz"),
                                             withGenre("c", V3Stem::chords, "Rock")};
        // The drums come first in the list with Jazz, so getting rock shows that the chords track
        // is preferred to the first one.
        QTest::newRow("the chords track decides") << drumsThenChords << std::optional<QStringList>() << "rock";
        QTest::newRow("empty keys are none") << drumsThenChords << std::optional(QStringList{}) << "rock";
        QTest::newRow("keys decide") << drumsThenChords << std::optional(QStringList{"pop"}) << "pop";
        // A selected key without a card does not fall back to the tracks, although the chords
        // track here would give rock.
        QTest::newRow("a key without a card shows none")
            << drumsThenChords << std::optional(QStringList{"polka"}) << "";
        // The chords track is there but empty, so the first track's Jazz is used.
        QTest::newRow("chords without samples") << QList<V3Track>{withGenre("d", V3Stem::drums, "Jazz"), emptyChords}
                                                << std::optional<QStringList>() << "jazz";
        // The card's key is in lower case: the pack name Funk finds the card funk.
        QTest::newRow("the pack name without genres")
            << QList<V3Track>{withGenre("m", V3Stem::melody, "", "Funk")} << std::optional<QStringList>() << "funk";
        // The sample keeps the default pack name, Pack, which matches no card either.
        QTest::newRow("no known genre") << QList<V3Track>{withGenre("m", V3Stem::melody, "")}
                                        << std::optional<QStringList>() << "";
        QTest::newRow("no tracks") << QList<V3Track>{} << std::optional<QStringList>() << "";
    }

    void genreImage()
    {
        QFETCH(QList<V3Track>, tracks);
        QFETCH(std::optional<QStringList>, keys);
        QFETCH(QString, card);
        auto scope = viewModelDependencies();
        V3Project project;
        project.bpm = 100;
        project.trackData.tracks = tracks;
        SampleSelectionViewModel viewModel(std::make_shared<V3ProjectState>(project, true), {}, V3InstrumentTags{},
                                           keys, SampleSelectionViewModel::OnProjectSaved{}, silentAudio());
        SampleSelectionScreenModel screen;
        screen.setViewModel(&viewModel);
        // No picture is an invalid QVariant, which differs from a variant that holds an empty
        // picture.
        const QVariant expected =
            card.isEmpty() ? QVariant() : QVariant::fromValue(GenreAssets::cardImages().value(card));
        // Compared before loading is waited for: the picture has to be there from the project and
        // the keys alone. The wait after it lets the load end before the view model goes out of
        // scope.
        QCOMPARE(screen.genreImage(), expected);
        QTRY_VERIFY(!viewModel.isLoading());
    }

    void stemColour_data()
    {
        QTest::addColumn<int>("stem");
        QTest::addColumn<QColor>("colour");
        const auto &c = AppStyle::color();
        QTest::newRow("melody") << int(V3Stem::melody) << c.melody1;
        QTest::newRow("chords") << int(V3Stem::chords) << c.chords1;
        QTest::newRow("bass") << int(V3Stem::bass) << c.bass1;
        QTest::newRow("drums") << int(V3Stem::drums) << c.drum1;
        // A fill has no colour of its own and shares the one of the drums.
        QTest::newRow("fill start") << int(V3Stem::fillStart) << c.drum1;
    }
    // Each row is drawn in its own stem's colour.
    void stemColour()
    {
        QFETCH(int, stem);
        QFETCH(QColor, colour);
        SampleTrackListModel model;
        model.setTracks({track("t", V3Stem(stem))});
        QCOMPARE(model.data(model.index(0), SampleTrackListModel::StemColorRole).value<QColor>(), colour);
    }

    void genreLabel_data()
    {
        QTest::addColumn<GenreNames>("genres");
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QString>("label");
        QTest::newRow("no genres: the pack")
            << QMap<QString, QString>{} << QStringLiteral("Night Pack") << QStringLiteral("Night Pack");
        QTest::newRow("nothing: empty") << QMap<QString, QString>{} << QString() << QString();
        // The expected text comes from the mapper itself, so this row pins which string is mapped
        // and not how the mapper writes it.
        QTest::newRow("first genre wins over the pack")
            << QMap<QString, QString>{{QStringLiteral("x"), QStringLiteral("Some Genre")}} << QStringLiteral("Pack")
            << GenreDisplayMapper::displayName(QStringLiteral("Some Genre"));
    }
    void genreLabel()
    {
        // The alias is needed here: QFETCH is a macro, and the comma in QMap<QString, QString>
        // would split its arguments.
        QFETCH(GenreNames, genres);
        QFETCH(QString, pack);
        QFETCH(QString, label);
        V3Track t = track("t", V3Stem::melody);
        t.samples.first().genres = genres;
        t.samples.first().packName = pack;
        QCOMPARE(SampleTrackListModel::genreLabel(t), label);
    }

    // The states the screen's QML compares: each alert kind and each tutorial step has its own
    // value, in the model's order, and none is the empty value.
    void statesCrossAsTheirOwnValues_data()
    {
        using Kind = SampleSelectionAlertState::Kind;
        using Step = SampleSelectionTutorialStep;
        using Alert = SampleSelectionScreenModel::Alert;
        using Tip = SampleSelectionScreenModel::TipStep;
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("expected");
        // The conversions run while the table is filled, so a row already holds the converted and
        // the expected value as ints and the test function has nothing left but to compare them.
        const auto alert = [](std::optional<Kind> kind) {
            return int(SampleSelectionScreenModel::alertOf(kind ? std::optional(SampleSelectionAlertState{*kind, {}})
                                                                : std::nullopt));
        };
        const auto tip = [](std::optional<Step> step) { return int(SampleSelectionScreenModel::tipStepOf(step)); };
        QTest::newRow("no alert") << alert(std::nullopt) << int(Alert::NoAlert);
        QTest::newRow("no samples") << alert(Kind::noSamplesFound) << int(Alert::NoSamplesFound);
        QTest::newRow("rename") << alert(Kind::rename) << int(Alert::Rename);
        QTest::newRow("save") << alert(Kind::saveConfirmation) << int(Alert::SaveConfirmation);
        QTest::newRow("download") << alert(Kind::downloadConfirmation) << int(Alert::DownloadConfirmation);
        QTest::newRow("exit") << alert(Kind::exitConfirmation) << int(Alert::ExitConfirmation);
        QTest::newRow("first open") << alert(Kind::firstOpenTutorialPrompt) << int(Alert::FirstOpenTutorialPrompt);
        QTest::newRow("tutorial end") << alert(Kind::tutorialEndConfirmation) << int(Alert::TutorialEndConfirmation);
        QTest::newRow("conflict") << alert(Kind::conflictResolution) << int(Alert::ConflictResolution);
        QTest::newRow("migration") << alert(Kind::lazyMigrationConfirmation) << int(Alert::LazyMigrationConfirmation);
        QTest::newRow("deleted") << alert(Kind::deletedOnServer) << int(Alert::DeletedOnServer);
        QTest::newRow("gone") << alert(Kind::projectGoneConfirmation) << int(Alert::ProjectGoneConfirmation);
        QTest::newRow("refresh") << alert(Kind::refreshConfirmation) << int(Alert::RefreshConfirmation);
        QTest::newRow("no tip") << tip(std::nullopt) << int(Tip::NoTip);
        QTest::newRow("replace tip") << tip(Step::replaceSwipe) << int(Tip::ReplaceSwipeTip);
        QTest::newRow("delete tip") << tip(Step::deleteSwipe) << int(Tip::DeleteSwipeTip);
        QTest::newRow("add tip") << tip(Step::add) << int(Tip::AddTip);
        QTest::newRow("effects tip") << tip(Step::effectsAndSamples) << int(Tip::EffectsAndSamplesTip);
        QTest::newRow("bpm tip") << tip(Step::bpm) << int(Tip::BpmTip);
        QTest::newRow("key tip") << tip(Step::key) << int(Tip::KeyTip);
        QTest::newRow("song editor tip") << tip(Step::songEditor) << int(Tip::SongEditorTip);
    }
    void statesCrossAsTheirOwnValues()
    {
        QFETCH(int, state);
        QFETCH(int, expected);
        QCOMPARE(state, expected);
    }

    // The screen's popover, alert and tip follow the view model, and an unset model shows none.
    void theScreenStatesFollowTheViewModel()
    {
        using Screen = SampleSelectionScreenModel;
        auto scope = viewModelDependencies();
        V3Project project;
        project.bpm = 100;
        SampleSelectionViewModel viewModel(std::make_shared<V3ProjectState>(project, true), {}, V3InstrumentTags{},
                                           std::nullopt, SampleSelectionViewModel::OnProjectSaved{}, silentAudio());
        SampleSelectionScreenModel screen;
        // Before a view model is set the getters must already answer, each with its empty value.
        QCOMPARE(screen.sheetToPresent(), Screen::Popover::NoPopover);
        QCOMPARE(screen.alertId(), Screen::Alert::NoAlert);
        QCOMPARE(screen.tipStep(), Screen::TipStep::NoTip);
        screen.setViewModel(&viewModel);
        QTRY_VERIFY(!viewModel.isLoading());
        // Made after the view model is set and loaded, so the count of 1 belongs to openSheet.
        QSignalSpy sheets(&screen, &Screen::sheetToPresentChanged);
        screen.openSheet(Screen::Popover::KeyPopover);
        QCOMPARE(screen.sheetToPresent(), Screen::Popover::KeyPopover);
        QCOMPARE(sheets.count(), 1);
        screen.dismissSheet();
        QCOMPARE(screen.sheetToPresent(), Screen::Popover::NoPopover);
        // Set on the view model and read from the screen, which has to pass the new state on
        // without being told.
        viewModel.setAlertState(SampleSelectionAlertState{SampleSelectionAlertState::Kind::rename, {}});
        QCOMPARE(screen.alertId(), Screen::Alert::Rename);
        // Reads the property by name, the way QML does, so its declared type has to carry the enum
        // as well as the getter does.
        QCOMPARE(screen.property("alertId").value<Screen::Alert>(), Screen::Alert::Rename);
        viewModel.setCurrentTutorialStep(SampleSelectionTutorialStep::key);
        QCOMPARE(screen.tipStep(), Screen::TipStep::KeyTip);
        // The view model still holds the rename alert and the key step, so the empty values below
        // can come just from the screen having let go of it.
        screen.setViewModel(nullptr);
        QCOMPARE(screen.alertId(), Screen::Alert::NoAlert);
        QCOMPARE(screen.tipStep(), Screen::TipStep::NoTip);
    }
};

// Runs with a GUI application, unlike the guiless mains of the history and drag file tests.
QTEST_MAIN(tst_SampleSelectionScreenModel)
#include "tst_SampleSelectionScreenModel.moc"
