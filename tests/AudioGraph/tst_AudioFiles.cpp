#include "AudioTestSupport.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFile.h"
#include "AudioGraph/AudioFileWriter.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sndfile.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MELVARON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MELVARON_ASAN 1
#endif
#endif

using namespace AudioGraph;
using namespace AudioTest;

namespace {

// A fixture file in a format of its own, written with libsndfile.
void writeFixture(const QString &path, int format, int sampleRate, int channels, double hz, double seconds,
                  float amplitude)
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

// The movie's time scale and the first track's edit list, read from an MP4 file's boxes.
struct EditList {
    struct Segment {
        int64_t duration = 0;  // in the movie's time scale
        int64_t mediaTime = 0; // in the track's time scale
    };
    int64_t movieTimeScale = 0;
    std::vector<Segment> segments;
};

EditList readEditList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto u32 = [&](qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); };
    const auto u64 = [&](qsizetype at) { return qFromBigEndian<quint64>(bytes.constData() + at); };
    EditList edits;
    if (const qsizetype mvhd = bytes.indexOf("mvhd"); mvhd > 0)
        edits.movieTimeScale = u32(mvhd + 4 + 4 + (bytes[mvhd + 4] == 1 ? 16 : 8));
    const qsizetype elst = bytes.indexOf("elst");
    if (elst < 0)
        return edits;
    const bool wide = bytes[elst + 4] == 1;
    const quint32 count = u32(elst + 8);
    qsizetype at = elst + 12;
    for (quint32 i = 0; i < count && at + 20 <= bytes.size(); ++i) {
        if (wide) {
            edits.segments.push_back({int64_t(u64(at)), int64_t(u64(at + 8))});
            at += 20;
        } else {
            edits.segments.push_back({int64_t(u32(at)), int64_t(qint32(u32(at + 4)))});
            at += 12;
        }
    }
    return edits;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void appendLE(QByteArray &bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// A 16-bit mono PCM WAV written by hand, so that its header may say what it likes:
// the sample rate, the data chunk's size and a "fact" chunk's sample count.
QByteArray handMadeWav(uint32_t sampleRate, int frames, std::optional<uint32_t> declaredDataSize = std::nullopt,
                       std::optional<uint32_t> factSampleCount = std::nullopt)
{
    const auto dataSize = uint32_t(frames * 2);
    QByteArray wav = "RIFF";
    appendLE(wav, declaredDataSize ? 0xFFFFFFF0u : 36 + dataSize + (factSampleCount ? 12 : 0), 4);
    wav += "WAVEfmt ";
    appendLE(wav, 16, 4);
    appendLE(wav, 1, 2); // PCM
    appendLE(wav, 1, 2); // mono
    appendLE(wav, sampleRate, 4);
    appendLE(wav, sampleRate * 2, 4);
    appendLE(wav, 2, 2);
    appendLE(wav, 16, 2);
    if (factSampleCount) {
        wav += "fact";
        appendLE(wav, 4, 4);
        appendLE(wav, *factSampleCount, 4);
    }
    wav += "data";
    appendLE(wav, declaredDataSize.value_or(dataSize), 4);
    for (int f = 0; f < frames; ++f)
        appendLE(wav, uint32_t(int16_t(8000 * std::sin(f * 0.05))) & 0xffff, 2);
    return wav;
}

// A second of M4A whose sample table was lost: the track is whole and says nothing of any
// sample in it (the "stsz" box counts none), so nothing decodes.
QByteArray m4aWithoutItsSamples()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.m4a"));
    auto tone = sine(440, 1.0, 0.5f);
    auto writer = AudioGraph::makeM4AWriter(path.toStdString(), tone->frameLength());
    const float *channels[2] = {tone->channel(0), tone->channel(1)};
    writer->write(channels, 2, tone->frameLength());
    writer->finish();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    const qsizetype table = bytes.indexOf("stsz");
    if (table < 0)
        return {};
    // After the type: version and flags, the common sample size, the sample count.
    for (qsizetype at = table + 8; at < table + 16; ++at)
        bytes[at] = '\0';
    return bytes;
}

// Lowers the address-space limit to what the process maps now plus `headroom`, so that
// an allocation beyond it fails at once instead of taking the machine's memory.
// AddressSanitizer reserves far more than any such limit: there it does nothing.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t headroom)
    {
#ifndef MELVARON_ASAN
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        m_active = statm && ::getrlimit(RLIMIT_AS, &m_previous) == 0;
        if (!m_active)
            return;
        rlimit capped = m_previous;
        capped.rlim_cur = std::min<rlim_t>(m_previous.rlim_max, pages * rlim_t(::sysconf(_SC_PAGESIZE)) + headroom);
        m_active = ::setrlimit(RLIMIT_AS, &capped) == 0;
#else
        (void)headroom;
#endif
    }
    ~AddressSpaceCap()
    {
        if (m_active)
            ::setrlimit(RLIMIT_AS, &m_previous);
    }
    bool active() const
    {
        return m_active;
    }

private:
    rlimit m_previous{};
    bool m_active = false;
};

// What a decode ended in, as text: checked once the cap is lifted again.
std::string decodeOutcome(const std::string &path)
{
    try {
        auto audio = decodeAudioFile(path);
        return "decoded " + std::to_string(audio->frameLength()) + " frames";
    } catch (const AudioError &e) {
        return std::string("AudioError: ") + e.what();
    } catch (const std::exception &e) {
        return std::string("other exception: ") + e.what();
    }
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
        QTest::newRow("MP3, 48 kHz, stereo") << int(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 48000 << 2;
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
        auto loud = sine(440, 0.25, 1.5f); // far over full scale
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

    void m4aWriterMakesAacThatDecodes_data()
    {
        QTest::addColumn<int64_t>("frames");
        QTest::addColumn<bool>("lengthGiven");
        QTest::newRow("one second") << int64_t(44100) << true;
        QTest::newRow("whole AAC frames") << int64_t(43 * 1024) << true;
        QTest::newRow("shorter than one AAC frame") << int64_t(700) << true;
        QTest::newRow("length not given") << int64_t(44100) << false;
    }
    void m4aWriterMakesAacThatDecodes()
    {
        QFETCH(int64_t, frames);
        QFETCH(bool, lengthGiven);
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.m4a").toStdString();
        auto tone = sine(1000, double(frames) / kSampleRate + 1e-9, 0.5f);
        QCOMPARE(tone->frameLength(), frames);
        auto writer = makeM4AWriter(path, lengthGiven ? frames : 0);
        for (int64_t at = 0; at < tone->frameLength(); at += 4096) {
            const int64_t n = std::min<int64_t>(4096, tone->frameLength() - at);
            const float *channels[2] = {tone->channel(0) + at, tone->channel(1) + at};
            writer->write(channels, 2, n);
        }
        writer->finish();

        // What every MP4 player reads: one edit that skips the encoder delay and lasts exactly
        // as long as the audio.
        const EditList edits = readEditList(QString::fromStdString(path));
        QCOMPARE(edits.segments.size(), size_t(1));
        QCOMPARE(edits.segments[0].duration * 44100 / edits.movieTimeScale, frames);
        QCOMPARE(edits.segments[0].duration * 44100 % edits.movieTimeScale, 0);
        QVERIFY2(edits.segments[0].mediaTime >= 1024, qPrintable(QString::number(edits.segments[0].mediaTime)));

        // FFmpeg honours the edit's start only: told the length, the writer makes the audio end
        // on an AAC frame boundary so that it decodes to exactly the frames written, in place.
        auto back = decodeAudioFile(path);
        QCOMPARE(back->channelCount(), 2);
        if (lengthGiven) {
            QCOMPARE(back->frameLength(), frames);
            QCOMPARE((edits.segments[0].mediaTime + frames) % 1024, 0);
        } else {
            QVERIFY2(back->frameLength() >= frames && back->frameLength() < frames + 1024,
                     qPrintable(QString::number(back->frameLength())));
        }
        const auto difference = [&](int64_t lag) {
            double sum = 0.0;
            const int64_t from = std::max<int64_t>(0, -lag), to = std::min(frames, back->frameLength() - lag);
            for (int64_t f = from; f < to; ++f)
                sum += std::pow(double(back->channel(0)[f + lag]) - tone->channel(0)[f], 2);
            return std::sqrt(sum / double(to - from));
        };
        // In place to the frame: a frame's shift of the 1 kHz tone differs several times more
        // than the coder's own error.
        const double inPlace = difference(0);
        QVERIFY2(inPlace < 0.025, qPrintable(QString::number(inPlace)));
        QVERIFY(difference(1) > 2.5 * inPlace && difference(-1) > 2.5 * inPlace);
        if (frames >= 44000) {
            QVERIFY(std::abs(zeroCrossingFrequency(*back, 4096, 40000) - 1000.0) < 1.0);
            QVERIFY(std::abs(rms(*back, 0, 4096, 40000) - rms(*tone, 0, 4096, 40000)) < 0.02);
        }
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

    void hostileFilesFailWithAnAudioError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents"); // a FIFO when null
        QTest::addColumn<QString>("step");
        // 88200 frames at 1 Hz would come to 3.9 billion frames at 44100 Hz.
        QTest::newRow("WAV at 1 Hz") << "low.wav" << handMadeWav(1, 88200) << "the declared length";
        QTest::newRow("WAV at 4 kHz") << "4k.wav" << handMadeWav(4000, 88200) << "sample rate 4000 Hz";
        QTest::newRow("WAV at 1 MHz") << "high.wav" << handMadeWav(1000000, 88200) << "sample rate 1000000 Hz";
        QTest::newRow("WAV declaring 27 hours")
            << "long.wav" << handMadeWav(44100, 88200, 0xFFFFFFF0u, 0xFFFFFFFFu) << "the declared length";
        QTest::newRow("concat list naming a neighbour")
            << "list.wav" << QByteArray("ffconcat version 1.0\nfile 'other.wav'\n") << "open";
        QTest::newRow("text") << "notes.txt" << QByteArray("nothing but words\n") << "open";
        QTest::newRow("FIFO") << "pipe.wav" << QByteArray() << "not a regular file";
        QTest::newRow("WAV without frames") << "empty.wav" << handMadeWav(44100, 0) << "no audio in the file";
        QTest::newRow("M4A without its samples") << "lost.m4a" << m4aWithoutItsSamples() << "no audio in the file";
    }
    void hostileFilesFailWithAnAudioError()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QString, step);
        QTemporaryDir dir;
        writeFixture(dir.filePath("other.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 440.0, 1.0, 0.5f);
        const QString path = dir.filePath(name);
        if (contents.isNull())
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            writeBytes(path, contents);

        std::string outcome;
        {
            // Far below what any of these would take if their headers were trusted.
            AddressSpaceCap cap(rlim_t(1) << 30);
            auto decoding = std::async(std::launch::async, [&path] { return decodeOutcome(path.toStdString()); });
            if (decoding.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
                // A writer come and gone lets an open blocked on the FIFO return, and a read
                // see the end, so that the thread ends.
                const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
                decoding.wait();
                outcome = "blocked";
            } else {
                outcome = decoding.get();
            }
        }
        const std::string expected =
            "AudioError: Cannot decode audio file " + path.toStdString() + ": " + step.toStdString();
        QVERIFY2(outcome.starts_with(expected), outcome.c_str());
    }

    void runningOutOfMemoryIsAnAudioError()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("fixture.wav");
        // 10 minutes of 8-bit mono at 8 kHz: 4.8 MB that decode to over 100 MB.
        writeFixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 440.0, 600.0, 0.5f);
        std::string outcome;
        {
            AddressSpaceCap cap(8 << 20);
            if (!cap.active())
                QSKIP("no address-space limit here");
            outcome = decodeOutcome(path.toStdString());
        }
        QVERIFY2(outcome.starts_with("AudioError: Cannot decode audio file " + path.toStdString()), outcome.c_str());
        QVERIFY(std::abs(decodeAudioFile(path.toStdString())->frameLength() - 600 * 44100) <= 64);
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
