/*
 * Checks the nodes that shape and combine sound on its way out: the choice of a sample's audio
 * path, track effects, the equaliser, the mastering chain, the final mixer and the vocal chain.
 * Some tests only set parameters and read them back, together with each stage's started or
 * bypassed state, so they need no real input. Others put a playing FilePlayer in front of the
 * node, render offline and compare samples or RMS levels with the source buffer. Settings stay on
 * a node from one apply to the next, so the order of steps within a test matters. The tests share
 * no nodes with one another.
 */
#include "AudioTestSupport.h"

#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/PlayerNode.h"
#include "Core/Audio/FinalMixer.h"
#include "Core/Audio/MasteringEffectNode.h"
#include "Core/Audio/TrackEffectNode.h"
#include "Core/Audio/V3AudioPathResolver.h"
#include "Core/Audio/VocalNode.h"

#include <QtTest>

using namespace AudioGraph;
using namespace AudioTest;
using Strength = V3CompositionEntry::Strength;
using Band = Equalizer::PresetFrequency;

namespace {

// Loads before starting, and hands back a player that is already running, so a node built on it
// gives the buffer's first frame in the first rendered frame. The bit-exact tests depend on that
// alignment.
std::shared_ptr<FilePlayer> playing(const PCMBufferPtr &buffer)
{
    auto player = std::make_shared<FilePlayer>();
    player->load(buffer);
    player->playFile();
    return player;
}

// The length comes from the first buffer alone, so the second must hold at least as many frames,
// and both need two channels. Samples are compared with ==, so 0.0 matches -0.0 while a NaN
// matches nothing.
bool bitExact(const PCMBuffer &a, const PCMBuffer &b)
{
    for (int c = 0; c < 2; ++c)
        if (!std::equal(a.channel(c), a.channel(c) + a.frameLength(), b.channel(c)))
            return false;
    return true;
}

// Returns a copy, which lets a test change one field, such as the reverb balance, and keep the
// rest of the preset.
ArtistEffect presetWithoutDelays()
{
    return ArtistEffectStyle::grit().effect();
}

} // namespace

class TestMixNodes : public QObject {
    Q_OBJECT

private slots:
    // An empty error column marks a row that must resolve. An empty path in such a row means
    // success without a path, which is what mute gives.
    void pathResolution_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<Strength>("strength");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QStringList three{"a_low.m4a", "a_high.m4a", "a_special.m4a"};
        // The same empty list is an error for low in the last row, so mute has to be decided
        // before the list is looked at.
        QTest::newRow("mute without paths") << QStringList{} << Strength::mute << QString() << QString();
        QTest::newRow("mute with paths") << three << Strength::mute << QString() << QString();
        QTest::newRow("low of one") << QStringList{"only.m4a"} << Strength::low << "only.m4a" << QString();
        // The strength serves as an index into the paths: high is 1, and a list of one entry ends
        // at index 0.
        QTest::newRow("high of one") << QStringList{"only.m4a"} << Strength::high << QString()
                                     << "Strength 1 not available, sample has 1 paths";
        QTest::newRow("special of three") << three << Strength::special << "a_special.m4a" << QString();
        // mid(0, 2) keeps the first two paths, so index 2 for special is just past the end.
        QTest::newRow("special of two") << three.mid(0, 2) << Strength::special << QString()
                                        << "Strength 2 not available, sample has 2 paths";
        QTest::newRow("low of none") << QStringList{} << Strength::low << QString() << "Sample has no audio paths";
    }

    void pathResolution()
    {
        QFETCH(QStringList, paths);
        QFETCH(Strength, strength);
        QFETCH(QString, path);
        QFETCH(QString, error);
        V3Sample sample;
        sample.paths = paths;
        const auto resolution = V3AudioPathResolver().resolvePath(sample, strength);
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<V3AudioPathResolver::PathResolutionError>(resolution));
            QCOMPARE(std::get<V3AudioPathResolver::PathResolutionError>(resolution).description(), error);
            // The success checks below would fail on a variant that holds the error.
            return;
        }
        QVERIFY(std::holds_alternative<std::optional<QString>>(resolution));
        const auto &resolved = std::get<std::optional<QString>>(resolution);
        // A mute row needs an empty optional; an optional holding an empty string would fail here.
        QCOMPARE(resolved.has_value(), !path.isEmpty());
        if (resolved)
            QCOMPARE(*resolved, path);
    }

    // One chain is used throughout, so each step also shows what the earlier applies left behind.
    void applierClampsAndTouchesOnlyListedEffects()
    {
        TrackEffectNode chain(nullptr);
        TrackEffectApplier::apply({}, chain);
        QCOMPARE(chain.lowPassFilter()->isStarted(), false);

        // 1.7 is above the range and ends as 1.0, both in the chain's own value and in the stage's
        // parameter.
        TrackEffectApplier::apply({{EffectSelectionType::chorus, 1.7}}, chain);
        QCOMPARE(chain.chorusDryWet(), 1.0);
        QCOMPARE(chain.chorus()->parameter("dryWetMix"), 1.0f);
        // Both amounts clamp to 0 but with different results: the chorus is bypassed, while the
        // low-pass filter runs with its cutoff at 20000.
        TrackEffectApplier::apply({{EffectSelectionType::chorus, -0.2}, {EffectSelectionType::highCut, -0.2}}, chain);
        QVERIFY(chain.chorus()->isBypassed());
        QVERIFY(chain.lowPassFilter()->isStarted());
        QCOMPARE(chain.lowPassFilter()->parameter("cutoffFrequency"), 20000.0f);
        // NaN passes no ordinary range comparison. The rule kept here is that it ends as the full
        // amount, 1.0, for which the makeup gain is 1.6.
        TrackEffectApplier::apply({{EffectSelectionType::reverb, std::nan("")}}, chain);
        QCOMPARE(chain.reverbDryWet(), 1.0);
        QCOMPARE(chain.reverbMakeupGain()->leftGain(), 1.6f);

        // Tempo and key shift are not effect selections. They are set before the long list is
        // applied and read after it, to show that apply leaves them alone.
        chain.setBpm(90);
        chain.setKeySemitoneShift(2);
        TrackEffectApplier::apply({{EffectSelectionType::bitcrusher, 0.5},
                                   {EffectSelectionType::lowCut, 1},
                                   {EffectSelectionType::distortion, 0.5},
                                   {EffectSelectionType::phaser, 1},
                                   {EffectSelectionType::delay, 1},
                                   {EffectSelectionType::flanger, 0.3},
                                   {EffectSelectionType::wah, 0.6}},
                                  chain);
        QVERIFY(std::abs(chain.bitCrushSampleRate() - 0.5) < 1e-12);
        QCOMPARE(chain.highPassFilter()->parameter("cutoffFrequency"), 20000.0f);
        QCOMPARE(chain.tanhDistortion()->parameter("pregain"), 2.5f);
        // The delay entry has amount 1, yet the stereo delay's mix is expected to stay at 0.
        QCOMPARE(chain.stereoDelay()->parameter("dryWetMix"), 0.0f);
        QCOMPARE(chain.flanger()->parameter("dryWetMix"), 0.3f);
        QCOMPARE(chain.autoWah()->parameter("wah"), 0.6f);
        QCOMPARE(chain.bpm(), 90.0);
        QCOMPARE(chain.keySemitoneShift(), 2.0);

        // After the reset only the listed chorus runs. Filters and other stages switched on by the
        // earlier lists must be bypassed again, while the peak limiter keeps running without being
        // listed.
        chain.resetEffects();
        TrackEffectApplier::apply({{EffectSelectionType::chorus, 0.4}}, chain);
        QVERIFY(chain.chorus()->isStarted());
        for (const NodePtr &n : std::vector<NodePtr>{chain.lowPassFilter(), chain.highPassFilter(), chain.bitCrusher(),
                                                     chain.pitchShifter(), chain.zitaReverb(), chain.autoWah()})
            QVERIFY(n->isBypassed());
        QVERIFY(chain.peakLimiter()->isStarted());
    }

    void equalizerBandsAndPartialApply()
    {
        NBandEqualizer eq(nullptr);
        QCOMPARE(eq.equalizers().size(), 6);
        // Bandwidth is no fixed multiple of the band's frequency: 3.75 times at 160, twice at 600
        // and once at 7300.
        QCOMPARE(eq.equalizers().value(Band::hz160)->parameter("bandwidth"), 600.0f);
        QCOMPARE(eq.equalizers().value(Band::hz600)->parameter("bandwidth"), 1200.0f);
        QCOMPARE(eq.equalizers().value(Band::hz7300)->parameter("bandwidth"), 7300.0f);
        QCOMPARE(eq.equalizers().value(Band::hz13000)->parameter("centerFrequency"), 13000.0f);
        // The highest band is itself the output node, so a stage placed after it would have to
        // take over as output.
        QCOMPARE(eq.output(), NodePtr(eq.equalizers().value(Band::hz13000)));
        // Bands that are not listed keep their gain, here the initial 1.0.
        eq.apply({{Band::hz3000, 1.5f}});
        for (auto it = eq.equalizers().cbegin(); it != eq.equalizers().cend(); ++it)
            QCOMPARE(it.value()->parameter("gain"), it.key() == Band::hz3000 ? 1.5f : 1.0f);
    }

    void equalizerBandBoostsItsTone()
    {
        auto tone = sine(3000, 0.3, 0.2f);
        NBandEqualizer eq(playing(tone));
        eq.apply({{Band::hz3000, 2.0f}});
        auto out = renderOffline(eq.output(), tone->frameLength());
        // Measuring starts at frame 4410, 0.1 s in, so the filter's onset does not count. Gain is
        // a linear factor: 2.0 doubles the level at the band's centre, and 1.9 to 2.1 is accepted.
        const double gain = rms(*out, 0, 4410) / rms(*tone, 0, 4410);
        QVERIFY2(std::abs(gain - 2.0) < 0.1, qPrintable(QString::number(gain)));
    }

    void masteringChainStartsFromTheDefaults()
    {
        MasteringEffectNode chain(nullptr);
        QVERIFY(!chain.isStarted());
        QCOMPARE(chain.fader()->leftGain(), 0.9f);
        QCOMPARE(chain.output(), NodePtr(chain.fader()));
        QCOMPARE(chain.highShelfFilter()->parameter("gain"), 4.0f);
        QCOMPARE(chain.dynamicRangeCompressor()->parameter("threshold"), -12.0f);
        QCOMPARE(chain.peakLimiter()->parameter("preGain"), 6.0f);
        QCOMPARE(chain.dynamicRangeCompressor()->parameter("masterGain"), 1.0f);
        QCOMPARE(chain.dynamicRangeCompressor()->parameter("dryWetMix"), 1.0f);
        // Binding to the member is valid even if defaultEffect() returns by value, since the
        // reference then keeps the whole temporary alive until the end of the scope.
        const auto &defaults = MasterEffect::defaultEffect().equalizer.configs;
        for (auto it = chain.equalizer().equalizers().cbegin(); it != chain.equalizer().equalizers().cend(); ++it)
            QCOMPARE(it.value()->parameter("gain"), defaults.value(it.key()));

        chain.bypass(); // before any start: nothing happens
        // The chain's started flag is separate from its stages' state: the shelf filter runs
        // although the chain does not yet report itself started.
        QVERIFY(chain.highShelfFilter()->isStarted());
        // Starts are not counted. After two of them a single bypass() stops the chain.
        chain.start();
        chain.start();
        QVERIFY(chain.isStarted());
        chain.bypass();
        QVERIFY(!chain.isStarted());
        QVERIFY(chain.fader()->isBypassed());
        QVERIFY(chain.equalizer().equalizers().value(Band::hz600)->isBypassed());

        // Begins with the full defaults and swaps in an equaliser list of one band. 600 Hz takes
        // 0.5, and 7300 Hz must keep its default 1.33 instead of falling back to 1.
        MasterEffect partial = MasterEffect::defaultEffect();
        partial.equalizer.configs = {{Band::hz600, 0.5f}};
        chain.apply(partial);
        QCOMPARE(chain.equalizer().equalizers().value(Band::hz600)->parameter("gain"), 0.5f);
        QCOMPARE(chain.equalizer().equalizers().value(Band::hz7300)->parameter("gain"), 1.33f);
    }

    void masteringDefaultsBrightenAndLiftTheMix()
    {
        // Each tone gets its own chain, so no filter or compressor state carries over. The ratio
        // skips the first 8820 frames, 0.2 s, to leave out the settling of the dynamics stages.
        auto levelThrough = [](double hz) {
            auto tone = sine(hz, 0.5, 0.03f); // far under the compressor's threshold
            MasteringEffectNode chain(playing(tone));
            chain.start();
            auto out = renderOffline(chain.output(), tone->frameLength());
            return rms(*out, 0, 8820) / rms(*tone, 0, 8820);
        };
        const double mid = levelThrough(1000);
        const double high = levelThrough(12000);
        // +6 dB pre-gain and a 0.9 fader lift a quiet 1 kHz tone about 1.8 times; shelf and
        // equaliser lift 12 kHz further.
        QVERIFY2(mid > 1.6 && mid < 2.2, qPrintable(QString::number(mid)));
        // Measured against the first tone, not a fixed level: with mid at 1.8, high has to exceed
        // 2.34.
        QVERIFY2(high > mid * 1.3, qPrintable(QString::number(high)));
    }

    void finalMixerIsTransparentUntilApplied()
    {
        auto input = noise(0.2, 0.4f);
        auto mixer = std::make_shared<Mixer>();
        mixer->addInput(playing(input));
        FinalMixer finalMixer(mixer);
        // Until apply() is called the stages are bypassed, which is why the output can equal the
        // input sample for sample.
        QVERIFY(finalMixer.fader()->isBypassed());
        auto out = renderOffline(finalMixer.output(), input->frameLength());
        QVERIFY(bitExact(*out, *input));

        // A new mixer and player are needed because the first player has already been rendered
        // through.
        auto mixer2 = std::make_shared<Mixer>();
        mixer2->addInput(playing(input));
        FinalMixer halved(mixer2);
        // The stages ahead of the fader run with settings meant to leave the level alone, so the
        // fader's 0.5 should be the whole difference between input and output.
        MasterEffect neutral;
        neutral.highShelfFilter = {"HighShelfFilter", 10000, 0};
        neutral.equalizer.configs = {{Band::hz3000, 1.0f}};
        neutral.dynamicRangeCompressor = {"DynamicRangeCompressor", 1, 0, 0.1f, 0.1f};
        neutral.peakLimiter = {"PeakLimiter", 0.01f, 0.01f, 0};
        neutral.fader = {"Fader", 0.5f};
        halved.apply(neutral);
        QVERIFY(halved.highShelfFilter()->isStarted());
        QVERIFY(halved.peakLimiter()->isStarted());
        auto out2 = renderOffline(halved.output(), input->frameLength());
        // Levels are compared here, not samples, because running stages may alter phase or timing
        // even at unity gain.
        const double ratio = rms(*out2, 0, 4410) / rms(*input, 0, 4410);
        QVERIFY2(std::abs(ratio - 0.5) < 0.01, qPrintable(QString::number(ratio)));
    }

    void vocalNodeWithoutPresetPassesTheTake()
    {
        auto take = noise(0.2, 0.4f);
        // No preset is applied, so a stage that ran by default and changed even one sample would
        // fail the comparison.
        VocalNode vocal(VocalPlayerResource{}, playing(take));
        auto out = renderOffline(vocal.output(), take->frameLength());
        QVERIFY(bitExact(*out, *take));
    }

    void vocalPresetWithoutDelaysLeavesThemBypassed()
    {
        // An empty player is enough, since this test reads states and parameters and never
        // renders.
        VocalNode vocal(VocalPlayerResource{}, std::make_shared<FilePlayer>());
        const ArtistEffect preset = presetWithoutDelays();
        // Guards the premise: if this preset ever gained a delay, the test would stop here and not
        // at the bypass checks below.
        QVERIFY(!preset.delay && !preset.stereoDelay);
        vocal.apply(preset);
        QVERIFY(vocal.highPassFilter->isStarted());
        QVERIFY(vocal.highPassFilterDryWetMixer->isStarted());
        QCOMPARE(vocal.highPassFilterDryWetMixer->balance(), preset.highPassFilter.balance);
        QVERIFY(vocal.equalizer->equalizers().value(Band::hz3000)->isStarted());
        QVERIFY(vocal.dynamicRangeCompressor->isStarted());
        QVERIFY(vocal.delay->isBypassed());
        QVERIFY(vocal.stereoDelay->isBypassed());
        QVERIFY(vocal.stereoDryWetMixer->isBypassed());
        QVERIFY(vocal.reverb->isStarted());
        QCOMPARE(vocal.reverbDryWetMixer->balance(), preset.reverb.dryWetMixBalance);

        // The second preset goes onto the same node, showing that apply can start delays an
        // earlier preset left bypassed. The dereferences below need this preset to carry both
        // optional delays.
        const ArtistEffect full = ArtistEffectStyle::haze().effect();
        vocal.apply(full);
        QVERIFY(vocal.delay->isStarted());
        QCOMPARE(vocal.delay->parameter("time"), full.delay->delayTime);
        QVERIFY(vocal.stereoDelay->isStarted());
        QCOMPARE(vocal.stereoDryWetMixer->balance(), full.stereoDelay->dryWetMixBalance);
    }

    void vocalReverbBalanceDecidesWhatIsHeard()
    {
        auto tailAfterClick = [](float balance) {
            // A 50 ms burst, then silence.
            auto burst = noise(1.0, 0.5f);
            // Frames from 2205 on are cleared, so any sound in the later window must come from the
            // chain's effects.
            for (int c = 0; c < 2; ++c)
                std::fill(burst->channel(c) + 2205, burst->channel(c) + burst->frameLength(), 0.0f);
            VocalNode vocal(VocalPlayerResource{}, playing(burst));
            ArtistEffect preset = presetWithoutDelays();
            // Only the balance differs between the two calls, so a change in the tail comes from
            // the reverb mix.
            preset.reverb.dryWetMixBalance = balance;
            vocal.apply(preset);
            auto out = renderOffline(vocal.output(), burst->frameLength());
            return rms(*out, 0, 11025, 30000); // 0.2 s to 0.63 s after the burst
        };
        // At balance 0 the reverb is not heard and the window is practically silent; at 1 the tail
        // must be at least ten times above that limit.
        QVERIFY(tailAfterClick(0.0f) < 1e-5);
        QVERIFY2(tailAfterClick(1.0f) > 1e-4, qPrintable(QString::number(tailAfterClick(1.0f))));
    }
};

// Builds a main() without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMixNodes)
#include "tst_MixNodes.moc"
