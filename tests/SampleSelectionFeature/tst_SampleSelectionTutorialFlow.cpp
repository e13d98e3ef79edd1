#include "SampleSelectionFeature/Tutorial/SampleSelectionTutorialFlow.h"

#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"

#include <QSignalSpy>
#include <QTest>

using Step = SampleSelectionTutorialStep;
Q_DECLARE_METATYPE(QList<Step>)

class TestSampleSelectionTutorialFlow : public QObject {
    Q_OBJECT

    bool m_hasOpened = false;
    bool m_hasTracks = false;
    bool m_canAdd = false;
    QList<AnalyticsEvent> m_events;
    std::optional<Dependencies::Scope> m_scope;

    std::unique_ptr<SampleSelectionTutorialFlow> makeFlow()
    {
        return std::make_unique<SampleSelectionTutorialFlow>(
            SampleSelectionTutorialFlow::Project{[this] { return m_hasTracks; }, [this] { return m_canAdd; }},
            Dependencies::current().get<AnalyticsClient>());
    }

private slots:
    void init()
    {
        m_hasOpened = false;
        m_hasTracks = false;
        m_canAdd = false;
        m_events.clear();
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        defaults.hasOpenedSampleSelection = [this] { return m_hasOpened; };
        defaults.setHasOpenedSampleSelection = [this](bool opened) { m_hasOpened = opened; };
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
        }));
    }

    void cleanup() { m_scope.reset(); }

    // From start to the end by "Next": the tips the project can show, in order, then "completed".
    void theTipsFollowWhatTheProjectCanShow_data()
    {
        QTest::addColumn<bool>("hasTracks");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<QList<Step>>("steps");
        QTest::newRow("tracks, a stem to add")
            << true << true
            << QList<Step>{Step::replaceSwipe, Step::deleteSwipe, Step::add,       Step::effectsAndSamples,
                           Step::bpm,          Step::key,         Step::songEditor};
        QTest::newRow("tracks, every stem there")
            << true << false << QList<Step>{Step::replaceSwipe, Step::deleteSwipe, Step::effectsAndSamples,
                                            Step::bpm,          Step::key,         Step::songEditor};
        QTest::newRow("no track, a stem to add: the add tip first, shown once")
            << false << true << QList<Step>{Step::add, Step::bpm, Step::key, Step::songEditor};
        QTest::newRow("no track, nothing to add")
            << false << false << QList<Step>{Step::bpm, Step::key, Step::songEditor};
    }
    void theTipsFollowWhatTheProjectCanShow()
    {
        QFETCH(bool, hasTracks);
        QFETCH(bool, canAdd);
        QFETCH(QList<Step>, steps);
        m_hasTracks = hasTracks;
        m_canAdd = canAdd;
        m_hasOpened = true;
        const auto flow = makeFlow();
        QSignalSpy sessions(flow.get(), &SampleSelectionTutorialFlow::sessionIDChanged);
        const QUuid before = flow->sessionID();
        flow->start();
        QCOMPARE(sessions.count(), 1);
        QVERIFY(flow->sessionID() != before);
        QCOMPARE(flow->didStartWithAdd(), !hasTracks && canAdd);
        QList<Step> shown;
        while (const std::optional<Step> step = flow->currentStep()) {
            shown << *step;
            QVERIFY(shown.size() <= 7);
            flow->advance();
        }
        QCOMPARE(shown, steps);
        QCOMPARE(m_events,
                 QList<AnalyticsEvent>{AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::completed}});
    }

    // A track added during the add tip brings the swipe tips in after it.
    void theAddTipLeadsToTheSwipesOnceATrackCame()
    {
        m_canAdd = true;
        const auto flow = makeFlow();
        flow->start();
        QCOMPARE(flow->currentStep(), std::optional(Step::add));
        m_hasTracks = true;
        QCOMPARE(flow->stepAfter(Step::add), std::optional(Step::replaceSwipe));
        QCOMPARE(flow->stepAfter(Step::deleteSwipe), std::optional(Step::effectsAndSamples));
    }

    void theFirstOpenPromptComesOnceAndItsAnswersAreRemembered_data()
    {
        QTest::addColumn<bool>("accepts");
        QTest::newRow("not now") << false;
        QTest::newRow("start tutorial") << true;
    }
    void theFirstOpenPromptComesOnceAndItsAnswersAreRemembered()
    {
        QFETCH(bool, accepts);
        m_hasTracks = true;
        const auto flow = makeFlow();
        QVERIFY(flow->isFirstOpen());
        QVERIFY(flow->takeFirstOpenPrompt());
        QVERIFY(!flow->takeFirstOpenPrompt());
        QSignalSpy firstOpen(flow.get(), &SampleSelectionTutorialFlow::isFirstOpenChanged);
        bool closed = false;
        const auto close = [&] {
            QVERIFY(m_hasOpened); // marked before the prompt closes
            closed = true;
        };
        if (accepts)
            flow->acceptFirstOpen(close);
        else
            flow->declineFirstOpen(close);
        QVERIFY(closed);
        QVERIFY(!flow->isFirstOpen());
        QCOMPARE(firstOpen.count(), 1);
        QCOMPARE(flow->currentStep(), accepts ? std::optional(Step::replaceSwipe) : std::nullopt);
        QCOMPARE(m_events,
                 QList<AnalyticsEvent>{
                     accepts
                         ? AnalyticsEvent(AnalyticsEvent::TutorialBegin{AnalyticsEvent::TutorialSource::firstOpen})
                         : AnalyticsEvent(AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::skipped})});
        // A model made later asks nothing.
        QVERIFY(!makeFlow()->takeFirstOpenPrompt());
    }

    void skippingEndsTheTipsAndRestartingKeepsThem()
    {
        m_hasTracks = true;
        m_hasOpened = true;
        const auto flow = makeFlow();
        flow->start();
        flow->advance();
        const QUuid session = flow->sessionID();
        flow->restartTips();
        QVERIFY(flow->sessionID() != session);
        QCOMPARE(flow->currentStep(), std::optional(Step::deleteSwipe));
        QVERIFY(m_events.isEmpty());
        flow->skip();
        QCOMPARE(flow->currentStep(), std::nullopt);
        QCOMPARE(m_events,
                 QList<AnalyticsEvent>{AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::skipped}});
        flow->advance(); // no tip: nothing more
        QCOMPARE(m_events.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSampleSelectionTutorialFlow)
#include "tst_SampleSelectionTutorialFlow.moc"
