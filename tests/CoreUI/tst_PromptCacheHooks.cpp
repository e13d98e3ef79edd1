// The prompt cache's hooks as sample selection and the editor set them: what a search
// tells analytics, and what the hooks do once their owner is gone.
#include "FeatureSupport/PromptCache/PromptCacheHooks.h"
#include "tests/support/RunTask.h"
#include "tests/CoreUI/FakeSampleModel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using FakeSamples::FakeModel;

namespace {
// One sample per word of the query, after a short wait as over the network.
V3APIClient searchService()
{
    V3APIClient api = V3APIClient::unimplemented();
    api.searchStemsByQuery = [](V3StemSearchQueryRequest request) -> QCoro::Task<V3StemSearchQueryResponse> {
        co_await cancellableSleep(30ms, CancellationToken());
        V3StemSearchQueryResponse response;
        for (const QString &word : request.query.split(u' ', Qt::SkipEmptyParts))
            response.samples << FakeSamples::sample(word);
        response.count = response.samples.size();
        co_return response;
    };
    return api;
}
} // namespace

class tst_PromptCacheHooks : public QObject {
    Q_OBJECT
    QList<AnalyticsEvent> m_events;
    int m_contextCalls = 0;

    void hook(PromptCacheManager &manager, FakeModel &owner, AnalyticsEvent::Editor editor)
    {
        setPromptCacheHooks(manager, &owner, owner,
                            {searchService(), [this](const AnalyticsEvent &event) { m_events << event; }, editor,
                             [this]() -> std::optional<PromptCacheManager::ProjectContext> {
                                 ++m_contextCalls;
                                 return PromptCacheManager::ProjectContext{ScaleKey::cMajor, 120, {}};
                             }});
    }

private slots:
    void init()
    {
        m_events.clear();
        m_contextCalls = 0;
    }

    void aSearchIsTrackedAsTheOwnersEditor_data()
    {
        QTest::addColumn<AnalyticsEvent::Editor>("editor");
        QTest::newRow("sample selection") << AnalyticsEvent::Editor::loop;
        QTest::newRow("song editor") << AnalyticsEvent::Editor::song;
    }

    void aSearchIsTrackedAsTheOwnersEditor()
    {
        QFETCH(AnalyticsEvent::Editor, editor);
        FakeModel owner;
        PromptCacheManager manager;
        hook(manager, owner, editor);
        manager.setPromptText(QStringLiteral("warm soft keys"));
        manager.performPromptSearch(V3Stem::chords);
        QTRY_VERIFY(!manager.isSearchingByPrompt());
        QCOMPARE(manager.promptSearchResults().size(), 3);
        QCOMPARE(m_contextCalls, 1);
        QCOMPARE(m_events.size(), 1);
        const auto *searched = std::get_if<AnalyticsEvent::PromptSearched>(&m_events.first().value);
        QVERIFY(searched);
        QCOMPARE(searched->query, QStringLiteral("warm soft keys"));
        QCOMPARE(searched->stem, std::optional(V3Stem::chords));
        QCOMPARE(searched->resultCount, 3);
        QCOMPARE(searched->editor, editor);
    }

    // The owner and its cache go while the request is out: the search ends cancelled
    // and untracked, and it reads nothing of the closure the cache dropped (such a read
    // shows under valgrind or the sanitizer build).
    void theOwnerGoesDuringASearch()
    {
        auto owner = std::make_unique<FakeModel>();
        auto manager = std::make_unique<PromptCacheManager>();
        hook(*manager, *owner, AnalyticsEvent::Editor::loop);
        QCoro::Task<QList<V3Sample>> search = manager->searchStemsByQuery({QStringLiteral("warm keys")}, {});
        manager.reset();
        owner.reset();
        QVERIFY_THROWS_EXCEPTION(CancelledError, testing::runTask(std::move(search)));
        QVERIFY(m_events.isEmpty());
    }

    // Once the owner is gone no hook reaches it or its project.
    void hooksAfterTheOwnerIsGone()
    {
        auto owner = std::make_unique<FakeModel>();
        PromptCacheManager manager;
        hook(manager, *owner, AnalyticsEvent::Editor::song);
        QCOMPARE(manager.getTagsForStem(V3Stem::bass), owner->tags);
        owner.reset();
        QVERIFY(manager.getTagsForStem(V3Stem::bass).isEmpty());
        QVERIFY(!manager.getProjectContext());
        QCOMPARE(m_contextCalls, 0);
        QVERIFY_THROWS_EXCEPTION(CancelledError, testing::runTask(manager.fetchSamples(V3Stem::bass, std::nullopt,
                                                                                       std::nullopt, 0, 20, {})));
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 testing::runTask(manager.searchStemsByQuery({QStringLiteral("keys")}, {})));
        QVERIFY(m_events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_PromptCacheHooks)
#include "tst_PromptCacheHooks.moc"
