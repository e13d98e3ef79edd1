/*
 * Runs prompt search, default sample paging, invalidation and prompt editing of a
 * PromptCacheManager against coroutines that answer after a short delay. A test binds a
 * FakeService to a manager and starts work, then either asserts at once, while the coroutine still
 * sleeps, or lets a QTRY_ macro spin the event loop until it ends. The delays, failure flags and
 * page size are plain fields of the fake, so a test changes them between calls to shape the next
 * answer. The last test goes through the SampleSelectable interface to show that it reaches the
 * same manager.
 */
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/PromptCache/PromptCacheManager.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <coroutine>

using namespace std::chrono_literals;
using Ints = QList<qint64>;

namespace {

V3Sample named(const QString &id)
{
    V3Sample s;
    s.id = id;
    return s;
}

// Ids are the prefix plus a zero-based index, so page("second-", 3) yields second-0, second-1 and
// second-2. The tests tell from them which request an answer belongs to.
QList<V3Sample> page(const QString &prefix, int count)
{
    QList<V3Sample> list;
    for (int i = 0; i < count; ++i)
        list.append(named(prefix + QString::number(i)));
    return list;
}

// Builds a track with a single sample that carries the chords; without them the sample's
// progression stays unset.
V3Track track(V3Stem stem, std::optional<V3ChordProgression> chords = std::nullopt)
{
    V3Track t;
    t.id = rawValue(stem);
    t.stem = stem;
    V3Sample s = named("s");
    s.chordProgression = chords;
    t.samples = {s};
    return t;
}

// Fakes of the owner's operations: each call is recorded and answered after a delay.
struct FakeService {
    // Filled when a call starts, before its delay, so superseded, cancelled and failing calls are
    // counted too.
    QList<V3StemSearchQueryRequest> searches;
    QList<std::pair<V3Stem, qint64>> fetches; // stem, page
    // Read before a call first suspends, so a new delay affects later calls and not one already
    // asleep.
    std::chrono::milliseconds searchDelay = 10ms;
    std::chrono::milliseconds fetchDelay = 10ms;
    bool searchFails = false;
    bool fetchFails = false;
    int pageSizeAnswered = 20;

    void bind(PromptCacheManager &m)
    {
        m.searchStemsByQuery = [this](V3StemSearchQueryRequest r,
                                      CancellationToken token) -> QCoro::Task<QList<V3Sample>> {
            searches.append(r);
            // Copied before the sleep, so flipping the flag while a call is in flight does not
            // alter how that call ends.
            const bool fails = searchFails;
            // The sleep throws when the token is cancelled, so a cancelled call reaches neither
            // the service error nor the answer.
            co_await cancellableSleep(searchDelay, token);
            if (fails)
                throw std::runtime_error("service error");
            co_return page(r.query + "-", 3);
        };
        m.fetchSamples = [this](V3Stem stem, std::optional<QStringList>, std::optional<QStringList>,
                                std::optional<qint64> p, std::optional<qint64>,
                                CancellationToken token) -> QCoro::Task<QList<V3Sample>> {
            // A request without a page is recorded as -1, which keeps it apart from page 0.
            fetches.append({stem, p.value_or(-1)});
            const bool fails = fetchFails;
            const int count = pageSizeAnswered;
            co_await cancellableSleep(fetchDelay, token);
            if (fails)
                throw std::runtime_error("fetch failed");
            // The ids carry stem and page, such as dr-p1-0 for the first drums sample of page 1,
            // so the order of joined pages can be checked.
            co_return page(QStringLiteral("%1-p%2-").arg(rawValue(stem)).arg(p.value_or(-1)), count);
        };
        m.getTagsForStem = [](V3Stem) { return QStringList{"Piano", "Soul", "Bright"}; };
        m.getProjectContext = [] {
            return PromptCacheManager::ProjectContext{ScaleKey::cMajor, 120, {track(V3Stem::melody)}};
        };
    }
};

// A reply that, like a network reply aborted, ends at once inside the cancel that stops it: its
// awaiter resumes right there.
struct AbortedReply {
    // The coroutine suspended on finished(), or null when none waits.
    std::coroutine_handle<> waiting;
    struct Awaiter {
        AbortedReply *reply;
        // Not being ready forces a suspension, which is what hands the coroutine's handle to
        // await_suspend.
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) { reply->waiting = handle; }
        void await_resume() const {}
    };
    Awaiter finished() { return Awaiter{this}; }
    // The handle is taken out before resuming, so the field is already empty while the coroutine
    // runs on. A coroutine must be waiting here, as resuming a null handle is undefined.
    void finish() { std::exchange(waiting, {}).resume(); }
};

// The least that makes SampleSelectable concrete: the overrides give fixed answers, and
// promptCacheManager() hands out the owned manager, which the test binds to a FakeService.
class Picker : public SampleSelectable {
public:
    PromptCacheManager manager;
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem, std::optional<QStringList>, std::optional<QStringList>,
                                              std::optional<qint64>, std::optional<qint64>, CancellationToken) override
    {
        co_return QList<V3Sample>{};
    }
    QStringList tagsForStem(const QStringList &tags, V3Stem) const override { return tags; }
    QStringList searchTags(V3Stem) const override { return {}; }
    bool usesPlaceholderTags(V3Stem) const override { return false; }
    void startSamplePreview(const V3Sample &) override {}
    void stopSamplePreview() override {}
    bool isPreviewing(const V3Sample &) const override { return false; }
    bool isLoadingSample(const V3Sample &) const override { return false; }
    PromptCacheManager &promptCacheManager() override { return manager; }
};

} // namespace

class StatePromptCacheTest : public QObject {
    Q_OBJECT
private slots:
    void blankPromptOrNoContextStartsNothing()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        // Whitespace alone counts as blank, so this prompt must not start a search.
        m.setPromptText(" \n\t ");
        m.performPromptSearch(V3Stem::bass);
        QVERIFY(!m.isSearchingByPrompt());
        m.setPromptText("warm");
        // Long enough that the search is still asleep when the call without a context comes.
        service.searchDelay = 100ms;
        m.performPromptSearch(V3Stem::bass);
        QVERIFY(m.isSearchingByPrompt());
        m.getProjectContext = [] { return std::optional<PromptCacheManager::ProjectContext>{}; };
        m.performPromptSearch(V3Stem::bass); // no context: the running search goes on
        QTRY_VERIFY(!m.isSearchingByPrompt());
        QCOMPARE(m.promptSearchResults().size(), 3);
        // A single recorded search proves that neither the blank prompt nor the call without a
        // context reached the service.
        QCOMPARE(service.searches.size(), 1);
    }

    void supersededSearchIsDropped()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        // The first search would answer at 150 ms, long after the second at 10 ms, so if it were
        // not dropped it would overwrite the newer results.
        service.searchDelay = 150ms;
        m.setPromptText("  first  ");
        m.performPromptSearch(V3Stem::bass);
        service.searchDelay = 10ms;
        m.setPromptText("second");
        m.performPromptSearch(V3Stem::bass);
        QTRY_VERIFY(!m.isSearchingByPrompt());
        // Outlasts the first search's delay, giving a late answer time to do harm before the
        // checks.
        QTest::qWait(200);
        QCOMPARE(m.promptSearchResults().first().id, QStringLiteral("second-0"));
        QCOMPARE(m.promptCacheByStem().value(V3Stem::bass).prompt, QStringLiteral("second"));
        QCOMPARE(service.searches.first().query, QStringLiteral("first")); // trimmed
        QCOMPARE(service.searches.first().topK, std::optional<qint64>(30));
    }

    void failureAndCancellation()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        int errors = 0;
        m.onSearchError = [&errors] { ++errors; };
        m.setPromptText("ok");
        m.performPromptSearch(V3Stem::chords);
        QTRY_VERIFY(!m.isSearchingByPrompt());
        QCOMPARE(m.promptSearchResults().size(), 3);

        // Slow enough that the cancel arrives while the search is asleep.
        service.searchDelay = 100ms;
        m.performPromptSearch(V3Stem::chords);
        m.cancelPromptSearch();
        QVERIFY(!m.isSearchingByPrompt());
        // Waits past the 100 ms delay, so an answer or error that slipped through the cancel would
        // show below.
        QTest::qWait(150);
        QCOMPARE(m.promptSearchResults().size(), 3); // kept
        QCOMPARE(errors, 0);

        service.searchFails = true;
        m.performPromptSearch(V3Stem::chords);
        QTRY_VERIFY(!m.isSearchingByPrompt());
        // A failure empties the shown results and reports one error, while the stem's cache entry
        // keeps the three samples of the earlier success. A cancellation changes neither.
        QVERIFY(m.promptSearchResults().isEmpty());
        QCOMPARE(errors, 1);
        QCOMPARE(m.promptCacheByStem().value(V3Stem::chords).results.size(), 3);
    }

    void searchRequests()
    {
        V3ChordProgression bassChords;
        // A plus sign separates blocks and a hyphen the chords within one: C-G has 2, Am-F-E has 3
        // and Dm has 1, hence the {2, 3, 1} expected in chordsPerBlock.
        bassChords.progression = "C-G+Am-F-E+Dm";
        bassChords.progressionDegrees = Ints{0, 7, 9};
        // Only the bass track has a progression, so the one found in the chords request below must
        // come from another stem's track.
        const PromptCacheManager::ProjectContext full{
            ScaleKey::aMinor,
            96,
            {track(V3Stem::chords), track(V3Stem::bass, bassChords), track(V3Stem::melody), track(V3Stem::drums)}};
        // Drums take the tempo but neither key nor progression, even though the project has both.
        auto drums = PromptCacheManager::makeSearchRequest("q", V3Stem::drums, full);
        QCOMPARE(drums.bpm, std::optional<qint64>(96));
        QVERIFY(!drums.keyDegrees && !drums.progression);
        auto melody = PromptCacheManager::makeSearchRequest("q", V3Stem::melody, full);
        // Twelve entries with ones at 0, 4 and 9; counted from C these are C, E and A, the notes
        // of the A minor chord.
        QCOMPARE(*melody.keyDegrees, (Ints{1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
        QVERIFY(!melody.progression && !melody.bpm);
        auto chords = PromptCacheManager::makeSearchRequest("q", V3Stem::chords, full);
        QCOMPARE(*chords.progression->chordsPerBlock, (Ints{2, 3, 1}));
        QCOMPARE(*chords.progression->progressionDegrees, (Ints{0, 7, 9}));
        // With a drums track as the project's only one, a bass request carries no musical
        // constraints, although key and tempo are given.
        auto alone =
            PromptCacheManager::makeSearchRequest("q", V3Stem::bass, {ScaleKey::aMinor, 96, {track(V3Stem::drums)}});
        QVERIFY(!alone.keyDegrees && !alone.progression && !alone.bpm);
    }

    void defaultPages()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        m.loadDefaultSamples(V3Stem::drums);
        // Asked again while the first load is in flight; the fetch count below stays at one.
        m.loadDefaultSamples(V3Stem::drums);
        QVERIFY(m.isLoadingDefaultSamples(V3Stem::drums));
        QTRY_VERIFY(!m.isLoadingDefaultSamples(V3Stem::drums));
        QCOMPARE(service.fetches.size(), 1);
        // A full page of 20 means that more may follow.
        QVERIFY(m.hasMoreDefaultSamples(V3Stem::drums));
        // The samples are already there, so this call must not fetch again.
        m.loadDefaultSamples(V3Stem::drums);
        QCOMPARE(service.fetches.size(), 1);

        m.loadMoreDefaultSamples(V3Stem::drums);
        QTRY_VERIFY(!m.isLoadingMoreDefaultSamples(V3Stem::drums));
        // A failed page must not advance the paging: page 2 is requested here and again by the
        // next call.
        service.fetchFails = true;
        m.loadMoreDefaultSamples(V3Stem::drums);
        QTRY_VERIFY(!m.isLoadingMoreDefaultSamples(V3Stem::drums));
        service.fetchFails = false;
        // One short of a full page, which marks the end of the list.
        service.pageSizeAnswered = 19;
        m.loadMoreDefaultSamples(V3Stem::drums);
        QTRY_VERIFY(!m.isLoadingMoreDefaultSamples(V3Stem::drums));
        QCOMPARE(service.fetches.size(), 4);
        QCOMPARE(service.fetches[1].second, 1);
        QCOMPARE(service.fetches[2].second, 2);
        QCOMPARE(service.fetches[3].second, 2); // the failed page again
        const auto list = m.defaultSamplesByStem().value(V3Stem::drums);
        // The first page and page 1 give 20 each and the short page 2 gives 19, so 59; the failed
        // attempt adds nothing.
        QCOMPARE(list.size(), 59);
        QCOMPARE(list[20].id, QStringLiteral("dr-p1-0"));
        QCOMPARE(list[40].id, QStringLiteral("dr-p2-0"));
        QVERIFY(!m.hasMoreDefaultSamples(V3Stem::drums));
        m.loadMoreDefaultSamples(V3Stem::drums);
        QCOMPARE(service.fetches.size(), 4);
    }

    void invalidation()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        for (V3Stem stem : {V3Stem::bass, V3Stem::drums, V3Stem::melody})
            m.loadDefaultSamples(stem);
        QTRY_COMPARE(m.defaultSamplesByStem().size(), 3);

        // The stem passed is the one spared: bass stays while drums and melody are dropped.
        m.invalidate(V3Stem::bass, PromptCacheManager::InvalidationMode::hardClear);
        QCOMPARE(m.defaultSamplesByStem().keys(), QList<V3Stem>{V3Stem::bass});
        QCOMPARE(m.invalidationCounter(), 1);
        // Without a stem everything goes. The second call finds the cache empty and still counts,
        // taking the counter from 1 to 3.
        m.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
        m.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
        QVERIFY(m.defaultSamplesByStem().isEmpty());
        QCOMPARE(m.invalidationCounter(), 3);

        m.loadDefaultSamples(V3Stem::drums);
        m.loadDefaultSamples(V3Stem::melody);
        QTRY_COMPARE(m.defaultSamplesByStem().size(), 2);
        // A size other than the cached 20 makes the moment visible when refreshed samples replace
        // the old ones.
        service.pageSizeAnswered = 5;
        const int before = service.fetches.size();
        m.invalidate(V3Stem::melody, PromptCacheManager::InvalidationMode::silentRefresh);
        QCOMPARE(m.defaultSamplesByStem().value(V3Stem::drums).size(), 20); // still shown
        QTRY_COMPARE(m.defaultSamplesByStem().value(V3Stem::drums).size(), 5);
        // Melody is spared, so drums are the only stem fetched again.
        QCOMPARE(service.fetches.size(), before + 1);

        // With fetches failing, both stems end up needing a refresh, but the five old samples stay
        // on show.
        service.fetchFails = true;
        m.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::silentRefresh);
        QTRY_VERIFY(m.needsRefresh(V3Stem::drums) && m.needsRefresh(V3Stem::melody));
        QCOMPARE(m.defaultSamplesByStem().value(V3Stem::drums).size(), 5);
        service.fetchFails = false;
        // A stem that needs a refresh is fetched despite its cached list, unlike the repeated load
        // in defaultPages, and success clears the mark.
        m.loadDefaultSamples(V3Stem::drums);
        QVERIFY(m.isLoadingDefaultSamples(V3Stem::drums));
        QTRY_VERIFY(!m.isLoadingDefaultSamples(V3Stem::drums));
        QVERIFY(!m.needsRefresh(V3Stem::drums));
    }

    void cancelledLoadAppliesNothing()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        service.fetchDelay = 100ms;
        m.loadDefaultSamples(V3Stem::bass);
        m.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::hardClear);
        QVERIFY(!m.isLoadingDefaultSamples(V3Stem::bass));
        // Longer than the 100 ms fetch, so a late answer would have been stored by now if the
        // clear had not stopped it.
        QTest::qWait(150);
        QVERIFY(m.defaultSamplesByStem().isEmpty());
    }

    // The fetches a manager cancels as it goes can end inside its destructor; by then its owner may
    // be half gone, so no one may hear of them.
    void aManagerGoingAwayTellsNoOne()
    {
        // Held by pointer so that the test decides when the destructor runs.
        auto m = std::make_unique<PromptCacheManager>();
        AbortedReply reply;
        m->fetchSamples = [&reply](V3Stem, std::optional<QStringList>, std::optional<QStringList>,
                                   std::optional<qint64>, std::optional<qint64>,
                                   CancellationToken token) -> QCoro::Task<QList<V3Sample>> {
            // Cancelling the token calls finish(), which resumes this coroutine inside the cancel
            // itself. The registration is a local, so it lives in the coroutine frame across the
            // await.
            const auto registration = token.onCancel([&reply] { reply.finish(); });
            co_await reply.finished();
            co_return QList<V3Sample>{};
        };
        m->getTagsForStem = [](V3Stem) { return QStringList{"Soul"}; };
        m->getProjectContext = [] {
            return PromptCacheManager::ProjectContext{ScaleKey::cMajor, 120, {track(V3Stem::melody)}};
        };
        m->loadDefaultSamples(V3Stem::bass);
        QVERIFY(m->isLoadingDefaultSamples(V3Stem::bass));
        // Connected after the load has begun, so signals from its start are not counted and what
        // is heard can come only from the destruction.
        int heard = 0;
        for (auto signal :
             {&PromptCacheManager::loadingDefaultStemsChanged, &PromptCacheManager::defaultSamplesByStemChanged,
              &PromptCacheManager::defaultSamplesPageChanged})
            connect(m.get(), signal, this, [&heard] { ++heard; });
        m.reset();
        QCOMPARE(heard, 0);
    }

    void promptText()
    {
        PromptCacheManager m;
        FakeService service;
        service.bind(m);
        m.setPromptText("  warm  ");
        // Joining leaves one space between old and new text, while the trailing space of the
        // appended part survives.
        m.appendPromptText("piano ");
        QCOMPARE(m.promptText(), QStringLiteral("warm piano "));
        // Text of whitespace alone counts as empty, so the append adds no leading space.
        m.setPromptText(" \n");
        m.appendPromptText("soul");
        QCOMPARE(m.promptText(), QStringLiteral("soul"));
        // Matching ignores case and looks inside words: PIANOS holds Piano and soulful holds Soul.
        // The result follows the order of the tag list, not of the prompt, where bright comes
        // first.
        m.setPromptText("bright PIANOS with soulful keys");
        QCOMPARE(m.tagsInPrompt(V3Stem::chords), (QStringList{"Piano", "Soul", "Bright"}));
        m.setPromptText("just piano");
        QCOMPARE(m.tagsInPrompt(V3Stem::chords), QStringList{"Piano"});

        m.setPromptText("  mellow  ");
        m.performPromptSearch(V3Stem::melody);
        QTRY_VERIFY(!m.isSearchingByPrompt());
        // Without a stem this clears the current prompt and leaves the cache, or the restore below
        // would find nothing.
        m.clearPromptSearch();
        m.restoreCachedPrompt(V3Stem::melody);
        QCOMPARE(m.promptText(), QStringLiteral("mellow"));
        QCOMPARE(m.promptSearchResults().size(), 3);
        // Bass was never searched, so restoring it leaves text and results empty instead of
        // keeping melody's.
        m.restoreCachedPrompt(V3Stem::bass);
        QCOMPARE(m.promptText(), QString());
        QVERIFY(m.promptSearchResults().isEmpty());
        m.clearPromptSearch(V3Stem::melody);
        QVERIFY(m.promptCacheByStem().isEmpty());
    }

    void protocolForwardsToTheManager()
    {
        Picker picker;
        FakeService service;
        service.bind(picker.manager);
        // Calls go through the base reference, so it is the interface's own forwarding that is
        // tested.
        SampleSelectable &s = picker;
        s.setPromptText("soul strings");
        QCOMPARE(s.tagsInPrompt(V3Stem::melody), QStringList{"Soul"});
        s.performPromptSearch(V3Stem::melody);
        QCOMPARE(s.isSearchingByPrompt(), picker.manager.isSearchingByPrompt());
        QVERIFY(s.isSearchingByPrompt());
        QTRY_VERIFY(!s.isSearchingByPrompt());
        QCOMPARE(s.promptSearchResults(), picker.manager.promptSearchResults());
        QCOMPARE(s.promptCacheByStem().size(), 1);
        s.loadDefaultSamples(V3Stem::bass);
        QVERIFY(s.isLoadingDefaultSamples(V3Stem::bass));
        // Twenty samples can come only from the bound FakeService, since Picker's own fetchSamples
        // returns none.
        QTRY_COMPARE(s.defaultSamplesByStem().value(V3Stem::bass).size(), 20);
    }
};

QTEST_GUILESS_MAIN(StatePromptCacheTest)
#include "tst_StatePromptCache.moc"
