// The sample widgets' controllers against a small model: paging with generations, stale
// results, prompt search, selection and the row marks of an audition.

#include "Core/Entity/RawValue.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/Common/PromptSampleSearchController.h"
#include "tests/CoreUI/FakeSampleModel.h"
#include "CoreUI/Common/StemSampleSelectionController.h"
#include "CoreUI/Component/PlayingBars.h"
#include "Core/Environment/LanguageState.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using namespace FakeSamples;

namespace {

// Sets the resolver before the refresh, so that the refresh runs with the new language. cleanup()
// calls it with false to undo a switch.
void useLanguage(bool japanese)
{
    Localization::setResolver([japanese] { return japanese; });
    LanguageState::shared().refresh();
}

// Returns the ids in row order, so a comparison checks the order as well as the content.
QStringList ids(const SampleListModel &model)
{
    QStringList out;
    for (const auto &row : model.rows())
        out.append(row.sample.id);
    return out;
}

QStringList titles(const SampleListModel &model)
{
    QStringList out;
    for (const auto &row : model.rows())
        out.append(row.title);
    return out;
}

} // namespace

class tst_SampleWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after a failed test too, so a test that stops while Japanese is set does
    // not pass it on to the next.
    void cleanup() { useLanguage(false); }

    void playingBarHeights_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<QList<double>>("heights");
        QTest::newRow("start") << 0.0 << QList<double>{16.365, 18.605, 19.383};
        QTest::newRow("one tick") << 0.03 << QList<double>{16.072, 19.386, 18.833};
        QTest::newRow("one second") << 1.0 << QList<double>{11.386, 11.126, 5.268};
    }
    void playingBarHeights()
    {
        QFETCH(double, time);
        QFETCH(QList<double>, heights);
        // The expected heights are rounded to three decimals, hence the tolerance of 0.001.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(std::abs(PlayingBarsMath::height(i, time) - heights[i]) < 0.001, qPrintable(QString::number(i)));
    }

    void playingBarsRestAtTheirBoundsAtTheExtremes()
    {
        // Both start values lie outside the range from 2 to 20, so the first measured heights
        // replace them.
        double lowest = 100, highest = 0;
        // Steps of 0.03 up to 200 give about 6,667 moments for each bar, enough to meet both
        // extremes.
        for (double t = 0; t < 200; t += 0.03) {
            for (int i = 0; i < 3; ++i) {
                lowest = std::min(lowest, PlayingBarsMath::height(i, t));
                highest = std::max(highest, PlayingBarsMath::height(i, t));
            }
        }
        // QCOMPARE allows doubles only a tiny relative difference, so some sampled height must
        // land on the bound itself and not merely near it.
        QCOMPARE(lowest, 2.0);
        QCOMPARE(highest, 20.0);
    }

    void rowTitles_data()
    {
        QTest::addColumn<QList<V3Sample>>("samples");
        QTest::addColumn<bool>("alwaysNumbered");
        QTest::addColumn<QStringList>("expected");
        // Samples a and c share the base title "Piano Funk". Sample d has no genre, so its base
        // title is "Drums " with the space left at the end.
        const QList<V3Sample> list{sample("a"), sample("b", "Bass"), sample("c"), sample("d", "Drums", {})};
        // Numbers count within one base title in list order: a gets 1 and c gets 2, while "Bass
        // Funk" occurs once and stays bare.
        QTest::newRow("shared base titles numbered")
            << list << false << QStringList{"Piano Funk 1", "Bass Funk", "Piano Funk 2", "Drums "};
        // Here a title that occurs once is numbered too. "Drums " keeps its own space before the
        // one that precedes the number, hence the two spaces in "Drums  1".
        QTest::newRow("every browse row numbered")
            << list << true << QStringList{"Piano Funk 1", "Bass Funk 1", "Piano Funk 2", "Drums  1"};
        // The genre named is the one with the smallest code, however the map was filled.
        QMap<QString, QString> genres;
        genres.insert("soul", "Soul");
        genres.insert("funk", "Funk");
        QTest::newRow("several genres") << QList<V3Sample>{sample("e", "Keys", genres)} << false
                                        << QStringList{"Keys Funk"};
    }
    void rowTitles()
    {
        QFETCH(QList<V3Sample>, samples);
        QFETCH(bool, alwaysNumbered);
        QFETCH(QStringList, expected);
        QCOMPARE(SampleRowTitles::titles(samples, alwaysNumbered), expected);
    }

    // A next page arrives as inserted rows, so a list view keeps its place.
    void aGrowingListInsertsRowsInsteadOfResetting()
    {
        SampleListModel model;
        model.setRows({{sample("a"), "A"}, {sample("b"), "B"}});
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The first two ids are unchanged, so the rows stay and only the differences are
        // announced: b through dataChanged and c through rowsInserted.
        model.setRows({{sample("a"), "A"}, {sample("b"), "B", false, true}, {sample("c"), "C"}});
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), 1);
        // Argument 1 of rowsInserted is the first new row; with a and b at 0 and 1, c comes in at
        // 2.
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        QCOMPARE(changed.count(), 1); // b became selected
        // This list does not begin with the rows already shown, so it cannot be treated as growth
        // and the model resets.
        model.setRows({{sample("x"), "X"}});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.data(model.index(0), SampleListModel::IdRole).toString(), QStringLiteral("x"));
    }

    // ---- per-stem sample picker

    void pickerPagesByTenUntilAShortPage()
    {
        FakeModel model;
        // Splits into pages of 10, 10 and 5. The third is shorter than a full page, which tells
        // the picker that nothing follows.
        model.total = 25;
        StemSampleSelectionController picker;
        picker.setStem(V3Stem::bass);
        picker.setContext(&model);
        picker.appear();
        // The loading mark is set inside appear() itself, before the event loop has run.
        QVERIFY(picker.isLoadingSamples());
        QTRY_VERIFY(!picker.isLoadingSamples());
        QCOMPARE(picker.samples()->rowCount(), 10);
        QVERIFY(picker.hasMoreSamples());
        picker.rowShown(8); // not the last row
        QVERIFY(!picker.isLoadingMoreSamples());
        picker.rowShown(9);
        QVERIFY(picker.isLoadingMoreSamples());
        // Has no visible effect of its own; the count of three fetches at the end proves that it
        // started none.
        picker.rowShown(9); // one load at a time
        QTRY_VERIFY(!picker.isLoadingMoreSamples());
        picker.rowShown(19);
        QTRY_COMPARE(picker.samples()->rowCount(), 25);
        // Waits for the mark separately from the rows, so the check does not depend on which of
        // the two changes first.
        QTRY_VERIFY(!picker.isLoadingMoreSamples());
        QVERIFY(!picker.hasMoreSamples());
        // This is the last row, but the short page has ended the paging, so no fourth fetch
        // begins.
        picker.rowShown(24);
        QVERIFY(!picker.isLoadingMoreSamples());
        QCOMPARE(model.fetches.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(model.fetches[i].page, i);
            QCOMPARE(model.fetches[i].size, 10);
            // Without chosen tags both filters are absent, which is not the same as an empty list.
            QVERIFY(!model.fetches[i].genres && !model.fetches[i].instruments);
        }
        QCOMPARE(picker.samples()->rows().at(24).sample.id, QStringLiteral("bs-24"));
        QCOMPARE(picker.samples()->rows().at(0).title, QStringLiteral("Piano Genre0 1"));
        // Row 4 is the next one after row 0 with the base title "Piano Genre0", so it takes number
        // 2.
        QCOMPARE(picker.samples()->rows().at(4).title, QStringLiteral("Piano Genre0 2"));
    }

    void pickerTagsGoToGenresOrInstrumentsByStem_data()
    {
        QTest::addColumn<V3Stem>("stem");
        QTest::addColumn<bool>("asGenres");
        QTest::newRow("drums") << V3Stem::drums << true;
        QTest::newRow("fill end") << V3Stem::fillEnd << true;
        QTest::newRow("melody") << V3Stem::melody << false;
        QTest::newRow("bass") << V3Stem::bass << false;
    }
    void pickerTagsGoToGenresOrInstrumentsByStem()
    {
        QFETCH(V3Stem, stem);
        QFETCH(bool, asGenres);
        FakeModel model;
        StemSampleSelectionController picker;
        picker.setStem(stem);
        picker.setContext(&model);
        picker.appear();
        // Choosing tags after appear() starts a new fetch from page 0, and that fetch is the last
        // one recorded.
        picker.setSelectedTags({"Soul", "Piano"});
        QTRY_VERIFY(!picker.isLoadingSamples());
        const Fetch &last = model.fetches.last();
        // The tags reach the fetch in lower case: "Soul" is sent as "soul".
        const QStringList expected{"soul", "piano"};
        // Just one of the two filters is filled, depending on the stem; the other must stay
        // absent.
        QCOMPARE(last.genres, asGenres ? std::optional(expected) : std::nullopt);
        QCOMPARE(last.instruments, asGenres ? std::nullopt : std::optional(expected));
        QCOMPARE(last.page, 0);
    }

    // A fetch begun under older chips is dropped when it comes back.
    void pickerDropsTheResultOfAnOlderFetch()
    {
        FakeModel model;
        model.delays = {30ms, 200ms}; // the first fetch is cancelled; this one outlives the next
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.appear();
        picker.setSelectedTags({"Soul"});
        // The third fetch takes 10 ms and so returns well before the second, which still has most
        // of its 200 ms to go.
        model.delay = 10ms;
        picker.setSelectedTags({});
        QTRY_VERIFY(!picker.isLoadingSamples());
        // Waits past the end of the 200 ms fetch. If its late result were accepted, tagged rows
        // would replace those of the newest fetch.
        QTest::qWait(250);
        QCOMPARE(model.fetches.size(), 3);
        QCOMPARE(picker.samples()->rowCount(), 10);
        // An id without "tagged" shows that the rows come from the fetch with no tags.
        QCOMPARE(picker.samples()->rows().first().sample.id, QStringLiteral("me-0"));
        QVERIFY(!picker.isLoadingSamples());
    }

    // A reset during a next-page load must not leave the page mark (and its spinner) standing.
    void pickerResetDuringAPageLoadClearsTheLoadingMark()
    {
        FakeModel model;
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.appear();
        QTRY_VERIFY(!picker.isLoadingSamples());
        model.delay = 200ms;
        picker.rowShown(9);
        QVERIFY(picker.isLoadingMoreSamples());
        // The page number rises when the load begins, not when it ends, so a reset in between has
        // to take it back.
        QCOMPARE(picker.currentPage(), 1);
        // Meant for the fetch that follows; the page load already under way still ends late.
        model.delay = 10ms;
        picker.setSelectedTags({"Soul"});
        QVERIFY(!picker.isLoadingMoreSamples());
        QCOMPARE(picker.currentPage(), 0);
        QTRY_VERIFY(!picker.isLoadingSamples());
        QTest::qWait(250); // past the end of the superseded page load
        QCOMPARE(picker.samples()->rowCount(), 10);
        QVERIFY(ids(*picker.samples()).first().startsWith("me-tagged-"));
        // Paging works again.
        picker.rowShown(9);
        QVERIFY(picker.isLoadingMoreSamples());
        QTRY_COMPARE(picker.samples()->rowCount(), 20);
        // Asks for page 1 again. Had the abandoned load kept its number, this would be page 2 and
        // ten rows would be skipped.
        QCOMPARE(model.fetches.last().page, 1);
    }

    void pickerFailedPagesEndQuietly()
    {
        FakeModel model;
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.appear();
        QTRY_VERIFY(!picker.isLoadingSamples());
        model.fails = true;
        picker.rowShown(9);
        QTRY_VERIFY(!picker.isLoadingMoreSamples());
        QCOMPARE(picker.currentPage(), 0); // the failed page gives its number back
        // A failed page ends the paging as a short page does, while the rows already shown stay.
        QVERIFY(!picker.hasMoreSamples());
        QCOMPARE(picker.samples()->rowCount(), 10);
        picker.setSelectedTags({"Bright"});
        QTRY_VERIFY(!picker.isLoadingSamples());
        // A failed first page under new tags leaves an empty list; the rows of the old tags must
        // not remain as if they matched.
        QCOMPARE(picker.samples()->rowCount(), 0);
    }

    void pickerWithACurrentSample()
    {
        FakeModel model;
        // Exactly one full page. Taking out me-3 leaves nine rows, and the current sample is shown
        // in a row model of its own.
        model.total = 10;
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.setCurrentSample(sample("me-3", "Piano", {{"g3", "Genre3"}}));
        picker.appear();
        QTRY_VERIFY(!picker.isLoadingSamples());
        QCOMPARE(picker.samples()->rowCount(), 9);
        QVERIFY(!ids(*picker.samples()).contains("me-3"));
        QVERIFY(picker.hasMoreSamples()); // the page held ten before the current one was taken out
        QCOMPARE(picker.currentSampleRow()->rowCount(), 1);
        QCOMPARE(picker.currentSampleRow()->rows().first().title, QStringLiteral("Piano Genre3"));
        QVERIFY(picker.currentSampleRow()->rows().first().isSelected);
        QVERIFY(picker.currentSampleRow()->rows().first().isPlaying);
        // The current sample is the stem's already: nothing to hand over until another is tapped.
        QCOMPARE(picker.selectedSampleId(), std::optional<QString>("me-3"));
        QVERIFY(!picker.canSelect());
        QList<QString> chosen;
        picker.onSelectWithSample = [&](const V3Sample &s) { chosen.append(s.id); };
        picker.select();
        QVERIFY(chosen.isEmpty());
        QList<QString> tapped;
        picker.onSampleSelected = [&](const V3Sample &s) { tapped.append(s.id); };
        // A tap reports through onSampleSelected at once, whereas onSelectWithSample waits for
        // select().
        picker.tapRow(0);
        QCOMPARE(tapped, QList<QString>{"me-0"});
        QVERIFY(picker.canSelect());
        // Blocks the handover without losing the choice: once the mark is off again, select()
        // passes on me-0.
        picker.setLoadingSelection(true);
        QVERIFY(!picker.canSelect());
        picker.setLoadingSelection(false);
        picker.select();
        QCOMPARE(chosen, QList<QString>{"me-0"});
    }

    void pickerTagsWhileTheyLoadAreInert()
    {
        FakeModel model;
        model.placeholders = true;
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.appear();
        QCOMPARE(picker.tags(), StemSampleSelectionController::placeholderTags);
        QVERIFY(picker.areTagsLoading());
        // Each accepted change of tags starts a new generation, so an unchanged number shows that
        // a placeholder chip caused no fetch.
        const quint64 generation = picker.fetchGeneration();
        picker.setSelectedTags({"Tag 1"});
        QCOMPARE(picker.fetchGeneration(), generation);
        QVERIFY(picker.selectedTags().isEmpty());
        // Switched while the first page is still on its way, so the picker can learn the real tags
        // only when that page arrives.
        model.placeholders = false;
        QTRY_VERIFY(!picker.isLoadingSamples());
        QCOMPARE(picker.tags(), model.tags); // the first page brings the real tags
        QVERIFY(!picker.areTagsLoading());
    }

    void pickerRowTapsWithoutACurrentSampleToggleThePreview()
    {
        FakeModel model;
        StemSampleSelectionController picker;
        picker.setContext(&model);
        picker.appear();
        QTRY_VERIFY(!picker.isLoadingSamples());
        picker.tapRow(2);
        QCOMPARE(model.loadingId, std::optional<QString>("me-2"));
        // The tapped sample counts as playing from the tap on, before its audio is prepared.
        QCOMPARE(picker.playingSampleId(), std::optional<QString>("me-2"));
        model.finishPreparing();
        QVERIFY(picker.samples()->rows().at(2).isPreviewing);
        // Compared as a difference, because earlier steps may already have called stop.
        const int stops = model.stops;
        picker.tapRow(2);
        QCOMPARE(model.stops, stops + 1);
        QCOMPARE(picker.playingSampleId(), std::nullopt);
        // The second tap ends the sound but not the choice, so the sample can still be handed
        // over.
        QCOMPARE(picker.selectedSampleId(), std::optional<QString>("me-2"));
        picker.disappear();
        // Leaving asks the model to stop even though the second tap has already ended the preview.
        QCOMPARE(model.stops, stops + 2);
    }

    // ---- prompt sample search

    void searchShowsSuggestedThenResultsAndSelects()
    {
        FakeModel model;
        model.total = 20;
        PromptSampleSearchController search;
        search.setStem(V3Stem::chords);
        search.setContext(&model);
        // Setting the context is enough to start loading the suggested samples; unlike the picker,
        // this controller needs no appear().
        QCOMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::Loading);
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        QCOMPARE(search.resultsHeader(), QStringLiteral("Suggested"));
        QCOMPARE(search.samples()->rowCount(), 20);
        QCOMPARE(model.fetches.first().size, 20);
        QVERIFY(!search.canSearch());
        QVERIFY(!search.canClear());

        search.addTag("Soul");
        QCOMPARE(search.promptText(), QStringLiteral("Soul"));
        // A tag that is now in the prompt is no longer suggested, and it is listed as a term to
        // highlight.
        QCOMPARE(search.suggestionTags(), (QStringList{"Piano", "Bright"}));
        QCOMPARE(search.highlightTerms(), QStringList{"Soul"});
        search.setPromptText("soul strings");
        QVERIFY(search.canSearch());
        QSignalSpy focus(&search, &PromptSampleSearchController::promptFocusReleased);
        search.submit();
        // The focus is released within submit(), while the search is still running.
        QCOMPARE(focus.count(), 1);
        QVERIFY(search.isSearching());
        QVERIFY(!search.canSearch());
        QCOMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::Loading);
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        QCOMPARE(search.resultsHeader(), QStringLiteral("Results for 'soul strings'"));
        // Both results have the base title "Strings Funk", so they are numbered as in any other
        // list.
        QCOMPARE(titles(*search.samples()), (QStringList{"Strings Funk 1", "Strings Funk 2"}));
        useLanguage(true);
        // The header follows the language at the time it is read; the search is not run again.
        QCOMPARE(search.resultsHeader(), QStringLiteral("「soul strings」の検索結果"));
        useLanguage(false);
        // Editing the prompt without searching keeps the header of the cached search.
        search.setPromptText("soul strings and more");
        QCOMPARE(search.resultsHeader(), QStringLiteral("Results for 'soul strings'"));

        QVERIFY(!search.canSelect());
        QList<QString> chosen;
        search.onSampleSelected = [&](const V3Sample &s) { chosen.append(s.id); };
        search.tapRow(1);
        QVERIFY(chosen.isEmpty()); // a tap previews and selects, it does not hand over
        QVERIFY(search.canSelect());
        search.select();
        QCOMPARE(chosen, QList<QString>{"soul strings-b"});

        // Emptying the prompt returns to the suggested samples.
        search.setPromptText("  ");
        // A prompt of spaces counts as empty. The selected row belonged to the search results, so
        // the selection goes with them.
        QCOMPARE(search.resultsHeader(), QStringLiteral("Suggested"));
        QCOMPARE(search.selectedSampleId(), std::nullopt);
        QVERIFY(!search.canSelect());
    }

    void searchAuditionMarksTheRow()
    {
        FakeModel model;
        PromptSampleSearchController search;
        search.setContext(&model);
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        search.tapRow(3);
        // Reads the row again on each call and returns a copy, so every check sees the state after
        // the latest step.
        const auto row = [&] { return search.samples()->rows().at(3); };
        // While the sample is being prepared the row is loading and playing but not yet
        // previewing. finishPreparing() turns loading into previewing and leaves the playing mark
        // on.
        QVERIFY(row().isLoading);
        QVERIFY(!row().isPreviewing);
        QVERIFY(row().isPlaying);
        QVERIFY(row().isSelected);
        model.finishPreparing();
        QVERIFY(!row().isLoading);
        QVERIFY(row().isPreviewing);
        QVERIFY(row().isPlaying);
        // The second tap stops it and keeps it selected.
        search.tapRow(3);
        QVERIFY(!row().isPreviewing);
        QVERIFY(!row().isPlaying);
        QVERIFY(row().isSelected);
    }

    void searchAsksForMoreNearTheEndOncePerRow()
    {
        FakeModel model;
        // Gives pages of 20, 20 and 5 rows.
        model.total = 45;
        model.delay = 5ms;
        PromptSampleSearchController search;
        search.setContext(&model);
        QTRY_COMPARE(search.samples()->rowCount(), 20);
        search.rowShown(16);
        QVERIFY(!search.showsLoadingMoreRow());
        // Loading begins at the third row from the end: 20 - 3 = 17, so row 16 is still too early.
        search.rowShown(17);
        QVERIFY(search.showsLoadingMoreRow());
        QCOMPARE(search.lastPaginationTriggerIndex(), 17);
        search.rowShown(18); // the model ignores it while its page loads
        QCOMPARE(search.lastPaginationTriggerIndex(), 18);
        QTRY_COMPARE(search.samples()->rowCount(), 40);
        QVERIFY(!search.showsLoadingMoreRow());
        search.rowShown(19); // no longer near the end of forty rows
        search.rowShown(17);
        // With forty rows the limit has moved to 37, so rows 19 and 17 lie before it and the index
        // keeps its earlier value.
        QCOMPARE(search.lastPaginationTriggerIndex(), 18);
        QVERIFY(!search.showsLoadingMoreRow());
        search.rowShown(37);
        QVERIFY(search.showsLoadingMoreRow());
        QTRY_COMPARE(search.samples()->rowCount(), 45);
        const QList<qint64> pages{model.fetches[0].page, model.fetches[1].page, model.fetches[2].page};
        // Had row 18 started a second load of the same page, its number would show up here out of
        // sequence.
        QCOMPARE(pages, (QList<qint64>{0, 1, 2}));
    }

    void searchWithNoResultsShowsTheEmptyState()
    {
        FakeModel model;
        model.total = 0;
        PromptSampleSearchController search;
        search.setContext(&model);
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::Empty);
        // The empty state has no header, not even the one for suggested samples.
        QCOMPARE(search.resultsHeader(), QString());
    }

    void switchingTheStemResetsTheSearch()
    {
        FakeModel model;
        PromptSampleSearchController search;
        search.setContext(&model);
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        search.setPromptText("warm");
        search.submit();
        QTRY_VERIFY(!search.isSearching());
        search.tapRow(0);
        // Read after the tap, so the difference below belongs to the stem switch alone.
        const int stops = model.stops;
        search.setStem(V3Stem::drums);
        QCOMPARE(model.stops, stops + 1);
        QCOMPARE(search.promptText(), QString()); // drums has no cached search
        QCOMPARE(search.selectedSampleId(), std::nullopt);
        // The new stem loads its own suggested samples, which the "dr-" ids below confirm.
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        QVERIFY(ids(*search.samples()).first().startsWith("dr-"));
        search.setStem(V3Stem::melody);
        // The search is kept for each stem. Melody is the stem this controller started with, and
        // its prompt and header return at once, without waiting for a new search.
        QCOMPARE(search.promptText(), QStringLiteral("warm"));
        QCOMPARE(search.resultsHeader(), QStringLiteral("Results for 'warm'"));
    }

    // The owner's QObject is found as the model, and its preview signal reaches the rows.
    void contextObjectDrivesTheRows()
    {
        FakeModel model;
        PromptSampleSearchController search;
        search.setContext(&model);
        // The context is passed as a QObject and the interface is found from it. The cast gives
        // the address of that base within the object, the one model() returns.
        QCOMPARE(search.model(), static_cast<SampleSelectable *>(&model));
        QTRY_COMPARE(search.resultsState(), PromptSampleSearchController::ResultsState::List);
        // Started on the model directly and not by a tap, so only the model's own signal can mark
        // the row.
        model.startSamplePreview(model.cache.defaultSamplesByStem().value(V3Stem::melody).at(1));
        QVERIFY(search.samples()->rows().at(1).isLoading);
        QObject plain;
        search.setContext(&plain);
        // A QObject without the interface gives no model, and the rows of the former one are
        // removed.
        QCOMPARE(search.model(), nullptr);
        QCOMPARE(search.samples()->rowCount(), 0);
    }
};

QTEST_MAIN(tst_SampleWidgets)
#include "tst_SampleWidgets.moc"
