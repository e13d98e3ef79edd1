/*
 * Renders short generated signals through a TrackEffectNode offline and measures the result, or
 * builds the chain with a null input and reads parameters back from its stages. A rendering test
 * wraps a signal in a playing PlayerNode, hands it to the chain, sets the effect amounts, then
 * pulls the chain's output node and checks its level, peak or frequency. Every test builds its own
 * chains, so no setting carries over from one test to the next.
 */
#include "AudioTestSupport.h"

#include "AudioGraph/PlayerNode.h"
#include "Core/Audio/TrackEffectNode.h"

#include <QtTest>

using namespace AudioGraph;
using namespace AudioTest;

namespace {

// Each call makes a new player that is already playing, so several chains can render the same
// buffer independently, each from its start.
std::shared_ptr<PlayerNode> playing(const PCMBufferPtr &buffer)
{
    auto player = std::make_shared<PlayerNode>();
    player->schedule(buffer);
    player->play();
    return player;
}

// The limiter is left out because it runs even in a fresh chain, so a count of zero over this list
// means no optional effect is on. The reverb and its makeup gain are separate entries and are
// counted separately.
std::vector<NodePtr> allButLimiter(const TrackEffectNode &n)
{
    return {n.lowPassFilter(), n.highPassFilter(), n.bitCrusher(),       n.tanhDistortion(),
            n.pitchShifter(),  n.chorus(),         n.phaser(),           n.stereoDelay(),
            n.flanger(),       n.zitaReverb(),     n.reverbMakeupGain(), n.autoWah()};
}

int startedCount(const TrackEffectNode &n)
{
    int count = 0;
    for (const auto &node : allButLimiter(n))
        count += node->isStarted();
    return count;
}

} // namespace

class TestTrackEffectNode : public QObject {
    Q_OBJECT

private slots:
    void freshChainIsTheLimiterAlone()
    {
        auto input = noise(0.3, 0.8f);
        TrackEffectNode chain(playing(input));
        // The low pass and the bit crusher begin at amount 1, the far end of their range, yet
        // neither is started. A getter's value alone does not tell whether its stage is running.
        QCOMPARE(chain.lowPassCutoff(), 1.0);
        QCOMPARE(chain.bitCrushSampleRate(), 1.0);
        QCOMPARE(chain.highPassCutoff(), 0.0);
        QCOMPARE(chain.bpm(), 120.0);
        QVERIFY(chain.peakLimiter()->isStarted());
        QCOMPARE(startedCount(chain), 0);
        QCOMPARE(chain.output(), NodePtr(chain.peakLimiter()));
        // A beat at 120 BPM lasts 0.5 s, and a dotted eighth is three quarters of it: 0.375 s.
        QCOMPARE(chain.stereoDelay()->parameter("time"), 0.375f);
        QCOMPARE(chain.phaser()->parameter("lfoBPM"), 120.0f);

        // A limiter set up by hand serves as the reference. Exact equality with it requires the
        // stages that are not started to pass samples through unaltered, not just inaudibly
        // changed.
        auto limiter = std::make_shared<EffectStage>(EffectKind::PeakLimiter, playing(input));
        limiter->setParameter("attackTime", 0.001f);
        limiter->setParameter("decayTime", 0.005f);
        limiter->setParameter("preGain", -3);
        auto viaChain = renderOffline(chain.output(), input->frameLength(), 1000);
        auto viaLimiter = renderOffline(limiter, input->frameLength(), 1000);
        for (int c = 0; c < 2; ++c)
            QVERIFY(std::equal(viaLimiter->channel(c), viaLimiter->channel(c) + input->frameLength(),
                               viaChain->channel(c)));
        // 0.8 peak under a -3 dB pre-gain stays linear: exactly 0.708 of the input.
        QVERIFY(std::abs(rms(*viaChain) - rms(*input) * std::pow(10.0, -3.0 / 20.0)) < 1e-4);
    }

    void filtersRemoveWhatTheyCut_data()
    {
        // The names cross over: a low cut is made by the high-pass filter and a high cut by the
        // low-pass filter.
        QTest::addColumn<bool>("lowCut");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("hz");
        QTest::addColumn<bool>("removed");
        QTest::newRow("low cut 1 removes 100 Hz") << true << 1.0 << 100.0 << true;
        QTest::newRow("low cut 0 keeps 100 Hz") << true << 0.0 << 100.0 << false;
        QTest::newRow("high cut 1 removes 5 kHz") << false << 1.0 << 5000.0 << true;
        QTest::newRow("high cut 0 keeps 5 kHz") << false << 0.0 << 5000.0 << false;
        // Halfway in a linear mapping from 20000 Hz to 12 Hz would be about 10 kHz and would keep
        // this tone, so the row also requires a cutoff that falls faster than that.
        QTest::newRow("high cut 0.5 removes 5 kHz") << false << 0.5 << 5000.0 << true;
    }

    void filtersRemoveWhatTheyCut()
    {
        QFETCH(bool, lowCut);
        QFETCH(double, amount);
        QFETCH(double, hz);
        QFETCH(bool, removed);
        auto tone = sine(hz, 0.5, 0.5f);
        TrackEffectNode chain(playing(tone));
        if (lowCut)
            chain.setHighPassCutoff(amount);
        else
            chain.setLowPassCutoff(amount);
        // This holds for the rows with amount 0 too: setting an amount starts the filter, and the
        // tone then has to survive a running filter at its open end.
        QVERIFY((lowCut ? chain.highPassFilter() : chain.lowPassFilter())->isStarted());
        auto out = renderOffline(chain.output(), tone->frameLength());
        // The first 4410 frames, 0.1 s, are skipped so that the filter's settling does not count.
        const double level = toneLevel(*out, hz, 4410, tone->frameLength());
        // 0.354 times 0.708 gives about 0.250, so a removed tone must stay below 0.0025 and a kept
        // one within 2% of 0.250.
        const double reference = 0.5 / std::sqrt(2.0) * std::pow(10.0, -3.0 / 20.0); // RMS after the limiter's pre-gain
        if (removed)
            QVERIFY2(level < reference * 0.01, qPrintable(QString::number(level))); // at least 40 dB down
        else
            QVERIFY2(std::abs(level / reference - 1.0) < 0.02, qPrintable(QString::number(level)));
    }

    void amountsReachTheStages()
    {
        TrackEffectNode chain(nullptr);
        chain.setLowPassCutoff(0);
        QCOMPARE(chain.lowPassFilter()->parameter("cutoffFrequency"), 20000.0f);
        chain.setLowPassCutoff(1);
        QCOMPARE(chain.lowPassFilter()->parameter("cutoffFrequency"), 12.0f);
        chain.setHighPassCutoff(1);
        QCOMPARE(chain.highPassFilter()->parameter("cutoffFrequency"), 20000.0f);
        chain.setLowPassCutoff(-0.2); // not clamped here: above 20 kHz, still started
        QVERIFY(chain.lowPassFilter()->parameter("cutoffFrequency") > 20000.0f);

        chain.setBitCrushSampleRate(1);
        QCOMPARE(chain.bitCrusher()->parameter("sampleRate"), 1000.0f);
        // The midpoint is geometric: the square root of 44100 times 1000 is about 6640.8, where a
        // linear scale would give 22550.
        chain.setBitCrushSampleRate(0.5);
        QVERIFY(std::abs(chain.bitCrusher()->parameter("sampleRate") - 6640.8f) < 0.5f);
        QCOMPARE(chain.bitCrusher()->parameter("bitDepth"), 8.0f);
        chain.setBitCrushSampleRate(0);
        QVERIFY(chain.bitCrusher()->isBypassed());

        chain.setDelayDryWet(1);
        QVERIFY(chain.stereoDelay()->isStarted());
        // The delay stage's mix runs opposite to the chain's amount: 1 becomes 0 and 0.25 becomes
        // 0.75. The reverb's mix below is passed on as given.
        QCOMPARE(chain.stereoDelay()->parameter("dryWetMix"), 0.0f);
        chain.setDelayDryWet(0.25);
        QCOMPARE(chain.stereoDelay()->parameter("dryWetMix"), 0.75f);

        chain.setReverbDryWet(0.5);
        QCOMPARE(chain.zitaReverb()->parameter("dryWetMix"), 0.5f);
        QCOMPARE(chain.reverbMakeupGain()->leftGain(), 1.3f);
        QVERIFY(chain.reverbMakeupGain()->isStarted());
        chain.setReverbDryWet(0);
        QVERIFY(chain.zitaReverb()->isBypassed());
        QVERIFY(chain.reverbMakeupGain()->isBypassed());

        chain.setDistortionPregain(2);
        QCOMPARE(chain.tanhDistortion()->parameter("pregain"), 10.0f);
        chain.setPhaserFeedback(0.5);
        QCOMPARE(chain.phaser()->parameter("depth"), 0.5f);
        QCOMPARE(chain.phaser()->parameter("feedback"), 0.35f);

        // The threshold applies to the size of the shift and includes 0.001 itself, so a small
        // downward shift starts the stage as well.
        chain.setKeySemitoneShift(0.0009);
        QVERIFY(chain.pitchShifter()->isBypassed());
        chain.setKeySemitoneShift(-0.001);
        QVERIFY(chain.pitchShifter()->isStarted());
        QCOMPARE(chain.pitchShifter()->parameter("shift"), -0.001f);
    }

    void tempoTimesTheDelayAndThePhaser()
    {
        TrackEffectNode chain(nullptr);
        chain.setBpm(90);
        // At 90 BPM a beat is 0.667 s, and three quarters of it is 0.5 s.
        QCOMPARE(chain.stereoDelay()->parameter("time"), 0.5f);
        QCOMPARE(chain.phaser()->parameter("lfoBPM"), 90.0f);
        // The stored tempo is raised to 1, but the delay keeps its time from 90 BPM; a dotted
        // eighth at 1 BPM would last 45 s. NaN then leaves the stored tempo as it was.
        chain.setBpm(0.5);
        QCOMPARE(chain.bpm(), 1.0);
        QCOMPARE(chain.stereoDelay()->parameter("time"), 0.5f);
        chain.setBpm(std::nan(""));
        QCOMPARE(chain.bpm(), 1.0);
        QCOMPARE(chain.phaser()->parameter("lfoBPM"), 90.0f);
    }

    void resetLeavesOnlyTheLimiter()
    {
        TrackEffectNode chain(nullptr);
        chain.setChorusDryWet(0.3);
        chain.setReverbDryWet(1);
        chain.setBpm(100);
        chain.resetEffects();
        QCOMPARE(startedCount(chain), 0);
        QVERIFY(chain.peakLimiter()->isStarted());
        // The tempo outlives a reset. The two parameters below hold their amount 1 values although
        // their stages are stopped.
        QCOMPARE(chain.bpm(), 100.0);
        QCOMPARE(chain.lowPassFilter()->parameter("cutoffFrequency"), 12.0f);
        QCOMPARE(chain.bitCrusher()->parameter("sampleRate"), 1000.0f);
        chain.setChorusDryWet(0.4);
        // Starting one effect after the reset must not bring back the reverb that was on before
        // it.
        QCOMPARE(startedCount(chain), 1);
        QVERIFY(chain.chorus()->isStarted());
        QCOMPARE(chain.chorus()->parameter("dryWetMix"), 0.4f);
    }

    void limiterHoldsPeaksUnderItsCeiling()
    {
        auto loud = sine(200, 0.5, 2.5f); // +8 dB over full scale, still +5 dB after the pre-gain
        TrackEffectNode chain(playing(loud));
        auto out = renderOffline(chain.output(), loud->frameLength());
        QVERIFY2(peak(*out) <= 0.98855 + 1e-6, qPrintable(QString::number(peak(*out), 'g', 10)));
        QVERIFY(rms(*out, 0, 4410) > 0.5); // limited, not silenced
    }

    void delayEchoesADottedEighthLater()
    {
        // The spacing is longer than the one-second buffer, so there is a single click at frame
        // 100 and any later peak comes from the delay.
        auto click = clicks(1.0, 100, 1000000);
        TrackEffectNode chain(playing(click));
        chain.setDelayDryWet(0.5); // dry/wet 0.5
        auto out = renderOffline(chain.output(), click->frameLength());
        // 0.375 times 44100 is 16537.5, rounded up; the window of 3 frames either side absorbs the
        // half frame.
        const int64_t echo = 100 + 16538; // 0.375 s at 120 BPM
        QVERIFY(peak(*out, echo - 3, echo + 3) > 0.05);
        // Starting at frame 200 clears the dry click, so this checks that nothing sounds before
        // the echo is due.
        QVERIFY(peak(*out, 200, echo - 10) < 0.01);
    }

    void pitchShifterDoublesAToneAnOctaveUp()
    {
        auto tone = sine(400, 0.5, 0.5f);
        TrackEffectNode chain(playing(tone));
        chain.setKeySemitoneShift(12);
        auto out = renderOffline(chain.output(), tone->frameLength());
        // The delay-line shifter crossfades its read heads, which costs a few crossings a second.
        const double measured = zeroCrossingFrequency(*out, 4410, 22050);
        // The tolerance of 3% is 24 Hz around 800 Hz.
        QVERIFY2(std::abs(measured / 800.0 - 1.0) < 0.03, qPrintable(QString::number(measured)));
        QVERIFY(rms(*out, 0, 4410, 22050) > 0.15);
    }

    void everyEffectChangesTheSound()
    {
        // Each started effect audibly changes a noise burst (no stage is a silent no-op).
        const std::vector<std::function<void(TrackEffectNode &)>> effects = {
            [](TrackEffectNode &c) { c.setBitCrushSampleRate(0.8); },
            [](TrackEffectNode &c) { c.setDistortionPregain(1); },
            [](TrackEffectNode &c) { c.setChorusDryWet(0.8); },
            [](TrackEffectNode &c) { c.setPhaserFeedback(0.8); },
            [](TrackEffectNode &c) { c.setDelayDryWet(0.5); },
            [](TrackEffectNode &c) { c.setFlangerDryWet(0.8); },
            [](TrackEffectNode &c) { c.setReverbDryWet(0.8); },
            [](TrackEffectNode &c) { c.setAutoWahWah(0.8); },
        };
        auto input = noise(0.5, 0.3f);
        // The comparison is with a chain that has no effect on rather than with the raw input,
        // since the limiter's pre-gain would already count as a difference.
        TrackEffectNode plainChain(playing(input));
        auto plain = renderOffline(plainChain.output(), input->frameLength());
        for (size_t i = 0; i < effects.size(); ++i) {
            // A new chain for each effect keeps the effects from adding up, so a stage that does
            // nothing cannot hide behind an earlier one.
            TrackEffectNode chain(playing(input));
            effects[i](chain);
            auto out = renderOffline(chain.output(), input->frameLength());
            double difference = 0.0;
            for (int64_t f = 0; f < out->frameLength(); ++f)
                difference += std::abs(out->channel(0)[f] - plain->channel(0)[f]);
            // The mean absolute difference per frame on the first channel has to exceed 0.01; a
            // failure prints the effect's index in the list.
            QVERIFY2(difference / double(out->frameLength()) > 0.01, qPrintable(QString::number(i)));
        }
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestTrackEffectNode)
#include "tst_TrackEffectNode.moc"
