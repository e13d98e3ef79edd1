// The song editor's mutes and volumes on their own: a working copy the part
// writes through, a recording player and the analytics it sends.
#include "EditorFixtures.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "ProjectEditFeature/ProjectEditVolumes.h"

#include <QSignalSpy>
#include <QTest>

using Change = std::function<void(ProjectEditVolumes &)>;
// QTest keeps each table value in a QVariant, so a std::function column needs its own metatype;
// QList<Volumes> gets by on Qt's built-in container support.
Q_DECLARE_METATYPE(Change)
using Volumes = QHash<QString, double>;

// The part under test sees the project only through the callbacks from editor(), so the tests
// judge it by what reaches m_project, m_writes, m_mutes and the player.
class ProjectEditVolumesTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    // Plays the editor's working copy. Empty means no project is open, the case noProject() sets
    // up.
    std::optional<V3Project> m_project;
    int m_writes = 0;
    QList<AnalyticsEvent::TrackMuteToggled> m_mutes;
    std::unique_ptr<ProjectEditVolumes> m_part;

    // The callbacks capture this and read the members when called, so a later change to m_project
    // is seen by the part without building it again.
    ProjectEditVolumes::Editor editor()
    {
        ProjectEditVolumes::Editor e;
        // The spelled-out return type matters: without it the lambda would return a copy, and the
        // reference handed on would dangle.
        e.project = [this]() -> const std::optional<V3Project> & { return m_project; };
        e.setProject = [this](const V3Project &project) {
            m_project = project;
            ++m_writes;
        };
        // Other kinds of event are dropped, so the muteEvents column says nothing about them.
        e.track = [this](const AnalyticsEvent &event) {
            if (const auto *mute = std::get_if<AnalyticsEvent::TrackMuteToggled>(&event.value))
                m_mutes << *mute;
        };
        return e;
    }

    // Dereferences without a check: a project must be set and the id must be one of its tracks.
    double volume(const QString &id) const { return trackWithId(m_project->trackData, id)->volume; }

    // The editor adopts a project: the rows follow its volumes.
    void adopt(const V3Project &project)
    {
        // Set directly rather than through setProject, so adopting does not count in m_writes. It
        // comes before the sync so that both views of the project agree.
        m_project = project;
        m_part->syncMuteState(project);
    }

private slots:
    // QTest runs this before every test function and every data row, so no mute or kept volume
    // leaks from one row to the next. adopt() comes last because it needs m_part.
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_writes = 0;
        m_mutes.clear();
        m_part = std::make_unique<ProjectEditVolumes>(m_player, editor());
        adopt(fixtures::project());
    }

    void changes_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("writes");
        QTest::addColumn<QList<Volumes>>("sent");
        QTest::addColumn<QStringList>("mutedRows"); // "fill" for the fill row
        QTest::addColumn<int>("muteEvents");
        // The id is captured by value because the change runs only after changes_data() has
        // returned.
        const auto mute = [](QString id) { return Change([id](auto &p) { p.setTrackMuted(true, id); }); };
        QTest::newRow("mute a track") << mute("me") << 1 << QList<Volumes>{{{"me", 0.0}}} << QStringList{"dr", "me"}
                                      << 1;
        // "dr" starts out silent, which is why it shows up in the expected rows of changes that
        // never touch it. Muting it again writes and sends nothing, yet the toggle is still
        // tracked.
        QTest::newRow("mute a silent track") << mute("dr") << 0 << QList<Volumes>{} << QStringList{"dr"} << 1;
        QTest::newRow("mute no track") << mute("xx") << 0 << QList<Volumes>{} << QStringList{"dr"} << 0;
        QTest::newRow("a volume") << Change([](auto &p) { p.setTrackVolume(0.3, "bs"); }) << 1
                                  << QList<Volumes>{{{"bs", 0.3}}} << QStringList{"dr"} << 0;
        // Reaching zero by volume mutes the row as well, but is not tracked as a mute toggle.
        QTest::newRow("a volume to silence") << Change([](auto &p) { p.setTrackVolume(0, "bs"); }) << 1
                                             << QList<Volumes>{{{"bs", 0.0}}} << QStringList{"bs", "dr"} << 0;
        // The fill row stands for two tracks, "ff" and "fe"; both go into one hash, so the player
        // gets one call, not two.
        QTest::newRow("the fill row, one write for both")
            << Change([](auto &p) { p.setMuted(true, TimelineRowID::fill()); }) << 1
            << QList<Volumes>{{{"ff", 0.0}, {"fe", 0.0}}} << QStringList{"dr", "fill"} << 1;
        // This fresh part has only seen "dr" silent, so there is no earlier volume to bring back
        // and unmuting gives 1.0.
        QTest::newRow("a track's row") << Change([](auto &p) { p.setMuted(false, TimelineRowID::v3Track("dr")); }) << 1
                                       << QList<Volumes>{{{"dr", 1.0}}} << QStringList{} << 1;
        // A row without a track can still be muted: the row set changes, while project, player and
        // analytics stay untouched.
        QTest::newRow("a row of no track") << Change([](auto &p) {
            p.setMuted(true, TimelineRowID::vocalTrack(QUuid("{00000000-0000-0000-0000-000000000001}")));
        }) << 0 << QList<Volumes>{} << QStringList{"dr", "vocal"}
                                           << 0;
    }
    // Each change is one write of the working copy through the editor, and the
    // player gets the volumes that changed and no others.
    void changes()
    {
        QFETCH(Change, change);
        QFETCH(int, writes);
        QFETCH(QList<Volumes>, sent);
        QFETCH(QStringList, mutedRows);
        QFETCH(int, muteEvents);
        change(*m_part);
        QCOMPARE(m_writes, writes);
        QCOMPARE(m_player->volumes, sent);
        QStringList rows;
        for (const TimelineRowID &row : m_part->mutedRows()) {
            // Fill is tested first; whatever has neither the fill type nor a track id is named
            // "vocal".
            if (std::holds_alternative<TimelineRowID::Fill>(row.value))
                rows << "fill";
            else if (const auto id = row.trackId())
                rows << *id;
            else
                rows << "vocal";
        }
        // Sorting makes the check independent of the order of mutedRows(), so the expected lists
        // must be alphabetical, as in "dr", "fill".
        rows.sort();
        QCOMPARE(rows, mutedRows);
        QCOMPARE(m_mutes.size(), muteEvents);
        // Ties the two outputs together: each volume sent must also be the one stored in the
        // project.
        for (const Volumes &call : std::as_const(m_player->volumes))
            for (auto it = call.constBegin(); it != call.constEnd(); ++it)
                QCOMPARE(volume(it.key()), it.value());
    }

    // A project adopted from outside (a reload, the server's copy) rebuilds the rows;
    // a volume kept from before is what unmuting brings back.
    void anAdoptedProjectRebuildsTheRows()
    {
        V3Project reloaded = fixtures::project();
        trackWithId(reloaded.trackData, "me")->volume = 0;
        trackWithId(reloaded.trackData, "ff")->volume = 0;
        // Attached after init() has adopted the fixture, so only the signals of the reload are
        // counted.
        QSignalSpy rows(m_part.get(), &ProjectEditVolumes::mutedRowsChanged);
        adopt(reloaded);
        QVERIFY(m_part->isMuted(TimelineRowID::v3Track("me")));
        QVERIFY(!m_part->isMuted(TimelineRowID::fill())); // the fill end still sounds
        QCOMPARE(rows.size(), 2);                         // the rows of me and of the fill start
        // The reloaded project holds 0 for "me", so 0.8 can only come from the volume seen when
        // init() adopted the fixture.
        m_part->setTrackMuted(false, "me");
        QCOMPARE(volume("me"), 0.8);

        // "ff" is still 0 in this copy, so now both ends are silent and the fill row counts as
        // muted.
        trackWithId(reloaded.trackData, "fe")->volume = 0;
        adopt(reloaded);
        QVERIFY(m_part->isMuted(TimelineRowID::fill()));
        m_part->setFillsMuted(false);
        QCOMPARE(volume("ff"), 0.6);
        QCOMPARE(volume("fe"), 0.6);
        // Brings the rows in line with the working copy first; the spy is then cleared, so the
        // second, identical adopt is measured alone.
        adopt(*m_project);
        rows.clear();
        adopt(*m_project); // nothing changed: no signal
        QCOMPARE(rows.size(), 0);
    }

    // Without a working copy nothing happens.
    void noProject()
    {
        // Reset after init(), so the part has already synced its rows and must notice the empty
        // project at the time of each call. These ids do cause writes in changes(), so zero writes
        // here is down to the missing project.
        m_project.reset();
        m_part->setTrackMuted(true, "me");
        m_part->setFillsMuted(true);
        m_part->setTrackVolume(0.5, "bs");
        QCOMPARE(m_writes, 0);
        QVERIFY(m_player->volumes.isEmpty());
        QVERIFY(m_mutes.isEmpty());
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ProjectEditVolumesTest)
#include "tst_ProjectEditVolumes.moc"
