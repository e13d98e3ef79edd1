// The song editor's tempo and key on their own, with and without the shared
// project state: a working copy it writes through, a recording player, its analytics.
#include "EditorFixtures.h"

#include "Core/Music/KeyStepperHelper.h"
#include "ProjectEditFeature/ProjectEditTempoKey.h"

#include <QSignalSpy>
#include <QTest>

// Tests ProjectEditTempoKey without a view model: make hands it callbacks onto a working copy held
// by the test, and the tests then compare that copy, the recording player, the shared state and
// the analytics events. A change of tempo or key should reach each of them once, and a repeated
// value none. The part holds a reference to the debouncer, so cleanup destroys the part first.
class ProjectEditTempoKeyTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    std::shared_ptr<V3ProjectState> m_state;
    // The working copy. The part reads and replaces it through the callbacks given in make, and a
    // test empties it to see how the part behaves without one.
    std::optional<V3Project> m_project;
    int m_keyChanges = 0;
    QList<AnalyticsEvent::ProjectSettingChanged> m_events;
    std::unique_ptr<AnalyticsDebouncer> m_debouncer;
    CancellationSource m_alive;
    std::unique_ptr<ProjectEditTempoKey> m_part;

    // Builds the part on a project at 96 BPM in C major, the starting point for the numbers in the
    // tests. Without the shared state the part has to keep its own baselines.
    void make(bool withState)
    {
        V3Project project = fixtures::project();
        project.bpm = 96;
        project.key = ScaleKey::cMajor;
        m_project = project;
        m_state = withState ? std::make_shared<V3ProjectState>(project, false) : nullptr;
        ProjectEditTempoKey::Editor e;
        // The explicit return type keeps this a reference to m_project, so the part sees the
        // optional itself, including when a test empties it.
        e.project = [this]() -> const std::optional<V3Project> & { return m_project; };
        e.setProject = [this](const V3Project &p) { m_project = p; };
        e.keyChanged = [this] { ++m_keyChanges; };
        // Only track is replaced, and of the events it receives only setting changes are kept.
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) {
            if (const auto *changed = std::get_if<AnalyticsEvent::ProjectSettingChanged>(&event.value))
                m_events << *changed;
        };
        m_part = std::make_unique<ProjectEditTempoKey>(m_player, m_state, *m_debouncer, analytics, m_alive.token(), e);
        // Fixes the tempo and key that later changes are measured from.
        m_part->takeBaseline(project);
    }

private slots:
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_keyChanges = 0;
        m_events.clear();
        // Changes less than 50 ms apart count as one burst, which keeps the wait in
        // oneEventPerBurst short.
        m_debouncer = std::make_unique<AnalyticsDebouncer>(std::chrono::milliseconds(50));
        m_alive = CancellationSource();
    }
    void cleanup()
    {
        m_part.reset();
        m_debouncer.reset();
        m_state.reset();
    }

    void withAndWithoutTheSharedState_data()
    {
        QTest::addColumn<bool>("withState");
        QTest::newRow("shared state") << true;
        QTest::newRow("own baselines") << false;
    }
    // Tempo and key reach the working copy, the shared state and the player; the key
    // is the baseline moved by the offset, and the baseline stays.
    void withAndWithoutTheSharedState()
    {
        QFETCH(bool, withState);
        make(withState);
        QCOMPARE(m_part->initialProjectBpm(), qint64(96));
        QSignalSpy offsets(m_part.get(), &ProjectEditTempoKey::offsetChanged);

        // Above the upper limit, so the copy, the part and the player must agree on maxBpm, and
        // the player must never see 300.
        m_part->setBPM(300);
        QCOMPARE(m_project->bpm, ProjectEditTempoKey::maxBpm);
        QCOMPARE(m_part->bpm(), ProjectEditTempoKey::maxBpm);
        QCOMPARE(m_player->bpms, QList<qint64>{ProjectEditTempoKey::maxBpm});
        m_part->setBPM(ProjectEditTempoKey::maxBpm); // the same: nothing
        QCOMPARE(m_player->bpms.size(), 1);

        m_part->setSemitoneOffset(-2);
        const ScaleKey down = KeyStepperHelper::transpose(ScaleKey::cMajor, -2);
        QCOMPARE(m_project->key, down);
        // The player is given the transposed key together with the offset from the baseline.
        QCOMPARE(m_player->keys, (QList<std::pair<ScaleKey, int>>{{down, -2}}));
        QCOMPARE(m_part->semitoneOffset(), -2);
        // key() is the baseline and not the sounding key, so it is still C major after moving down
        // by 2.
        QCOMPARE(m_part->key(), ScaleKey(ScaleKey::cMajor));
        QCOMPARE(m_part->offset(), -2);
        QCOMPARE(offsets.size(), 1);
        QCOMPARE(m_keyChanges, 1);
        m_part->setSemitoneOffset(-2); // the same: nothing
        QCOMPARE(m_keyChanges, 1);
        QCOMPARE(m_player->keys.size(), 1);
        if (withState) {
            QCOMPARE(m_state->bpmSelectionCurrent(), ProjectEditTempoKey::maxBpm);
            QCOMPARE(m_state->project().bpm, ProjectEditTempoKey::maxBpm);
            QCOMPARE(m_state->keySelectionOffset(), -2);
            QCOMPARE(m_state->project().key, down);
            // The baseline stays at 96 while the current tempo is at the maximum.
            QCOMPARE(m_state->bpmSelectionBaseline(), qint64(96));
        }

        // Without a working copy the tempo is the one it began with, and nothing changes.
        m_project.reset();
        QCOMPARE(m_part->bpm(), qint64(96));
        m_part->setBPM(100);
        m_part->setSemitoneOffset(3);
        QCOMPARE(m_player->bpms.size(), 1);
        QCOMPARE(m_keyChanges, 1);
    }

    // The shared state's key is the one the part follows, even when another screen moved it.
    void theSharedStateLeads()
    {
        make(true);
        // Moves the baseline to 5 semitones above C major behind the part's back, while the
        // working copy still says C major.
        m_state->setKeySelectionBaselineKey(KeyStepperHelper::transpose(ScaleKey::cMajor, 5));
        m_state->setKeySelectionOffset(1);
        QCOMPARE(m_part->key(), KeyStepperHelper::transpose(ScaleKey::cMajor, 5));
        QCOMPARE(m_part->semitoneOffset(), 1);
        m_part->setSemitoneOffset(2);
        // The new offset replaces the old one and is counted from the shared baseline: 5 + 2 = 7,
        // neither 5 + 1 + 2 nor 2 from the working copy's key.
        QCOMPARE(m_project->key, KeyStepperHelper::transpose(ScaleKey::cMajor, 7));
    }

    // One event per burst, from the value before the burst to the last.
    void oneEventPerBurst()
    {
        make(true);
        // Three tempo changes and two key changes follow at once, and must end as two events
        // because each setting has its own burst.
        for (qint64 bpm : {100, 104, 108})
            m_part->setBPM(bpm);
        m_part->setSemitoneOffset(1);
        m_part->setSemitoneOffset(2);
        QTRY_COMPARE(m_events.size(), 2);
        // Looks an event up by its setting, so the test does not depend on which of the two
        // arrives first.
        const auto of = [this](AnalyticsEvent::ProjectSetting setting) {
            return *std::find_if(m_events.cbegin(), m_events.cend(),
                                 [&](const auto &e) { return e.setting == setting; });
        };
        const auto tempo = of(AnalyticsEvent::ProjectSetting::bpm);
        // From 96 before the burst to 108 at its end; the steps through 100 and 104 are not
        // reported.
        QCOMPARE(tempo.oldValue, QStringLiteral("96"));
        QCOMPARE(tempo.newValue, QStringLiteral("108"));
        const auto key = of(AnalyticsEvent::ProjectSetting::key);
        QCOMPARE(key.oldValue, ScaleKey(ScaleKey::cMajor).name());
        QCOMPARE(key.newValue, KeyStepperHelper::transpose(ScaleKey::cMajor, 2).name());
    }
};

QTEST_GUILESS_MAIN(ProjectEditTempoKeyTest)
#include "tst_ProjectEditTempoKey.moc"
