// The song editor's transport on its own: a recording player and the timeline
// context it reads the playhead from.
#include "EditorFixtures.h"

#include "ProjectEditFeature/ProjectEditTransport.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

class ProjectEditTransportTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingPlayer> m_player;
    std::optional<V3Project> m_project;
    std::unique_ptr<TimelineViewContext> m_timeline;
    std::unique_ptr<ProjectEditTransport> m_transport;
    int m_checks = 0; // reads of the working copy: one per check of the player

    // 120 BPM: 8 s a block, 9 points a second.
    static constexpr double pointsPerSecond = 9;

private slots:
    void init()
    {
        m_player = std::make_shared<RecordingPlayer>();
        m_project = fixtures::project();
        m_timeline = std::make_unique<TimelineViewContext>(m_project);
        m_checks = 0;
        m_transport =
            std::make_unique<ProjectEditTransport>(m_player, *m_timeline, [this]() -> const std::optional<V3Project> & {
                ++m_checks;
                return m_project;
            });
        runTask(m_player->load(*m_project, false));
    }
    void cleanup()
    {
        m_transport.reset();
        m_timeline.reset();
        m_player.reset();
    }

    void scrub_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("at");
        QTest::newRow("stopped, inside") << false << 12.0 << 12.0;
        QTest::newRow("stopped, past the end") << false << 500.0 << 40.0;
        QTest::newRow("playing, before the start") << true << -3.0 << 0.0;
        QTest::newRow("playing, not a number") << true << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("playing, inside") << true << 20.0 << 20.0;
    }
    // The playhead moves within the song; a playing song restarts there, a stopped one stays stopped.
    void scrub()
    {
        QFETCH(bool, playing);
        QFETCH(double, to);
        QFETCH(double, at);
        if (playing)
            m_transport->play();
        QSignalSpy scrubbed(m_transport.get(), &ProjectEditTransport::scrubbed);
        const auto playsBefore = m_player->plays.size();
        m_transport->scrub(to, 40);
        QCOMPARE(scrubbed.size(), 1);
        QCOMPARE(m_timeline->offsetCenterX(), at * pointsPerSecond);
        QCOMPARE(m_transport->playheadSeconds(), at);
        QCOMPARE(m_transport->isPlaying(), playing);
        QCOMPARE(m_player->plays.size(), playsBefore + (playing ? 1 : 0));
        if (playing)
            QCOMPARE(m_player->plays.last(), at);
    }

    // Pause keeps the player's place and the playhead follows it; Play resumes there.
    void pauseThenPlayResumes()
    {
        m_transport->play();
        QVERIFY(m_transport->isPlaying());
        QCOMPARE(m_player->plays, QList<double>{0.0});
        m_player->setPlayingTime(12);
        m_transport->pause();
        QVERIFY(!m_transport->isPlaying());
        QCOMPARE(m_player->status(), AudioPlayerStatus::paused);
        QCOMPARE(m_transport->playheadSeconds(), 12.0);
        m_transport->play();
        QCOMPARE(m_player->plays.last(), 12.0);
    }

    // Stop leaves the playing state to the watch, which sees the player stopped.
    void stopEndsPlayingThroughTheWatch()
    {
        m_transport->play();
        m_player->setPlayingTime(4);
        m_transport->stop();
        QCOMPARE(m_player->stops, 1);
        QCOMPARE(m_transport->playheadSeconds(), 4.0);
        QTRY_VERIFY(!m_transport->isPlaying());
    }

    // A burst of changes while playing is one check; without the watch, none.
    void oneCheckPerBurst()
    {
        m_transport->play();
        const int afterStart = m_checks; // play checks at once
        QCOMPARE(afterStart, 1);
        for (int i = 0; i < 3; ++i) {
            emit m_player->statusChanged();
            m_transport->queueCheck();
        }
        QCOMPARE(m_checks, afterStart); // queued, not run in the middle of the change
        QTRY_COMPARE(m_checks, afterStart + 1);
        QTest::qWait(20);
        QCOMPARE(m_checks, afterStart + 1);
        QVERIFY(m_transport->isPlaying()); // the player still holds this project, playing

        m_transport->setIsPlaying(false);
        emit m_player->statusChanged();
        QTest::qWait(20);
        QCOMPARE(m_checks, afterStart + 1);
    }

    // The player taking another project ends playing, the playhead where it was.
    void anotherProjectInThePlayerEndsPlaying()
    {
        m_transport->play();
        m_player->setPlayingTime(6);
        V3Project other = fixtures::project(); // a fresh id
        runTask(m_player->load(other, false));
        QTRY_VERIFY(!m_transport->isPlaying());
        QCOMPARE(m_transport->playheadSeconds(), 6.0);
    }
};

QTEST_GUILESS_MAIN(ProjectEditTransportTest)
#include "tst_ProjectEditTransport.moc"
