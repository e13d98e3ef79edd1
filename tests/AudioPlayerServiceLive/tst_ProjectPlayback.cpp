/*
 * Renders whole projects offline and checks the captured samples, so timing is tested to the frame
 * without an audio device. A test gives sine files to player.files, then calls make(), load() and
 * play(), renders up to a chosen time and measures tone levels, RMS or correlation in
 * player.capture. Most of the tests share one two-track fixture whose files have different
 * frequencies, so the level at one frequency tells whether that file sounds. Expected positions
 * are counted in frames from the anchor, the first audible frame after a start at frame 0.
 */
#include "OfflinePlayer.h"

#include <QtTest>

using namespace PlaybackTest;
using Strength = V3CompositionEntry::Strength;

namespace {

// At 480 beats per minute 8 beats pass each second, so a 2 s block holds 16 beats; the tempo test
// relies on this.
constexpr qint64 kBpm = 480; // a block is 2 s
constexpr int64_t kBlockFrames = 88200;
constexpr int64_t kAnchor = 15435; // 0.35 s lead from a start at frame 0

// Holds only for playback started at position 0 and kept at kBpm; the tests that start mid-block
// or change tempo work out their own boundaries. Block 1 starts at 15435 + 88200 = 103635.
int64_t blockStart(int b)
{
    return kAnchor + b * kBlockFrames;
}

// Keeps the source buffers beside the project so that a test can build the expected mix from the
// very samples the player was given.
struct Fixture {
    QHash<QString, std::shared_ptr<PCMBuffer>> audio; // project path -> what was written
    V3Project project;
};

// Two tracks: melody "m" (sample 0: low 300 Hz, high 500 Hz) and bass "b" (sample 0: low 700 Hz,
// high 900 Hz, outro 1100 Hz). m plays 4 blocks: low, high, mute, low; b plays 3: high, high, low.
Fixture makeFixture(OfflinePlayer &player)
{
    Fixture f;
    auto add = [&](const QString &path, double hz, double seconds) {
        f.audio.insert(path, AudioTest::sine(hz, seconds, 0.3f));
        player.files.add(path, *f.audio.value(path));
    };
    // Each file gets a frequency of its own, which is what lets a level measurement name the file
    // that sounds. The loops last exactly one block; the outro lasts half a block.
    add("m_low.wav", 300, 2.0);
    add("m_high.wav", 500, 2.0);
    add("b_low.wav", 700, 2.0);
    add("b_high.wav", 900, 2.0);
    add("b_outro.wav", 1100, 1.0);
    f.project.name = "Fixture";
    f.project.bpm = kBpm;
    f.project.trackData.tracks = {
        track("m", V3Stem::melody, {sample("m0", {"m_low.wav", "m_high.wav"}, kBpm)}),
        track("b", V3Stem::bass, {sample("b0", {"b_low.wav", "b_high.wav"}, kBpm, QString("b_outro.wav"))}),
    };
    // The bass has one entry fewer than the melody, so its outro falls in block 3 while the melody
    // is still playing.
    f.project.composition = V3Composition{
        {"m", {entry(Strength::low), entry(Strength::high), entry(Strength::mute), entry(Strength::low)}},
        {"b", {entry(Strength::high), entry(Strength::high), entry(Strength::low)}},
    };
    return f;
}

double level(const PCMBuffer &b, double hz, int64_t from, int64_t to)
{
    return AudioTest::toneLevel(b, hz, from, to);
}

} // namespace

// Each test builds its own player and project, so service state does not carry over from one test
// to the next.
class TestProjectPlayback : public QObject {
    Q_OBJECT

private slots:
    void offlineCaptureFollowsTheArrangement()
    {
        OfflinePlayer player;
        const Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        QCOMPARE(player.service->status(), AudioPlayerStatus::stopped);
        player.service->play(0);
        QCOMPARE(player.service->status(), AudioPlayerStatus::playing);
        // Stops half a block after the last melody entry ends, so all four blocks are in the
        // capture in full.
        player.renderUntil(double(blockStart(4) + kBlockFrames / 2) / kSampleRate);

        const PCMBuffer &out = *player.capture;
        // Nothing before the anchor.
        QVERIFY(AudioTest::rms(out, 0, 0, kAnchor - 64) < 1e-6);

        struct Expect {
            int block;
            std::optional<QString> m, b; // the file each track must sound, none: silent
        };
        // The bass has no entry for block 3, so the outro is what it must sound there. The
        // melody's empty value in block 2 is its mute entry.
        const QList<Expect> expected{
            {0, "m_low.wav", "b_high.wav"},
            {1, "m_high.wav", "b_high.wav"},
            {2, std::nullopt, "b_low.wav"},
            {3, "m_low.wav", "b_outro.wav"},
        };
        const QHash<QString, double> hz{
            {"m_low.wav", 300}, {"m_high.wav", 500}, {"b_low.wav", 700}, {"b_high.wav", 900}, {"b_outro.wav", 1100}};
        for (const auto &e : expected) {
            // Measures half a second starting 50 ms into the block, clear of the switch itself. In
            // block 3 the window ends 24255 frames in, well within the 44100 frames of the outro.
            const int64_t from = blockStart(e.block) + 2205, to = from + 22050;
            for (auto it = hz.cbegin(); it != hz.cend(); ++it) {
                // An empty optional equals no key, so a muted track makes no file wanted. Every
                // file outside the wanted ones must be silent, which catches an old chain left
                // running.
                const bool wanted = it.key() == e.m || it.key() == e.b;
                const double l = level(out, it.value(), from, to);
                if (wanted)
                    QVERIFY2(l > 0.08, qPrintable(QString("block %1: %2 at %3").arg(e.block).arg(it.key()).arg(l)));
                else
                    QVERIFY2(l < 0.01,
                             qPrintable(QString("block %1: %2 leaks at %3").arg(e.block).arg(it.key()).arg(l)));
            }
            // In step with the block: the capture correlates with the decoded files summed at the
            // block's own offset into their loops.
            if (e.block < 3) {
                // Builds the expected mix for the same half second. A loop restarts with its
                // block, so each source is read from frame 2205 on, the distance between the
                // window and the block start.
                auto sum = std::make_shared<PCMBuffer>(2, to - from);
                for (const auto &file : {e.m, e.b}) {
                    if (!file)
                        continue;
                    // value() returns a temporary shared_ptr; the reference stays valid because
                    // the fixture's hash still owns the buffer.
                    const auto &src = *f.audio.value(*file);
                    for (int64_t i = 0; i < to - from; ++i)
                        sum->channel(0)[i] += src.channel(0)[from - blockStart(e.block) + i];
                }
                sum->setFrameLength(to - from);
                const double c = correlation(out, from, *sum, 0, to - from, 2);
                QVERIFY2(c > 0.98, qPrintable(QString("block %1 correlation %2").arg(e.block).arg(c)));
            }
        }
        // The mute block is silent for the melody: only 700 Hz remains.
        const int64_t muteFrom = blockStart(2) + 2205;
        QVERIFY(level(out, 300, muteFrom, muteFrom + 22050) < 0.005);
        QVERIFY(level(out, 500, muteFrom, muteFrom + 22050) < 0.005);

        // Planned 0.1 s ahead, each switch is heard from its boundary's first frame: the old chain
        // sounds up to it, the new one from it.
        for (int b : {1, 3}) {
            // At block 1 the melody goes from its low to its high file. At block 3 the old tone is
            // the bass loop ending and the new one is the melody coming back after its mute, so
            // the boundary is checked across two tracks.
            const double hzOld = b == 1 ? 300 : 700, hzNew = b == 1 ? 500 : 300;
            const int64_t boundary = blockStart(b);
            // The windows are 50 ms long and meet exactly at the boundary: a new chain starting
            // early raises the level before it, and an old chain ending early lowers the old
            // tone's level there.
            const double before = level(out, hzNew, boundary - 2205, boundary);
            const double after = level(out, hzNew, boundary, boundary + 2205);
            const double oldBefore = level(out, hzOld, boundary - 2205, boundary);
            QVERIFY2(before < 0.01 && after > 0.08 && oldBefore > 0.08,
                     qPrintable(QString("block %1: %2 / %3, old %4").arg(b).arg(before).arg(after).arg(oldBefore)));
        }
        // The bass outro starts as the bass ends (block 3).
        QVERIFY(level(out, 1100, blockStart(2) + 2205, blockStart(2) + 44100) < 0.005);
        QVERIFY(player.service->sequencer()->outrosScheduledForTracks().contains("b"));
    }

    void liveChangesAreHeardFromTheNextSwitch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<double>("expectedRatio"); // block 1 melody level against an unchanged run
        QTest::newRow("mute") << "mute" << 0.0;
        // The new volume of 0.2 against the 0.8 used in the unchanged level gives 0.2 / 0.8 =
        // 0.25.
        QTest::newRow("volume") << "volume" << 0.25;
        // A full high cut is expected to remove the 500 Hz melody almost entirely, hence the same
        // ratio as a mute.
        QTest::newRow("effect") << "effect" << 0.0;
    }

    void liveChangesAreHeardFromTheNextSwitch()
    {
        QFETCH(QString, change);
        QFETCH(double, expectedRatio);
        OfflinePlayer player;
        Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        player.service->play(0);
        player.renderUntil(double(kAnchor) / kSampleRate + 1.0); // halfway through block 0
        // Measured before the change is made, to show that the low melody was sounding when it
        // arrived.
        const double block0Before = level(*player.capture, 300, blockStart(0) + 2205, blockStart(0) + 22050);

        if (change == "mute") {
            (*f.project.composition)["m"][1] = entry(Strength::mute);
            // Only the entry for block 1 differs, and block 0 is half played at this point, so the
            // edit has to reach a block that has not started yet.
            player.service->updateComposition(*f.project.composition, f.project);
        } else if (change == "volume") {
            // The volume goes straight to the service; the project itself is left as it was
            // loaded.
            player.service->setTrackVolumes({{"m", 0.2}});
        } else {
            // Effects belong to the track data and not to the composition, so this change travels
            // in the project argument while the composition stays the same.
            f.project.trackData.tracks[0].effects = QList<V3TrackEffect>{V3TrackEffect::make("high_cut", 1.0)};
            player.service->updateComposition(*f.project.composition, f.project);
        }
        // Renders up to the end of block 1, the first block in which the change must be heard.
        player.renderUntil(double(blockStart(2)) / kSampleRate);
        const PCMBuffer &out = *player.capture;
        const double melody = level(out, 500, blockStart(1) + 2205, blockStart(1) + 44100);
        // The level of a sine is its amplitude over the square root of two: 0.3 from the file
        // times a track volume of 0.8 gives about 0.17. The tolerance of 0.08 on the ratio still
        // tells 0.25 from 0.
        const double unchanged = 0.3 * 0.8 / std::sqrt(2.0);
        QVERIFY2(std::abs(melody / unchanged - expectedRatio) < 0.08,
                 qPrintable(QString("%1: ratio %2").arg(change).arg(melody / unchanged)));
        // The bass is untouched, and what had played stays as it was.
        QVERIFY(level(out, 900, blockStart(1) + 2205, blockStart(1) + 44100) > 0.08);
        QVERIFY(block0Before > 0.08);
    }

    void tempoChangeIsHeardThroughTheMasterTimePitchWithoutAGap()
    {
        OfflinePlayer player;
        const Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        player.service->play(0);
        player.renderUntil(double(kAnchor) / kSampleRate + 1.0); // beat 8 of block 0
        player.service->setBPM(240);
        player.renderUntil(double(kAnchor) / kSampleRate + 4.0);

        // The running audio is stretched and not rescheduled: 240 / 480 gives a rate of 0.5. The
        // sequencer and the current project must both report the new tempo as well.
        QCOMPARE(player.service->masterTimePitch().timePitch()->rate(), 0.5f);
        QCOMPARE(player.service->sequencer()->projectBPM(), 240.0);
        QCOMPARE(player.service->currentProject()->bpm, 240);
        const PCMBuffer &out = *player.capture;
        // The eight beats left of block 0 now last 2 s: block 1 begins 3 s after the anchor.
        const int64_t block1 = kAnchor + int64_t(3.0 * kSampleRate);
        // The windows stay a quarter of a second clear of the boundary, and the thresholds are
        // looser than in the unstretched tests.
        QVERIFY(level(out, 300, block1 - int64_t(0.6 * kSampleRate), block1 - int64_t(0.25 * kSampleRate)) > 0.05);
        QVERIFY(level(out, 500, block1 - int64_t(0.6 * kSampleRate), block1 - int64_t(0.25 * kSampleRate)) < 0.02);
        // Stretched, the new block's tone spreads over neighbouring bins; it is there, the old one is gone.
        QVERIFY(level(out, 500, block1 + int64_t(0.1 * kSampleRate), block1 + int64_t(0.6 * kSampleRate)) > 0.02);
        QVERIFY(level(out, 300, block1 + int64_t(0.1 * kSampleRate), block1 + int64_t(0.6 * kSampleRate)) < 0.005);
        // Pitch is kept and the sound never drops out.
        QVERIFY(level(out, 900, block1 - int64_t(1.5 * kSampleRate), block1 - int64_t(1.0 * kSampleRate)) > 0.05);
        // Steps through the capture in 10 ms windows from half a second after the anchor to half a
        // second into block 1, so both the tempo change at 1 s and the block switch at 3 s are
        // covered.
        for (int64_t at = kAnchor + 22050; at + 441 < block1 + 22050; at += 441)
            QVERIFY2(AudioTest::rms(out, 0, at, at + 441) > 0.05, qPrintable(QString("gap at frame %1").arg(at)));
    }

    void driftLogShowsPlayersInStep()
    {
        // Static because a message handler is a plain function pointer, so the lambda cannot
        // capture a local list. It is cleared since it outlives a single run of the test.
        static QStringList lines;
        lines.clear();
        auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (message.startsWith("[drift] block="))
                lines.append(message);
        });
        OfflinePlayer player;
        const Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        player.service->play(0);
        player.renderUntil(double(blockStart(3)) / kSampleRate);
        // Restored before the checks: a failing check returns from the function at once and would
        // leave the handler installed for later tests.
        qInstallMessageHandler(previous);

        QCOMPARE(lines.size(), 3);
        for (const auto &line : lines) {
            const auto match = QRegularExpression("players=(\\d+) spreadMs=([0-9.]+)").match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QCOMPARE(match.captured(1).toInt(), 4);
            // 0.05 ms is about two frames at 44.1 kHz.
            QVERIFY2(match.captured(2).toDouble() < 0.05, qPrintable(line));
        }
    }

    void playFromMidBlockCutsEveryBufferAtTheSamePoint()
    {
        OfflinePlayer player;
        const Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        player.service->play(3.0); // block 1, halfway
        // The block index is already right once play() returns, before anything is rendered: 3 s
        // is one whole block of 2 s plus 1 s.
        QCOMPARE(player.service->sequencer()->currentBlockIndex(), 1);
        player.renderUntil(double(kAnchor + kBlockFrames) / kSampleRate + 0.3);
        const PCMBuffer &out = *player.capture;
        QVERIFY(AudioTest::rms(out, 0, 0, kAnchor - 64) < 1e-6);
        // From the anchor: the second half of block 1 (m high + b high), then block 2 (b low only).
        auto sum = std::make_shared<PCMBuffer>(2, 22050);
        // Playback enters the loops 44100 frames in, and the comparison starts another 2205 frames
        // later. A track that started its file from the top would break the correlation.
        for (const char *file : {"m_high.wav", "b_high.wav"})
            for (int64_t i = 0; i < 22050; ++i)
                sum->channel(0)[i] += f.audio.value(file)->channel(0)[44100 + 2205 + i];
        sum->setFrameLength(22050);
        QVERIFY(correlation(out, kAnchor + 2205, *sum, 0, 22050, 2) > 0.98);
        // Only half of block 1 is left to play, so block 2 begins 44100 frames after the anchor
        // and not a full block after it.
        const int64_t block2 = kAnchor + kBlockFrames / 2;
        QVERIFY(level(out, 700, block2 + 2205, block2 + 22050) > 0.08);
        QVERIFY(level(out, 500, block2 + 2205, block2 + 22050) < 0.01);
    }

    void outroSwitches()
    {
        OfflinePlayer player;
        const Fixture f = makeFixture(player);
        player.make();
        player.load(f.project);
        // Switched off before playback starts, so the end of the bass at block 3 must pass without
        // scheduling an outro.
        player.service->setOutroEnabledStates({{"b", false}});
        player.service->play(0);
        player.renderUntil(double(blockStart(3)) / kSampleRate + 0.3);
        QVERIFY(!player.service->sequencer()->outrosScheduledForTracks().contains("b"));
        QVERIFY(level(*player.capture, 1100, blockStart(3), blockStart(3) + 8820) < 0.005);
        // Switched on after the track ended: the next block change starts it.
        player.service->setOutroEnabledStates({{"b", true}});
        // The bass ended a whole block earlier, so a sound at 1100 Hz here can only come from the
        // late switch.
        player.renderUntil(double(blockStart(4)) / kSampleRate + 0.3);
        QVERIFY(player.service->sequencer()->outrosScheduledForTracks().contains("b"));
        QVERIFY(level(*player.capture, 1100, blockStart(4) - 2205, blockStart(4) + 8820) > 0.05);
        // And off again silences it at once.
        player.service->setOutroEnabledStates({{"b", false}});
        // Silence is required from 1024 frames, about 23 ms, after the switch, leaving a short
        // time for the outro to die away.
        const int64_t off = player.frames();
        player.renderUntil(player.seconds() + 0.2);
        QVERIFY(level(*player.capture, 1100, off + 1024, player.frames()) < 0.005);
    }

    void shiftedAndUnshiftedChainsStayAligned()
    {
        OfflinePlayer player;
        // Both files fall silent for the first second, then sound: the melody is shifted up three
        // semitones (its key A under a project in C), the drums are never shifted.
        auto onsetAt = [](double hz) {
            // The silent first second gives each file a sharp onset at frame 44100. A delay added
            // by one chain and not made up for in the other shows as a gap between the two onsets.
            auto b = AudioTest::sine(hz, 2.0, 0.3f);
            for (int c = 0; c < 2; ++c)
                std::fill(b->channel(c), b->channel(c) + 44100, 0.0f);
            return b;
        };
        player.files.add("mel.wav", *onsetAt(400));
        player.files.add("dr.wav", *onsetAt(1000));
        V3Project p;
        p.bpm = kBpm;
        p.key = ScaleKey::fromName("C");
        V3ChordProgression progression;
        progression.key = ScaleKey::fromName("A");
        auto melody = sample("m", {"mel.wav", "mel.wav"}, kBpm);
        melody.chordProgression = progression;
        p.trackData.tracks = {track("m", V3Stem::melody, {melody}),
                              track("d", V3Stem::drums, {sample("d", {"dr.wav", "dr.wav"}, kBpm)})};
        p.composition = V3Composition{{"m", {entry(Strength::low), entry(Strength::low)}},
                                      {"d", {entry(Strength::low), entry(Strength::low)}}};
        player.make();
        player.load(p);
        player.service->play(0);
        player.renderUntil(double(kAnchor + 44100 + 22050) / kSampleRate);
        const PCMBuffer &out = *player.capture;
        // Three semitones up from 400 Hz is 400 × 2^(3/12), about 475.7 Hz. Searching at that
        // frequency also proves that the shift took place.
        const double shifted = 400.0 * std::pow(2.0, 3.0 / 12.0);
        // Returns the start of the first 10 ms window, in steps of 64 frames, whose level passes
        // half the steady level, or -1 if none does. A window start may lie up to 441 frames
        // before the real onset; both tones are measured the same way, so their difference can be
        // held to a tighter limit.
        auto onset = [&](double hz) {
            const double steady = level(out, hz, kAnchor + 44100 + 11025, kAnchor + 44100 + 22050);
            for (int64_t at = kAnchor + 44100 - 8820; at < kAnchor + 44100 + 11025; at += 64)
                if (level(out, hz, at, at + 441) > 0.5 * steady)
                    return at;
            return int64_t(-1);
        };
        const int64_t melodyOnset = onset(shifted), drumOnset = onset(1000);
        QVERIFY(melodyOnset > 0 && drumOnset > 0);
        QVERIFY2(std::abs(melodyOnset - drumOnset) <= 256,
                 qPrintable(QString("melody %1, drums %2").arg(melodyOnset).arg(drumOnset)));
        QVERIFY(std::abs(drumOnset - (kAnchor + 44100)) <= 441);
    }
};

// Runs on QCoreApplication, so no display is needed. The class with Q_OBJECT is defined in this
// source file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestProjectPlayback)
#include "tst_ProjectPlayback.moc"
