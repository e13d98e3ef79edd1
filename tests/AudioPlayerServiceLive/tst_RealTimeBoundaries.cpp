// Block switches, a song's end and outros on the real-time null device: each heard within one
// device block of its boundary, whatever the device's block size.
#include "OfflinePlayer.h"

#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/Environment/Localized.h"

#include <QtTest>

#include <atomic>
#include <cmath>

using namespace PlaybackTest;
using Strength = V3CompositionEntry::Strength;

namespace {

constexpr qint64 kBpm = 480;      // a block is 2 s
constexpr int64_t kBlock = 88200; // frames
constexpr int64_t kCaptureFrames = 7 * int64_t(kSampleRate);

// The device's output, as the device pulled it; written on the render thread, read after.
struct Capture {
    std::vector<float> left = std::vector<float>(size_t(kCaptureFrames), 0.0f);
    std::atomic<int64_t> frames{0};
};

// Where a tone's level (20 ms windows, 1 ms apart) first crosses half its level in `steady` after `from`.
double edgeFrame(const PCMBuffer &b, double hz, int64_t from, int64_t to, bool rising, double steady)
{
    constexpr int64_t window = 882;
    for (int64_t at = from; at + window < to; at += 44) {
        const double level = AudioTest::toneLevel(b, hz, at, at + window);
        if (rising ? level >= 0.5 * steady : level <= 0.5 * steady)
            return double(at + window / 2);
    }
    return -1e9;
}

} // namespace

class RealTimeBoundariesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Localization::setResolver([] { return false; });
    }
    void cleanup() { NormalizedBufferCache::shared().clear(); }

    void eachChangeLandsWithinADeviceBlock_data()
    {
        QTest::addColumn<int>("deviceBlock");
        for (int frames : {512, 1764, 4096})
            QTest::newRow(qPrintable(QStringLiteral("%1-frame device blocks").arg(frames))) << frames;
    }
    // m plays a 300 Hz loop, then a 500 Hz loop, and ends the song; b plays a 900 Hz loop and then
    // its 700 Hz outro. Measured against the song's first sound: the block switch (300 -> 500 Hz),
    // the outro start (700 Hz) at the first boundary, and the end of the last block at the second.
    void eachChangeLandsWithinADeviceBlock()
    {
        QFETCH(int, deviceBlock);
        OfflinePlayer player;
        player.files.add("m0.wav", *AudioTest::sine(300, 2.0, 0.3f));
        player.files.add("m1.wav", *AudioTest::sine(500, 2.0, 0.3f));
        player.files.add("b0.wav", *AudioTest::sine(900, 2.0, 0.3f));
        player.files.add("outro.wav", *AudioTest::sine(700, 2.0, 0.3f));
        V3Project project;
        project.bpm = kBpm;
        project.trackData.tracks = {
            track("m", V3Stem::melody, {sample("m0", {"m0.wav"}, kBpm), sample("m1", {"m1.wav"}, kBpm)}, 1.0),
            track("b", V3Stem::bass, {sample("b0", {"b0.wav"}, kBpm, QStringLiteral("outro.wav"))}, 1.0)};
        project.composition =
            V3Composition{{"m", {entry(Strength::low, 0), entry(Strength::low, 1)}}, {"b", {entry(Strength::low, 0)}}};
        player.make(true, deviceBlock);
        auto capture = std::make_shared<Capture>();
        player.service->engine().setOutputTap([capture](AudioGraph::Block block, int frames, int64_t) {
            const int64_t at = capture->frames.load(std::memory_order_relaxed);
            const int64_t n = std::min<int64_t>(frames, kCaptureFrames - at);
            if (n > 0)
                std::copy(block[0], block[0] + n, capture->left.begin() + at);
            capture->frames.store(at + std::max<int64_t>(n, 0), std::memory_order_release);
        });
        player.load(project);
        player.service->play(0);
        QTRY_VERIFY_WITH_TIMEOUT(capture->frames.load() >= kCaptureFrames, 20000);
        player.service->stop();

        PCMBuffer audio(1, kCaptureFrames);
        audio.setFrameLength(kCaptureFrames);
        std::copy(capture->left.begin(), capture->left.end(), audio.channel(0));
        auto steady = [&](double hz) {
            double level = 0;
            for (int64_t at = 0; at + 882 < kCaptureFrames; at += 882)
                level = std::max(level, AudioTest::toneLevel(audio, hz, at, at + 882));
            return level;
        };
        const double start = edgeFrame(audio, 300, 0, kCaptureFrames, true, steady(300));
        QVERIFY2(start > 0, "the song never started");
        struct Expect {
            double hz;
            bool rising;
            int block;
            const char *what;
        };
        for (const Expect &e : {Expect{300, false, 1, "block switch, old loop"},
                                Expect{500, true, 1, "block switch, new loop"}, Expect{900, false, 1, "track end"},
                                Expect{700, true, 1, "outro start"}, Expect{500, false, 2, "end of the last block"}}) {
            const double due = start + double(e.block * kBlock);
            const double heard =
                edgeFrame(audio, e.hz, int64_t(due) - kBlock / 2, int64_t(due) + kBlock / 2, e.rising, steady(e.hz));
            const double off = (heard - due) / kSampleRate * 1000;
            QVERIFY2(std::abs(heard - due) <= deviceBlock + 88,
                     qPrintable(QStringLiteral("%1: %2 ms from its boundary").arg(e.what).arg(off, 0, 'f', 1)));
        }
    }
};

QTEST_GUILESS_MAIN(RealTimeBoundariesTest)
#include "tst_RealTimeBoundaries.moc"
