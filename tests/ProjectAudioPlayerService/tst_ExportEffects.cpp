// A block through its track's effects, offline.
#include "ProjectAudioPlayerService/ExportEffects.h"

#include <QtTest>

#include <cmath>

using AudioGraph::PCMBuffer;

namespace {

std::shared_ptr<const PCMBuffer> tone(int channels, int64_t frames)
{
    auto buffer = std::make_shared<PCMBuffer>(channels, frames);
    buffer->setFrameLength(frames);
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 44100));
    return buffer;
}

double rms(const PCMBuffer &buffer, int channel, int64_t from, int64_t to)
{
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += double(buffer.channel(channel)[i]) * buffer.channel(channel)[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace

class ExportEffectsTest : public QObject {
    Q_OBJECT

private slots:
    void rendersThroughTheChain_data()
    {
        QTest::addColumn<bool>("withEffect");
        QTest::addColumn<int>("channels");
        QTest::newRow("no effect") << false << 2;
        QTest::newRow("neutral effect") << true << 2;
        QTest::newRow("mono") << false << 1;
    }
    // Rendered through the chain, its limiter's -3 dB pre-gain included as in playback, exactly as
    // long as the input, in the input's channel count.
    void rendersThroughTheChain()
    {
        QFETCH(bool, withEffect);
        QFETCH(int, channels);
        const auto input = tone(channels, 10000);
        EffectAmounts effects;
        if (withEffect)
            effects.insert(EffectSelectionType::reverb, 0.0);
        const auto output = ExportEffects::applyEffects(input, effects, 1.0, 120);
        QCOMPARE(output->frameLength(), 10000);
        QCOMPARE(output->channelCount(), channels);
        const double gain = rms(*output, 0, 5000, 10000) / rms(*input, 0, 5000, 10000);
        QVERIFY2(std::abs(20 * std::log10(gain) + 3) < 0.05, qPrintable(QString::number(gain)));
    }

    void volumeComesBeforeTheChain_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("expected"); // level against the input's, the chain's pre-gain aside
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("above full is full") << 1.5 << 1.0;
        QTest::newRow("below silence is silence") << -1.0 << 0.0;
    }
    // The volume scales what goes into the chain, not what comes out; clamped as playback clamps it.
    void volumeComesBeforeTheChain()
    {
        QFETCH(double, volume);
        QFETCH(double, expected);
        const auto input = tone(2, 10000);
        const double chainGain = std::pow(10.0, -3.0 / 20);
        const auto plain = ExportEffects::applyEffects(input, {}, volume, 120);
        QVERIFY(std::abs(rms(*plain, 1, 5000, 10000) / rms(*input, 1, 5000, 10000) - expected * chainGain) < 0.005);
        if (expected == 0.0)
            return;
        // Distortion saturates a loud input more than a quiet one: half volume in front of it comes
        // out louder than half of the full-volume result.
        const EffectAmounts distortion{{EffectSelectionType::distortion, 0.6}};
        const double full = rms(*ExportEffects::applyEffects(input, distortion, 1.0, 120), 0, 5000, 10000);
        const double scaled = rms(*ExportEffects::applyEffects(input, distortion, volume, 120), 0, 5000, 10000);
        if (expected < 1.0)
            QVERIFY2(scaled / full > expected * 1.05, qPrintable(QString::number(scaled / full)));
        else
            QCOMPARE(scaled, full);
    }

    // The chain's reverb is heard in the block.
    void effectsAreApplied()
    {
        const auto input = tone(2, 44100);
        const auto dry = ExportEffects::applyEffects(input, {{EffectSelectionType::reverb, 0.0}}, 1.0, 120);
        const auto wet = ExportEffects::applyEffects(input, {{EffectSelectionType::reverb, 1.0}}, 1.0, 120);
        double difference = 0;
        for (int64_t i = 0; i < 44100; ++i)
            difference += std::abs(double(wet->channel(0)[i]) - dry->channel(0)[i]);
        QVERIFY(difference / 44100 > 0.01);
    }
};

QTEST_GUILESS_MAIN(ExportEffectsTest)
#include "tst_ExportEffects.moc"
