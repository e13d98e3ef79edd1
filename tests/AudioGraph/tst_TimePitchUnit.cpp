#include "AudioTestSupport.h"

#include "AudioGraph/Mixer.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/TimePitchUnit.h"

#include <QtTest>

using namespace AudioGraph;
using namespace AudioTest;

namespace {

std::shared_ptr<PlayerNode> playing(const PCMBufferPtr &buffer, PlayerNode::Completion done = {})
{
    auto player = std::make_shared<PlayerNode>();
    player->schedule(buffer, std::nullopt, std::move(done));
    player->play();
    return player;
}

// Frame of the loudest point of a short window's energy around each click, for onset comparison.
std::vector<int64_t> clickPositions(const PCMBuffer &b, int64_t spacing, int count, int64_t first)
{
    std::vector<int64_t> result;
    for (int i = 0; i < count; ++i) {
        const int64_t centre = first + i * spacing;
        int64_t best = centre;
        double bestEnergy = -1.0;
        for (int64_t f = std::max<int64_t>(centre - spacing / 2, 32);
             f < std::min(centre + spacing / 2, b.frameLength() - 32); ++f) {
            double e = 0.0;
            for (int64_t k = -32; k < 32; ++k)
                e += double(b.channel(0)[f + k]) * b.channel(0)[f + k];
            if (e > bestEnergy) {
                bestEnergy = e;
                best = f;
            }
        }
        result.push_back(best);
    }
    return result;
}

} // namespace

class TestTimePitchUnit : public QObject {
    Q_OBJECT

private slots:
    void identityIsBitExact()
    {
        auto input = noise(0.3);
        auto unit = std::make_shared<TimePitchUnit>(playing(input));
        QCOMPARE(unit->rate(), 1.0f);
        QCOMPARE(unit->pitch(), 0.0f);
        auto out = renderOffline(unit, input->frameLength(), 1000);
        for (int c = 0; c < 2; ++c)
            QVERIFY(std::equal(input->channel(c), input->channel(c) + input->frameLength(), out->channel(c)));
    }

    void pitchShiftsWithoutChangingSpeed_data()
    {
        QTest::addColumn<float>("cents");
        QTest::addColumn<double>("expected");
        QTest::newRow("+12 semitones") << 1200.0f << 880.0;
        QTest::newRow("-12 semitones") << -1200.0f << 220.0;
        QTest::newRow("+7 semitones") << 700.0f << 440.0 * std::pow(2.0, 7.0 / 12.0);
    }

    void pitchShiftsWithoutChangingSpeed()
    {
        QFETCH(float, cents);
        QFETCH(double, expected);
        auto input = sine(440, 1.0);
        auto unit = std::make_shared<TimePitchUnit>(playing(input), 1.0f, cents);
        auto out = renderOffline(unit, input->frameLength());
        const double measured = zeroCrossingFrequency(*out, 8000, 40000);
        QVERIFY2(std::abs(measured / expected - 1.0) < 0.01, qPrintable(QString::number(measured)));
        QVERIFY(rms(*out, 0, 8000, 40000) > 0.25);
    }

    void rateChangesSpeedWithoutChangingPitch()
    {
        auto input = sine(440, 1.0);
        auto unit = std::make_shared<TimePitchUnit>(playing(input), 2.0f);
        auto out = renderOffline(unit, input->frameLength());
        const double measured = zeroCrossingFrequency(*out, 4000, 18000);
        QVERIFY2(std::abs(measured / 440.0 - 1.0) < 0.01, qPrintable(QString::number(measured)));
        // One second of input is used up in half a second.
        QVERIFY(rms(*out, 0, 4000, 20000) > 0.25);
        QVERIFY(rms(*out, 0, 26000, 44100) < 0.01);
    }

    void valuesAreClamped()
    {
        TimePitchUnit unit(nullptr);
        unit.setRate(40.0f);
        QCOMPARE(unit.rate(), 32.0f);
        unit.setRate(0.01f);
        QCOMPARE(unit.rate(), 0.03125f);
        unit.setPitch(-3000.0f);
        QCOMPARE(unit.pitch(), -2400.0f);
        unit.setOverlap(12.0f);
        QCOMPARE(unit.overlap(), 12.0f);
    }

    void shiftedAndPlainChainsStayInStep()
    {
        const int64_t spacing = 4410;
        auto input = clicks(2.0, 2205, spacing);
        auto plain = std::make_shared<TimePitchUnit>(playing(input));
        auto shifted = std::make_shared<TimePitchUnit>(playing(input), 1.0f, 500.0f);
        auto plainOut = renderOffline(plain, input->frameLength());
        auto shiftedOut = renderOffline(shifted, input->frameLength());
        const auto a = clickPositions(*plainOut, spacing, 15, 2205 + 2 * spacing);
        const auto b = clickPositions(*shiftedOut, spacing, 15, 2205 + 2 * spacing);
        double meanLag = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            meanLag += double(b[i] - a[i]);
        meanLag /= double(a.size());
        // A shifted click smears over the stretcher window; its centre stays within about 1.5 ms.
        QVERIFY2(std::abs(meanLag) <= 96.0, qPrintable(QString::number(meanLag)));
    }

    void restsThroughSilenceAndWakesInStep()
    {
        // Tone, 1.5 s of silence, tone: the stretcher rests in the gap and the second tone still
        // starts where the plain chain's does.
        auto input = sine(440, 3.0);
        for (int c = 0; c < 2; ++c)
            std::fill(input->channel(c) + 22050, input->channel(c) + 88200, 0.0f);
        auto plain = renderOffline(std::make_shared<TimePitchUnit>(playing(input)), input->frameLength());
        auto shifted =
            renderOffline(std::make_shared<TimePitchUnit>(playing(input), 1.0f, 300.0f), input->frameLength());
        // Silent in the gap, short of the stretcher's window that spans the second onset.
        QCOMPARE(peak(*shifted, 50000, 86000), 0.0);
        // Where the level, over a 512-frame window, first reaches half its steady value: the
        // shifted onset is smeared over the stretcher window, but about its true place.
        auto onset = [](const PCMBuffer &b) {
            const double steady = rms(b, 0, 100000, 120000);
            for (int64_t f = 80000; f < b.frameLength() - 256; f += 4)
                if (rms(b, 0, f - 256, f + 256) >= 0.5 * steady)
                    return f;
            return int64_t(-1);
        };
        QVERIFY2(std::abs(onset(*shifted) - onset(*plain)) < 96,
                 qPrintable(QString::number(onset(*shifted) - onset(*plain))));
        const double measured = zeroCrossingFrequency(*shifted, 92000, 130000);
        QVERIFY(std::abs(measured / (440.0 * std::pow(2.0, 0.25)) - 1.0) < 0.01);
    }

    void restingChainSoundsWithinTheLeadOfItsUnmute_data()
    {
        QTest::addColumn<int>("block");
        for (int block : {128, 512, 1764})
            QTest::newRow(qPrintable(QStringLiteral("%1-frame blocks").arg(block))) << block;
    }
    void restingChainSoundsWithinTheLeadOfItsUnmute()
    {
        // A chain muted at its player rests; the block sequencer unmutes it 0.1 s before the block
        // it plays. What the resting unit pulled ahead at volume 0 stays silent, so it may read
        // ahead less than that lead. Waking, its stretcher runs through its start delay over the
        // blocks before the sound, whatever their size.
        QFETCH(int, block);
        auto input = sine(440, 6.0);
        auto player = playing(input);
        player->setVolume(0.0f);
        auto unit = std::make_shared<TimePitchUnit>(player, 1.0f, 300.0f);
        Engine engine;
        engine.setOutput(unit);
        engine.enableManualRenderingMode();
        engine.start();
        PCMBuffer chunk(2, block);
        for (int64_t at = 0; at < 101376; at += block) // 2.3 s muted: resting
            QCOMPARE(engine.renderOffline(block, chunk), RenderStatus::Success);
        player->setVolume(1.0f);
        const int64_t frames = (44032 / block + 1) * block;
        auto out = std::make_shared<PCMBuffer>(2, frames);
        for (int64_t at = 0; at < frames; at += block) {
            QCOMPARE(engine.renderOffline(block, chunk), RenderStatus::Success);
            for (int c = 0; c < 2; ++c)
                std::copy(chunk.channel(c), chunk.channel(c) + block, out->channel(c) + at);
        }
        out->setFrameLength(frames);
        const int64_t lead = 4410;
        QVERIFY2(rms(*out, 0, lead, lead + 2048) > 0.25, qPrintable(QString::number(rms(*out, 0, lead, lead + 2048))));
        const double measured = zeroCrossingFrequency(*out, lead, lead + 22050);
        QVERIFY2(std::abs(measured / (440.0 * std::pow(2.0, 0.25)) - 1.0) < 0.01,
                 qPrintable(QString::number(measured)));
    }

    void firstShiftWhilePlayingHasNoGap_data()
    {
        QTest::addColumn<int>("block");
        for (int block : {256, 1024, 4096})
            QTest::newRow(qPrintable(QStringLiteral("%1-frame blocks").arg(block))) << block;
    }
    // The new pitch takes over within 0.1 s (its stretcher first runs through its start delay over
    // a few blocks, the plain input playing on meanwhile) and nothing drops out on the way.
    void firstShiftWhilePlayingHasNoGap()
    {
        QFETCH(int, block);
        auto input = sine(300, 2.0);
        auto unit = std::make_shared<TimePitchUnit>(playing(input));
        Engine engine;
        engine.setOutput(unit);
        engine.enableManualRenderingMode();
        engine.start();
        auto out = std::make_shared<PCMBuffer>(2, 88200);
        PCMBuffer chunk(2, block);
        const int64_t change = (22528 / block) * block;
        for (int64_t at = 0; at < 88200; at += block) {
            if (at == change)
                unit->setPitch(700.0f); // the stretcher is made now, mid-play
            const int n = int(std::min<int64_t>(block, 88200 - at));
            QCOMPARE(engine.renderOffline(n, chunk), RenderStatus::Success);
            for (int c = 0; c < 2; ++c)
                std::copy(chunk.channel(c), chunk.channel(c) + n, out->channel(c) + at);
        }
        out->setFrameLength(88200);
        const double steady = rms(*input, 0, 0, 22050);
        double quietest = 1.0;
        for (int64_t f = 1024; f + 512 < 88200; f += 256)
            quietest = std::min(quietest, rms(*out, 0, f, f + 512) / steady);
        // The stretcher's first windows waver (to about 0.55 of the level) but never drop out.
        QVERIFY2(quietest > 0.4, qPrintable(QString::number(quietest)));
        const double shifted = 300.0 * std::pow(2.0, 7.0 / 12.0);
        const double heard = zeroCrossingFrequency(*out, change + 4410, change + 8820);
        QVERIFY2(std::abs(heard / shifted - 1.0) < 0.01, qPrintable(QStringLiteral("%1 Hz 0.1 s on").arg(heard)));
        const double measured = zeroCrossingFrequency(*out, 50000, 88000);
        QVERIFY(std::abs(measured / shifted - 1.0) < 0.01);
    }

    void droppedAtOnceThePlainInputPlaysFromTheNextBlock()
    {
        // A shift dropped at once (its output not heard: a rendered loop plays in its place) plays no
        // tail of the old pitch: from the next block the output is the input itself.
        auto input = sine(300, 2.0);
        auto unit = std::make_shared<TimePitchUnit>(playing(input), 1.0f, 300.0f);
        Engine engine;
        engine.setOutput(unit);
        engine.enableManualRenderingMode();
        engine.start();
        PCMBuffer chunk(2, 512);
        int64_t at = 0;
        for (; at < 22528; at += 512)
            QCOMPARE(engine.renderOffline(512, chunk), RenderStatus::Success);
        unit->setPitchAtOnce(0.0f);
        for (int i = 0; i < 4; ++i, at += 512) {
            QCOMPARE(engine.renderOffline(512, chunk), RenderStatus::Success);
            for (int f = 0; f < 512; ++f)
                QVERIFY2(chunk.channel(0)[f] == input->channel(0)[at + f],
                         qPrintable(QStringLiteral("block %1, frame %2").arg(i).arg(f)));
        }
        QVERIFY(!unit->isStretching());
    }

    void playersBehindARateChangeStartInLockstepAtTheirHostTime()
    {
        // Two players behind a master stage at rate 1.25, started at one host time with opposite
        // signals, cancel exactly: they start on the same upstream frame.
        auto tone = sine(500, 1.0);
        auto inverted = std::make_shared<PCMBuffer>(*tone);
        for (int c = 0; c < 2; ++c)
            for (int64_t f = 0; f < inverted->frameLength(); ++f)
                inverted->channel(c)[f] = -inverted->channel(c)[f];
        const int64_t startFrame = 20000; // offline, host time runs from 0 at frame 0
        const AudioTime at = AudioTime::hostTime(std::llround(double(startFrame) * kNanosecondsPerFrame));
        auto a = std::make_shared<PlayerNode>();
        auto b = std::make_shared<PlayerNode>();
        a->schedule(tone);
        b->schedule(inverted);
        a->play(at);
        b->play(at);
        auto mixer = std::make_shared<Mixer>();
        mixer->addInput(a);
        mixer->addInput(b);
        auto cancelled = renderOffline(std::make_shared<TimePitchUnit>(mixer, 1.25f), 60000);
        QCOMPARE(peak(*cancelled), 0.0);

        // Alone, the player is heard from the output frame its host time names.
        auto c = std::make_shared<PlayerNode>();
        c->schedule(tone);
        c->play(at);
        auto out = renderOffline(std::make_shared<TimePitchUnit>(c, 1.25f), 60000);
        const double steady = rms(*out, 0, 30000, 50000);
        int64_t onset = -1;
        for (int64_t f = 256; f < 60000 - 256 && onset < 0; f += 4)
            if (rms(*out, 0, f - 256, f + 256) >= 0.5 * steady)
                onset = f;
        // A tone that starts at a frame fills a quarter of the 512-frame window (half its RMS) 128
        // frames before it.
        QVERIFY2(std::abs(onset - (startFrame - 128)) < 96, qPrintable(QString::number(onset)));
    }

    void aRateChangeWhileHeardKeepsTheLevel_data()
    {
        QTest::addColumn<float>("first");
        QTest::addColumn<float>("second"); // 0: none
        QTest::newRow("1 to 0.8") << 0.8f << 0.0f;
        QTest::newRow("1 to 1.4") << 1.4f << 0.0f;
        QTest::newRow("1 to 0.7") << 0.7f << 0.0f;
        QTest::newRow("1 to 0.8, then 0.75") << 0.8f << 0.75f;
    }
    // A stage that holds its input changes rate while heard: a held tone neither dips nor clicks
    // at the change (nor at a second one from the first's stretch).
    void aRateChangeWhileHeardKeepsTheLevel()
    {
        QFETCH(float, first);
        QFETCH(float, second);
        const int64_t at = 882 * 50, again = at + 882 * 20, frames = 882 * 400;
        auto stage = [&](const PCMBufferPtr &input) {
            auto unit = std::make_shared<TimePitchUnit>(playing(input));
            unit->holdInput();
            return unit;
        };
        // Rendered in pulls of 882 frames, the rate changed between two.
        auto render = [&](const std::shared_ptr<TimePitchUnit> &unit) {
            Engine engine;
            engine.setOutput(unit);
            engine.enableManualRenderingMode(kMaxFrames);
            engine.start();
            auto out = std::make_shared<PCMBuffer>(2, frames);
            out->setFrameLength(frames);
            PCMBuffer chunk(2, kMaxFrames);
            for (int64_t done = 0; done < frames; done += 882) {
                if (done == at)
                    unit->setRate(first);
                if (done == again && second != 0.0f)
                    unit->setRate(second);
                if (engine.renderOffline(882, chunk) != RenderStatus::Success)
                    return std::shared_ptr<PCMBuffer>();
                for (int c = 0; c < 2; ++c)
                    std::copy(chunk.channel(c), chunk.channel(c) + 882, out->channel(c) + done);
            }
            return out;
        };
        const auto tone = render(stage(sine(220, 12.0, 0.3f)));
        QVERIFY(tone);
        const double away = largestStep(*tone, at - 22050, at - 4410);
        for (const int64_t change : second != 0.0f ? std::vector<int64_t>{at, again} : std::vector<int64_t>{at}) {
            const double dip = envelopeDip(*tone, change - 882, change + 882, at - 13230, at - 4410);
            const double step = largestStep(*tone, change - 882, change + 882);
            QVERIFY2(dip >= 0.8 && step <= 2 * away,
                     qPrintable(QStringLiteral("at %1: envelope down to %2, a step of %3 (%4 before)")
                                    .arg(change)
                                    .arg(dip)
                                    .arg(step)
                                    .arg(away)));
        }
    }

    void switchingInAndOutOfShiftKeepsTheTimeline()
    {
        // A tone whose frequency marks where in the input we are: the output must stay aligned
        // with the input across pitch changes.
        auto input = sine(300, 3.0);
        auto unit = std::make_shared<TimePitchUnit>(playing(input));
        Engine engine;
        engine.setOutput(unit);
        engine.enableManualRenderingMode();
        engine.start();
        PCMBuffer chunk(2, kMaxFrames);
        int64_t frames = 0;
        auto pull = [&](int64_t count) {
            while (count > 0) {
                const int n = int(std::min<int64_t>(count, kMaxFrames));
                QCOMPARE(engine.renderOffline(n, chunk), RenderStatus::Success);
                count -= n;
                frames += n;
            }
        };
        pull(44100 / 2);
        unit->setPitch(1200.0f);
        pull(44100 / 2);
        unit->setPitch(0.0f);
        pull(44100 / 2);
        // Back at identity, the output is the input frame for frame again, up to the stretcher's
        // lookahead that it plays out of its buffer.
        pull(4096);
        int64_t matching = 0;
        for (int f = 0; f < 4096; ++f)
            if (chunk.channel(0)[f] == input->channel(0)[frames - 4096 + f])
                ++matching;
        QCOMPARE(matching, int64_t(4096));
    }
};

QTEST_GUILESS_MAIN(TestTimePitchUnit)
#include "tst_TimePitchUnit.moc"
