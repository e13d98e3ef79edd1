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
    // Nothing to do: the very same buffer, whatever the tempo.
    void noEffectsNoShiftIsTheInput()
    {
        const auto input = tone(2, 1000);
        QCOMPARE(ExportEffects::applyEffects(input, {}, 0.0, 87).get(), input.get());
    }

    void rendersAnythingElse_data()
    {
        QTest::addColumn<double>("shift");
        QTest::addColumn<bool>("withEffect");
        QTest::addColumn<int>("channels");
        QTest::newRow("tiny shift") << 0.0005 << false << 2;
        QTest::newRow("neutral effect") << 0.0 << true << 2;
        QTest::newRow("mono, shifted") << 2.0 << false << 1;
    }
    // Rendered through the chain, exactly as long as the input, in the input's channel count.
    void rendersAnythingElse()
    {
        QFETCH(double, shift);
        QFETCH(bool, withEffect);
        QFETCH(int, channels);
        const auto input = tone(channels, 10000);
        EffectAmounts effects;
        if (withEffect)
            effects.insert(EffectSelectionType::reverb, 0.0);
        const auto output = ExportEffects::applyEffects(input, effects, shift, 120);
        QVERIFY(output.get() != input.get());
        QCOMPARE(output->frameLength(), 10000);
        QCOMPARE(output->channelCount(), channels);
        QVERIFY(rms(*output, 0, 5000, 10000) > 0.1);
    }

    // The chain's reverb is heard in the block.
    void effectsAreApplied()
    {
        const auto input = tone(2, 44100);
        const auto dry = ExportEffects::applyEffects(input, {{EffectSelectionType::reverb, 0.0}}, 0.0, 120);
        const auto wet = ExportEffects::applyEffects(input, {{EffectSelectionType::reverb, 1.0}}, 0.0, 120);
        double difference = 0;
        for (int64_t i = 0; i < 44100; ++i)
            difference += std::abs(double(wet->channel(0)[i]) - dry->channel(0)[i]);
        QVERIFY(difference / 44100 > 0.01);
    }
};

QTEST_GUILESS_MAIN(ExportEffectsTest)
#include "tst_ExportEffects.moc"
