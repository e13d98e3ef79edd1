/*
 * Checks which tutorial tip is shown and when, by driving a flow without any screen. The flow asks
 * two callbacks whether the project has tracks and whether a stem can be added, and these read
 * fields of the test object, so a test can change the project while the flow runs. Advancing,
 * skipping and answering the first-open prompt are checked by the current step, the session id and
 * the recorded analytics events. The last test sends the signals of an editing object by hand and
 * watches how the tip reacts. init() must run first, as it supplies the clients the flow uses.
 */
#include "SampleSelectionFeature/Tutorial/SampleSelectionTutorialFlow.h"

#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"

#include <QSignalSpy>
#include <QTest>

using Step = SampleSelectionTutorialStep;
// Lets the step list, and the optional step below, be used as columns of the data tables.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(std::optional<Step>)

class TestSampleSelectionTutorialFlow : public QObject {
    Q_OBJECT

    bool m_hasOpened = false;
    // Read by the flow through a callback each time it asks, so a change takes effect on a flow
    // that already exists.
    bool m_hasTracks = false;
    bool m_canAdd = false;
    QList<AnalyticsEvent> m_events;
    // Keeps the replaced clients in force from init() until cleanup().
    std::optional<Dependencies::Scope> m_scope;

    // Takes the analytics client from the current scope, so it must be called after init() for its
    // events to land in m_events. The callbacks hold this object and not copies of the two flags.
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
        // Reading and writing go to the same field, so a flow made later in a test sees what an
        // earlier one stored.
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
        // The full order has seven steps. Without a stem to add, the add tip drops out; without
        // tracks, both swipes and the effects tip drop out, as they have nothing to point at.
        QTest::newRow("tracks, a stem to add")
            << true << true
            << QList<Step>{Step::replaceSwipe, Step::deleteSwipe, Step::add,       Step::effectsAndSamples,
                           Step::bpm,          Step::key,         Step::songEditor};
        QTest::newRow("tracks, every stem there")
            << true << false << QList<Step>{Step::replaceSwipe, Step::deleteSwipe, Step::effectsAndSamples,
                                            Step::bpm,          Step::key,         Step::songEditor};
        // With tracks the add tip comes third; here it opens the tutorial and must not turn up
        // again at its usual place.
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
        // Each start gets a new session id, announced once.
        const QUuid before = flow->sessionID();
        flow->start();
        QCOMPARE(sessions.count(), 1);
        QVERIFY(flow->sessionID() != before);
        // True in just one of the four rows, the one without tracks but with a stem to add.
        QCOMPARE(flow->didStartWithAdd(), !hasTracks && canAdd);
        QList<Step> shown;
        while (const std::optional<Step> step = flow->currentStep()) {
            shown << *step;
            // Seven is the length of the longest row, so a flow that goes round in circles fails
            // here and does not hang.
            QVERIFY(shown.size() <= 7);
            flow->advance();
        }
        QCOMPARE(shown, steps);
        // One event for the whole run: starting by start() and moving between tips record nothing.
        QCOMPARE(m_events,
                 QList<AnalyticsEvent>{AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::completed}});
    }

    // A track added during the add tip brings the swipe tips in after it.
    void theAddTipLeadsToTheSwipesOnceATrackCame()
    {
        // init() has left the project without tracks, so the flow starts at the add tip.
        m_canAdd = true;
        const auto flow = makeFlow();
        flow->start();
        QCOMPARE(flow->currentStep(), std::optional(Step::add));
        m_hasTracks = true;
        // In the usual order the effects tip follows the add tip. As this flow began with the add
        // tip and a track exists by now, the swipes come next, and after them the add tip is
        // passed over, having been shown.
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
        // Taking the prompt uses it up, so a screen shown twice does not ask twice.
        QVERIFY(!flow->takeFirstOpenPrompt());
        QSignalSpy firstOpen(flow.get(), &SampleSelectionTutorialFlow::isFirstOpenChanged);
        bool closed = false;
        const auto close = [&] {
            // A failure here leaves the lambda before closed is set, so the check after the answer
            // fails too.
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
        // Accepting starts the tips at once, at the first one a project with tracks can show;
        // declining leaves none.
        QCOMPARE(flow->currentStep(), accepts ? std::optional(Step::replaceSwipe) : std::nullopt);
        // Either answer gives exactly one event: a begin that names the first open as its source,
        // or a completion with the outcome skipped.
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
        // Moves on from the first tip, so that a restart which wrongly went back to the beginning
        // would be noticed.
        flow->advance();
        const QUuid session = flow->sessionID();
        flow->restartTips();
        // A restart gives the tips a new session but keeps the step, and it counts as neither an
        // end nor a beginning in the analytics.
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

    // The tips that wait for an edit follow what the editing tells: the add and replace tips go
    // while their edit runs, the add tip comes back when no track went in, the tutorial moves on
    // once a swap is done or a track deleted; an edit under another tip changes nothing.
    void theTipsFollowTheEdits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<Step>("tip");
        QTest::addColumn<std::optional<Step>>("during");
        QTest::addColumn<std::optional<Step>>("after");
        // Typed, because a bare nullopt would not match the column's type.
        const std::optional<Step> none;
        QTest::newRow("add under its tip, a track in")
            << "add" << true << Step::add << none << std::optional(Step::effectsAndSamples);
        QTest::newRow("add under its tip, none in") << "add" << false << Step::add << none << std::optional(Step::add);
        QTest::newRow("add under another tip")
            << "add" << true << Step::bpm << std::optional(Step::bpm) << std::optional(Step::bpm);
        QTest::newRow("swap under its tip, swapped")
            << "swap" << true << Step::replaceSwipe << none << std::optional(Step::deleteSwipe);
        // A failed swap leaves no tip behind, unlike a failed add, after which the add tip
        // returns.
        QTest::newRow("swap under its tip, failed: the tip stays gone")
            << "swap" << false << Step::replaceSwipe << none << none;
        QTest::newRow("swap under another tip") << "swap" << true << Step::deleteSwipe
                                                << std::optional(Step::deleteSwipe) << std::optional(Step::deleteSwipe);
        // A deletion is one signal with no running phase, so the test checks just the step after
        // it.
        QTest::newRow("deletion under its tip")
            << "delete" << true << Step::deleteSwipe << std::optional(Step::add) << std::optional(Step::add);
        QTest::newRow("deletion under another tip")
            << "delete" << true << Step::key << std::optional(Step::key) << std::optional(Step::key);
    }
    void theTipsFollowTheEdits()
    {
        QFETCH(QString, edit);
        QFETCH(bool, succeeds);
        QFETCH(Step, tip);
        QFETCH(std::optional<Step>, during);
        QFETCH(std::optional<Step>, after);
        // With tracks and a stem to add, all seven steps are possible: deleteSwipe leads to add,
        // and add leads to effectsAndSamples.
        m_hasTracks = true;
        m_canAdd = true;
        m_hasOpened = true;
        // Only the signals are used: the editing's collaborators are never asked.
        PromptCacheManager prompts;
        SampleSelectionPreviewAudio audio(SampleSelectionAudio{}, AnalyticsClient{});
        TaskScope tasks;
        SampleTrackEditing editing({}, {}, {}, {}, prompts, audio, tasks, AnalyticsClient{}, NotificationClient{});
        // Declared after the editing, so it is destroyed before the object whose signals it
        // follows.
        const auto flow = makeFlow();
        flow->follow(editing);
        // Puts the flow straight at the tip of the row, without start(), so that no earlier step
        // takes part.
        flow->setCurrentStep(tip);
        if (edit == QLatin1String("add")) {
            emit editing.stemAddStarted(V3Stem::drums);
            QCOMPARE(flow->currentStep(), during);
            emit editing.stemAddEnded(V3Stem::bass, succeeds); // another stem's add: not the one under the tip
            QCOMPARE(flow->currentStep(), during);
            emit editing.stemAddEnded(V3Stem::drums, succeeds);
        } else if (edit == QLatin1String("swap")) {
            // Starts and ends are matched by track id: the end for t-2 must leave the tip as it
            // was, and the end for t-1 moves it.
            emit editing.trackSwapStarted(QStringLiteral("t-1"));
            QCOMPARE(flow->currentStep(), during);
            emit editing.trackSwapEnded(QStringLiteral("t-2"), succeeds);
            QCOMPARE(flow->currentStep(), during);
            emit editing.trackSwapEnded(QStringLiteral("t-1"), succeeds);
        } else {
            emit editing.trackDeleted(QStringLiteral("t-1"));
        }
        QCOMPARE(flow->currentStep(), after);
    }
};

QTEST_GUILESS_MAIN(TestSampleSelectionTutorialFlow)
#include "tst_SampleSelectionTutorialFlow.moc"
