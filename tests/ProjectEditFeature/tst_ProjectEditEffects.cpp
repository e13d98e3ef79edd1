// The song editor's effect editor on its own: a working copy it writes through,
// the block menu and modal it opens, a recording player and its analytics.
#include "EditorFixtures.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Music/EffectCodec.h"
#include "ProjectEditFeature/ProjectEditEffects.h"

#include <QTest>

class ProjectEditEffectsTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    std::optional<V3Project> m_project;
    QStringList m_calls; // what the part asked of the editor, in order
    QList<AnalyticsEvent::EffectChanged> m_events;
    std::unique_ptr<AnalyticsDebouncer> m_debouncer;
    CancellationSource m_alive;
    std::unique_ptr<ProjectEditEffects> m_part;

    ProjectEditEffects::Editor editor()
    {
        ProjectEditEffects::Editor e;
        e.project = [this]() -> const std::optional<V3Project> & { return m_project; };
        e.setProject = [this](const V3Project &project) {
            m_project = project;
            m_calls << "write";
        };
        e.selectBlock = [this](int block) { m_calls << QStringLiteral("block %1").arg(block); };
        e.setModal = [this](const ProjectEditModalType &modal) {
            m_calls
                << (modal == ProjectEditModalType::none()
                        ? QStringLiteral("modal none")
                        : QStringLiteral("modal %1 %2 %3").arg(modal.trackId, rawValue(modal.stem)).arg(modal.index));
        };
        return e;
    }

    QMap<EffectSelectionType, double> stored(const QString &id) const
    {
        return EffectCodec::values(trackWithId(m_project->trackData, id)->effects.value_or(QList<V3TrackEffect>{}));
    }

private slots:
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_project = fixtures::project();
        m_project->trackData.tracks[1].effects = QList<V3TrackEffect>{V3TrackEffect::make("high_cut", 0.2)};
        m_calls.clear();
        m_events.clear();
        m_debouncer = std::make_unique<AnalyticsDebouncer>(std::chrono::milliseconds(50));
        m_alive = CancellationSource();
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) {
            if (const auto *changed = std::get_if<AnalyticsEvent::EffectChanged>(&event.value))
                m_events << *changed;
        };
        m_part = std::make_unique<ProjectEditEffects>(m_player, *m_debouncer, analytics, m_alive.token(), editor());
    }
    void cleanup()
    {
        m_part.reset();
        m_debouncer.reset();
    }

    // Opening selects the block, then shows the track's modal; ending closes it and
    // forgets the values. A track it does not know opens nothing.
    void openAndEnd()
    {
        m_part->open("xx", 0);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(!m_part->editingTrackId());

        m_part->open("bs", 2);
        QCOMPARE(m_calls, (QStringList{"block 2", "modal bs bs 2"}));
        QCOMPARE(m_part->editingBlockIndex(), std::optional(2));
        QCOMPARE(m_part->editingValues().value(EffectSelectionType::highCut), 0.2);
        QCOMPARE(m_part->editingValues(), ProjectEditEffects::mergedValues(stored("bs"), V3Stem::bass));
        m_part->end();
        QCOMPARE(m_calls.last(), QStringLiteral("modal none"));
        QVERIFY(!m_part->editingTrackId());
        QVERIFY(m_part->editingValues().isEmpty());
        // Closed, the values are the track's again.
        QCOMPARE(m_part->values("bs", 2, V3Stem::bass), ProjectEditEffects::mergedValues(stored("bs"), V3Stem::bass));
        QCOMPARE(m_part->values("xx", 0, V3Stem::drums), ProjectEditEffects::defaultValues(V3Stem::drums));
    }

    void updates_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored"); // -1: removed
        QTest::newRow("a value") << 0.45 << 0.45;
        QTest::newRow("too much is full") << 1.5 << 1.0;
        QTest::newRow("at the tolerance the effect goes") << EffectCodec::tolerance << -1.0;
    }
    // Every change is written and reaches the player with the project that holds it.
    void updates()
    {
        QFETCH(double, value);
        QFETCH(double, stored);
        m_part->update("bs", 1, EffectSelectionType::reverb, value);
        QCOMPARE(m_calls, QStringList{"write"});
        const QMap<EffectSelectionType, double> values = this->stored("bs");
        QCOMPARE(values.contains(EffectSelectionType::reverb), stored >= 0);
        if (stored >= 0)
            QCOMPARE(values.value(EffectSelectionType::reverb), stored);
        QCOMPARE(values.value(EffectSelectionType::highCut), 0.2); // the others stay
        QCOMPARE(m_player->compositions.size(), 1);
        QCOMPARE(m_player->currentProject()->trackData, m_project->trackData);
        QCOMPARE(m_part->editingValues(), ProjectEditEffects::mergedValues(values, V3Stem::bass));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<double>("value");
        QTest::newRow("not a number") << "bs" << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << "bs" << std::numeric_limits<double>::infinity();
        QTest::newRow("no such track") << "xx" << 0.5;
    }
    void refused()
    {
        QFETCH(QString, trackId);
        QFETCH(double, value);
        const V3Project before = *m_project;
        m_part->update(trackId, 0, EffectSelectionType::reverb, value);
        QCOMPARE(*m_project, before);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(m_player->compositions.isEmpty());
        QTest::qWait(100);
        QVERIFY(m_events.isEmpty());
    }

    // One event per burst and effect, from the value before the burst; the editor
    // dropping its pending events drops them; after the editor went an event
    // still goes, with the new value as the old one.
    void oneEventPerBurst()
    {
        for (double v : {0.3, 0.5, 0.7})
            m_part->update("bs", 0, EffectSelectionType::highCut, v);
        m_part->update("bs", 0, EffectSelectionType::reverb, 0.4);
        QTRY_COMPARE(m_events.size(), 2);
        QCOMPARE(m_events.at(0).oldValue, QStringLiteral("0.20"));
        QCOMPARE(m_events.at(0).newValue, QStringLiteral("0.70"));
        QCOMPARE(m_events.at(1).oldValue, QStringLiteral("0.00"));

        m_part->update("bs", 0, EffectSelectionType::highCut, 0.1);
        m_debouncer->cancelAll();
        QTest::qWait(150);
        QCOMPARE(m_events.size(), 2);

        m_part->update("bs", 0, EffectSelectionType::highCut, 0.9);
        m_alive.cancel();
        QTRY_COMPARE(m_events.size(), 3);
        QCOMPARE(m_events.at(2).oldValue, QStringLiteral("0.90"));
    }
};

QTEST_GUILESS_MAIN(ProjectEditEffectsTest)
#include "tst_ProjectEditEffects.moc"
