#include "AudioTestSupport.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFile.h"
#include "AudioGraph/AudioFileWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>

using namespace AudioGraph;
using namespace AudioTest;

namespace {

// A fixture file in a format of its own, written with libsndfile.
void writeFixture(const QString &path, int format, int sampleRate, int channels, double hz, double seconds, float amplitude)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    QVERIFY(file);
    const auto frames = static_cast<sf_count_t>(seconds * sampleRate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (sf_count_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(f * channels + c)] =
                amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(f) / sampleRate));
    QCOMPARE(sf_writef_float(file, data.data(), frames), frames);
    sf_close(file);
}

} // namespace

class TestAudioFiles : public QObject {
    Q_OBJECT

private slots:
    void decodesToFloatAt44100_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("16-bit WAV, 44.1 kHz, stereo") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 2;
        QTest::newRow("24-bit WAV, 48 kHz, stereo") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 48000 << 2;
        QTest::newRow("float WAV, 22.05 kHz, mono") << int(SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 22050 << 1;
    }

    void decodesToFloatAt44100()
    {
        QFETCH(int, format);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QTemporaryDir dir;
        const QString path = dir.filePath("fixture.wav");
        writeFixture(path, format, sampleRate, channels, 1000.0, 0.5, 0.5f);
        auto audio = decodeAudioFile(path.toStdString());
        QCOMPARE(audio->channelCount(), channels);
        QVERIFY(std::abs(audio->frameLength() - 22050) <= 64);
        QVERIFY(std::abs(zeroCrossingFrequency(*audio, 1000, 20000) - 1000.0) < 1.0);
        QVERIFY(std::abs(rms(*audio, 0, 1000, 20000) - 0.5 / std::sqrt(2.0)) < 0.01);
    }

    void wavWriterRoundTripsAndClipsInsteadOfWrapping()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.wav").toStdString();
        auto tone = sine(440, 0.25, 0.5f);
        auto loud = sine(440, 0.25, 1.5f);   // far over full scale
        auto writer = makeWavWriter(path);
        writer->write(*tone);
        writer->write(*loud);
        writer->finish();

        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        QVERIFY(file);
        sf_close(file);
        QCOMPARE(info.samplerate, 44100);
        QCOMPARE(info.channels, 2);
        QCOMPARE(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

        auto back = decodeAudioFile(path);
        QCOMPARE(back->frameLength(), tone->frameLength() + loud->frameLength());
        double worst = 0.0;
        for (int64_t f = 0; f < tone->frameLength(); ++f)
            worst = std::max(worst, double(std::abs(back->channel(1)[f] - tone->channel(1)[f])));
        QVERIFY(worst < 1.0 / 32768.0 * 1.01);
        // Where the loud tone is positive, the file holds the positive limit, never a wrapped negative.
        for (int64_t f = 0; f < loud->frameLength(); ++f) {
            const float written = back->channel(0)[tone->frameLength() + f];
            if (loud->channel(0)[f] > 1.0f)
                QVERIFY(written > 0.999f);
            if (loud->channel(0)[f] < -1.0f)
                QVERIFY(written < -0.999f);
        }
    }

    void m4aWriterMakesAacThatDecodes()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.m4a").toStdString();
        auto tone = sine(1000, 1.0, 0.5f);
        auto writer = makeM4AWriter(path);
        for (int64_t at = 0; at < tone->frameLength(); at += 4096) {
            const int64_t n = std::min<int64_t>(4096, tone->frameLength() - at);
            const float *channels[2] = {tone->channel(0) + at, tone->channel(1) + at};
            writer->write(channels, 2, n);
        }
        writer->finish();
        auto back = decodeAudioFile(path);
        QCOMPARE(back->channelCount(), 2);
        QVERIFY2(std::abs(back->frameLength() - tone->frameLength()) <= 2048, qPrintable(QString::number(back->frameLength())));
        QVERIFY(std::abs(zeroCrossingFrequency(*back, 4096, 40000) - 1000.0) < 1.0);
        QVERIFY(std::abs(rms(*back, 0, 4096, 40000) - rms(*tone, 0, 4096, 40000)) < 0.02);
    }

    void unreadableFilesFailWithAnError()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(AudioError, decodeAudioFile(dir.filePath("missing.wav").toStdString()));
        QFile junk(dir.filePath("junk.wav"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not audio at all");
        junk.close();
        QVERIFY_THROWS_EXCEPTION(AudioError, decodeAudioFile(junk.fileName().toStdString()));
        QVERIFY_THROWS_EXCEPTION(AudioError, makeWavWriter(dir.filePath("no/such/folder/out.wav").toStdString()));
    }

    void audioFileReadsFromItsPosition()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("fixture.wav");
        writeFixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 100.0, 0.1, 0.5f);
        AudioFile file(path.toStdString());
        QCOMPARE(file.channelCount(), 1);
        QCOMPARE(file.length(), int64_t(4410));
        PCMBuffer into(1, 5000);
        file.setFramePosition(4000);
        QCOMPARE(file.read(into, 0, 1000), int64_t(410));
        QCOMPARE(file.framePosition(), int64_t(4410));
        QCOMPARE(into.channel(0)[0], file.audio().channel(0)[4000]);
    }
};

QTEST_GUILESS_MAIN(TestAudioFiles)
#include "tst_AudioFiles.moc"
