#include "SoundServer.h"

#include "../AudioPlayerServiceLive/OfflinePlayer.h"

#include "AudioGraph/Engine.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/Component/ToastManager.h"
#include "app/Audio/AudioOutputNotice.h"

#include <QScopeGuard>
#include <QtTest>

using namespace PlaybackTest;
using LiveAudio::SoundServer;
using Strength = V3CompositionEntry::Strength;

namespace {

constexpr double kBlockSeconds = 4.0; // 240 BPM: 960 / 240
constexpr int kBlocks = 8;            // a 32 s song

// One melody track of a held 440 Hz tone, block after block.
V3Project toneProject(LocalFiles &files)
{
    files.add("tone.wav", *AudioTest::sine(440, kBlockSeconds, 0.3f));
    V3Project p;
    p.bpm = 240;
    p.trackData.tracks = {track("t", V3Stem::melody, {sample("s", {"tone.wav"}, 240)})};
    p.composition = V3Composition{{"t", QList<V3CompositionEntry>(kBlocks, entry(Strength::low))}};
    return p;
}

// One melody track of noise, another loop in each block: every stretch of the song sounds like no other.
V3Project noiseProject(LocalFiles &files)
{
    V3Project p;
    p.bpm = 240;
    QList<V3Sample> samples;
    QList<V3CompositionEntry> entries;
    for (int b = 0; b < kBlocks; ++b) {
        const QString name = QStringLiteral("noise%1.wav").arg(b);
        files.add(name, *AudioTest::noise(kBlockSeconds, 0.3f, unsigned(b + 1)));
        samples.append(sample(name, {name}, 240));
        entries.append(entry(Strength::low, b));
    }
    p.trackData.tracks = {track("t", V3Stem::melody, samples)};
    p.composition = V3Composition{{"t", entries}};
    return p;
}

// The song position (seconds) that the recording's frames just before `end` come from, looked for in
// `reference` (the song rendered offline from its start) around `near`.
double heardPosition(const std::vector<float> &recorded, int64_t end, const PCMBuffer &reference, double near)
{
    constexpr int64_t n = 1024, lead = 15435; // the reference's song starts after the clock's lead
    const float *x = recorded.data() + end - n;
    double xx = 0;
    for (int64_t i = 0; i < n; ++i)
        xx += double(x[i]) * x[i];
    const int64_t from = std::max<int64_t>(0, lead + int64_t((near - 8.0) * kSampleRate));
    const int64_t to = std::min<int64_t>(reference.frameLength() - n, lead + int64_t((near + 2.0) * kSampleRate));
    const float *y = reference.channel(0);
    double best = -1;
    int64_t at = from;
    for (int64_t k = from; k < to; ++k) {
        double xy = 0, yy = 0;
        for (int64_t i = 0; i < n; ++i) {
            xy += double(x[i]) * y[k + i];
            yy += double(y[k + i]) * y[k + i];
        }
        if (yy > 0 && xy / std::sqrt(xx * yy) > best) {
            best = xy / std::sqrt(xx * yy);
            at = k;
        }
    }
    return best > 0.5 ? double(at + n - lead) / kSampleRate : -1e9;
}

int toastsOfTheNotice()
{
    int n = 0;
    for (const Toast &toast : ToastManager::shared().toasts())
        n += toast.text == AudioOutputNotice::text() ? 1 : 0;
    return n;
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

class TestLiveOutput : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    std::unique_ptr<LocalFiles> m_files;
    std::unique_ptr<AudioPlayerServiceLive> m_player;
    std::unique_ptr<AudioOutputNotice> m_notice;
    V3Project m_project;

    void makePlayer(bool noise = false)
    {
        m_files = std::make_unique<LocalFiles>();
        m_project = noise ? noiseProject(*m_files) : toneProject(*m_files);
        m_player = std::make_unique<AudioPlayerServiceLive>(m_files->source()); // the default output, as the app
        QCoro::waitFor(m_player->load(m_project, false));
    }

    // Sound reaches the monitor within `ms` from the recording's frame `from`.
    bool soundArrives(int64_t from, int ms)
    {
        return waitFor([&] { return LiveAudio::firstSound(m_server->recorded(), from) >= 0; }, ms);
    }

private slots:
    // Notices are toasts here, as in the app.
    void initTestCase() { ToastManager::presentNotices(); }

    void init()
    {
        ToastManager::shared().clear();
        m_server = std::make_unique<SoundServer>();
        m_notice = std::make_unique<AudioOutputNotice>();
    }

    void cleanup()
    {
        m_player.reset();
        m_files.reset();
        m_notice.reset();
        m_server.reset();
        Localization::setResolver({});
    }

    void playsTheMixWithoutGapsAndIdlesAfterwards()
    {
        const QString failure = m_server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure)); // no server, no test: never a silent pass
        makePlayer();
        QVERIFY2(m_server->startRecording().isEmpty(), "parec");
        QTest::qWait(300);
        const int64_t playAt = m_server->recordedFrames();
        m_player->play(0.0);
        QCOMPARE(m_player->status(), AudioPlayerStatus::playing);
        QVERIFY2(soundArrives(playAt, 3000), "no sound reached the output");
        // A virtual output flags a few cycles as underflowed while a stream starts; in steady
        // playback there must be none.
        QTest::qWait(1000);
        const uint64_t underrunsAtStart = m_player->engine().deviceStatus().underruns;
        QTest::qWait(6000);
        QCOMPARE(m_player->engine().deviceStatus().underruns, underrunsAtStart);
        m_player->stop();
        const std::vector<float> &x = m_server->recorded();
        const int64_t first = LiveAudio::firstSound(x, playAt);
        const int64_t until = first + int64_t(6.0 * kSampleRate);
        QVERIFY(int64_t(x.size()) > until);
        // No gap inside the song: a held tone has no silent stretch (a lost stream or an underrun
        // the server answers by re-creating the stream costs far more than 25 ms).
        const int64_t gap = LiveAudio::longestSilence(x, first + int64_t(0.5 * kSampleRate), until);
        QVERIFY2(gap < 1102, qPrintable(QString("a silent run of %1 ms").arg(gap * 1000.0 / kSampleRate)));

        // The level is the mix's: the same project rendered offline.
        OfflinePlayer offline;
        offline.files.add("tone.wav", *AudioTest::sine(440, kBlockSeconds, 0.3f));
        offline.make();
        offline.load(m_project);
        offline.service->play(0.0);
        offline.renderUntil(5.0);
        std::vector<float> reference(offline.capture->channel(0), offline.capture->channel(0) + offline.frames());
        const double expected = LiveAudio::rms(reference, int64_t(1.0 * kSampleRate), int64_t(4.5 * kSampleRate));
        const double heard = LiveAudio::rms(x, first + int64_t(0.5 * kSampleRate), first + int64_t(4.0 * kSampleRate));
        QVERIFY(expected > 0.05);
        const double db = 20.0 * std::log10(heard / expected);
        QVERIFY2(std::abs(db) < 1.0, qPrintable(QString("live level %1 dB from the offline mix").arg(db)));

        // Nothing plays: the stream stops, the output suspends and the engine's device idles.
        QVERIFY(waitFor([&] { return m_player->engine().isDeviceSuspended(); }, 3000));
        m_server->stopRecording(); // a recorder keeps the output awake
        QVERIFY2(waitFor([&] { return m_server->outputState() == "SUSPENDED"; }, 5000),
                 qPrintable(m_server->outputState()));
        // A play after the idle sounds again at once, from the stream kept open.
        QVERIFY(m_server->startRecording().isEmpty());
        const int64_t againAt = m_server->recordedFrames();
        m_player->play(0.0);
        QVERIFY2(soundArrives(againAt, 3000), "no sound on the second play");
        QCOMPARE(toastsOfTheNotice(), 0);
    }

    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("server restarted while playing") << "restart" << false;
        QTest::newRow("server gone while playing") << "gone" << false;
        QTest::newRow("no server at start, then started") << "late" << false;
        QTest::newRow("server slow as the stream starts") << "slow" << false;
        QTest::newRow("server frozen as the sound starts") << "frozen" << false;
        QTest::newRow("server never there") << "never" << false;
        QTest::newRow("server never there, Japanese") << "never" << true;
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(bool, japanese);
        Localization::setResolver([japanese] { return japanese; });
        const bool atStart = fault == "late" || fault == "never";
        if (!atStart) {
            const QString failure = m_server->start();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(m_server->startRecording().isEmpty());
        }
        makePlayer(fault != "gone" && fault != "never");
        // The playing time against the position heard (the recorder's own 20 ms aside).
        std::unique_ptr<OfflinePlayer> offline;
        QString measured; // the last measure, with what may have thrown it
        auto clockAhead = [&]() {
            QTest::qWait(1000);
            const double playing = m_player->playingTime().value_or(-1e9);
            const int64_t end = m_server->recordedFrames();
            const double lag = m_server->recorderLag();
            if (!offline) {
                offline = std::make_unique<OfflinePlayer>();
                offline->files.written = m_files->written;
                offline->make();
                offline->load(m_project);
                offline->service->play(0.0);
                offline->renderUntil(double(kBlocks) * kBlockSeconds);
            }
            const double heard = heardPosition(m_server->recorded(), end, *offline->capture, playing);
            const double ahead = playing - heard;
            measured = QStringLiteral("%1 (the recorder %2 s late, %3 underruns)")
                           .arg(heard < -1e8 ? QStringLiteral("an unknown span: the sound heard is not the song's")
                                             : QStringLiteral("%1 s").arg(ahead, 0, 'f', 3))
                           .arg(lag, 0, 'f', 3)
                           .arg(m_player->engine().deviceStatus().underruns);
            return ahead;
        };
        QString why;
        auto clockOnTheSound = [&] {
            const double ahead = clockAhead();
            why = QStringLiteral("the clock ahead of the sound heard by ") + measured;
            return std::abs(ahead) <= 0.1;
        };
        m_player->play(0.0);
        if (atStart) {
            // Nothing to play on: not "playing", and the user is told in their language.
            QVERIFY(m_player->status() != AudioPlayerStatus::playing);
            QTRY_COMPARE(toastsOfTheNotice(), 1);
            QCOMPARE(AudioOutputNotice::text(), japanese ? QStringLiteral("オーディオ出力が見つかりません。")
                                                         : QStringLiteral("No audio output is available."));
            if (fault == "never")
                return;
            // The server comes; the next play finds it.
            const QString failure = m_server->start();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(m_server->startRecording().isEmpty());
            const int64_t at = m_server->recordedFrames();
            m_player->play(0.0);
            QCOMPARE(m_player->status(), AudioPlayerStatus::playing);
            QVERIFY2(soundArrives(at, 3000), "no sound once the server was there");
            // The stream opened late: the clock starts from its first frame the device played.
            QVERIFY2(clockOnTheSound(), qPrintable(why));
            QCOMPARE(toastsOfTheNotice(), 1);
            return;
        }

        if (fault == "slow") {
            // The server stops answering for a second as the stream starts: its sound starts that late.
            m_server->freezeFor(1000);
            QVERIFY2(soundArrives(0, 4000), "no sound");
            QVERIFY2(clockOnTheSound(), qPrintable(why));
            QCOMPARE(toastsOfTheNotice(), 0);
            return;
        }
        if (fault == "frozen") {
            // Frozen for a second just as its sound starts, the server takes what it missed in a rush
            // once it wakes: the clock follows those frames too.
            QVERIFY2(soundArrives(0, 4000), "no sound");
            m_server->freezeFor(1000);
            QTest::qWait(1500);
            QCOMPARE(m_player->status(), AudioPlayerStatus::playing);
            QVERIFY2(clockOnTheSound(), qPrintable(why));
            QCOMPARE(toastsOfTheNotice(), 0);
            return;
        }
        QVERIFY2(soundArrives(0, 3000), "no sound before the fault");
        QTest::qWait(500);
        // After a restart the same as before it (the recorder's own delay drops out of the difference).
        const double aheadBefore = fault == "restart" ? clockAhead() : 0.0;
        const QString measuredBefore = measured;
        m_server->kill();
        if (fault == "restart") {
            QTest::qWait(300);
            const QString failure = m_server->start();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(m_server->startRecording().isEmpty());
            const int64_t at = m_server->recordedFrames();
            // Playback goes on by itself within a second or two of the server's return.
            QVERIFY2(soundArrives(at, 3500), "the sound did not come back");
            QCOMPARE(m_player->status(), AudioPlayerStatus::playing);
            // The clock went on from where the sound stopped, not from where host time got to.
            const double aheadAfter = clockAhead();
            QVERIFY2(std::abs(aheadAfter - aheadBefore) <= 0.1,
                     qPrintable(QStringLiteral("the clock ahead of the sound heard by %1 before the restart, %2 after")
                                    .arg(measuredBefore, measured)));
            QCOMPARE(toastsOfTheNotice(), 0);
            return;
        }
        // Gone for good: playback stops, and the user is told once.
        QVERIFY(waitFor([&] { return m_player->status() == AudioPlayerStatus::stopped; },
                        AudioGraph::Engine::kReopenGraceMs + 3000));
        QTRY_COMPARE(toastsOfTheNotice(), 1);
        QTest::qWait(1000);
        QCOMPARE(toastsOfTheNotice(), 1);
        QVERIFY(m_player->engine().isDeviceSuspended());
    }

    // The output gone for good mid-song: playback stops with the position where the sound
    // stopped, not where playback began nor where the output was given up seconds later.
    void lostOutputKeepsThePositionWhereTheSoundStopped()
    {
        const QString failure = m_server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(m_server->startRecording().isEmpty());
        makePlayer();
        const double from = 8.0;
        m_player->play(from);
        QVERIFY2(soundArrives(0, 3000), "no sound before the fault");
        QTest::qWait(1500);
        const std::optional<double> atKill = m_player->playingTime();
        QVERIFY(atKill && *atKill > from + 1);
        m_server->kill();
        QVERIFY(waitFor([&] { return m_player->status() == AudioPlayerStatus::stopped; },
                        AudioGraph::Engine::kReopenGraceMs + 3000));
        const std::optional<double> held = m_player->playingTime();
        QVERIFY(held);
        // Within the device watch's period of the kill.
        QVERIFY2(std::abs(*held - *atKill) < 0.6,
                 qPrintable(QStringLiteral("killed at %1 s, held at %2 s").arg(*atKill).arg(*held)));
        QTest::qWait(500);
        QCOMPARE(m_player->playingTime(), held);
    }
};

QTEST_MAIN(TestLiveOutput)
#include "tst_LiveOutput.moc"
