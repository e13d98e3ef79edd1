/*
 * Checks how a track's timed blocks are joined into one stretch of audio, first against samples
 * worked out by hand, then by using the joined buffer as the reference for playback in pieces. The
 * graph tests give the same blocks to timeline nodes, render them through an Engine in manual mode
 * and compare every rendered frame with the reference at a running offset. The mix test does this
 * for three tracks at once, against the sum of their references.
 */
#include "ProjectAudioPlayerService/TrackBlockCombiner.h"

#include "AudioGraph/Engine.h"
#include "AudioGraph/OfflineRender.h"

#include <QtTest>

#include <cmath>

using AudioGraph::PCMBuffer;

namespace {

// A mono buffer ignores right. The frame length is set to the full capacity, so every frame counts
// as content.
std::shared_ptr<PCMBuffer> constant(int channels, int64_t frames, float left, float right = 0)
{
    auto buffer = std::make_shared<PCMBuffer>(channels, frames);
    buffer->setFrameLength(frames);
    for (int64_t i = 0; i < frames; ++i) {
        buffer->channel(0)[i] = left;
        if (channels > 1)
            buffer->channel(1)[i] = right;
    }
    return buffer;
}

} // namespace

class TrackBlockCombinerTest : public QObject {
    Q_OBJECT

private slots:
    // No blocks gives a null result, not 100 frames of silence.
    void emptyListGivesNothing() { QVERIFY(!combineTrackBuffers({}, 100, 1, 10, 1)); }

    // Blocks of 10 frames at 10 Hz and 1 s per block; total 25 frames.
    void placesScalesAndCuts()
    {
        // The second value of an entry is its block position, here 10 frames apart, so the buffers
        // start at frames 0, 10, 20 and 30. The closing 0.5 scales the whole track.
        const auto out = combineTrackBuffers({{constant(1, 10, 1.0f), 0, 0},        // mono: both channels
                                              {constant(2, 15, 0.5f, 0.25f), 1, 1}, // overlaps block 2, cut at 25
                                              {constant(2, 10, 1.0f, 1.0f), 2, 0},
                                              {constant(2, 10, 1.0f, 1.0f), 3, {}}}, // starts past the end
                                             25, 1.0, 10, 0.5);
        QVERIFY(out);
        QCOMPARE(out->frameLength(), 25);
        QCOMPARE(out->channelCount(), 2);
        QCOMPARE(out->channel(0)[0], 0.5f);
        QCOMPARE(out->channel(1)[9], 0.5f);
        QCOMPARE(out->channel(0)[10], 0.25f);
        QCOMPARE(out->channel(1)[10], 0.125f);
        // Two blocks sound here and are added before scaling: left (0.5 + 1.0) times 0.5 is 0.75,
        // right (0.25 + 1.0) times 0.5 is 0.625.
        QCOMPARE(out->channel(0)[20], 0.75f);
        QCOMPARE(out->channel(1)[24], 0.625f);
    }

    // At 120 BPM a block is 8 s: block 3 starts at frame 1,058,400.
    void blockPositionAtSongTempo()
    {
        // The block is one frame long and the total leaves one frame after it, so a start that is
        // off by one either way puts sound in a frame that must be silent.
        const auto out = combineTrackBuffers({{constant(2, 1, 1.0f, 1.0f), 3, 0}}, 1058402, 8.0, 44100, 1);
        QCOMPARE(out->channel(0)[1058399], 0.0f);
        QCOMPARE(out->channel(0)[1058400], 1.0f);
        QCOMPARE(out->channel(0)[1058401], 0.0f);
    }

    // Streamed through the graph in pulls that cut blocks anywhere, a track is the same as combined whole.
    void streamedTrackEqualsCombined()
    {
        std::vector<TrackAudioBuffer> blocks;
        for (int b = 0; b < 6; ++b) {
            auto buffer = std::make_shared<PCMBuffer>(2, 7000);
            // Starts are 0.125 times 44100 = 5512.5 frames apart and lengths fall from 7000 to
            // 5500, so blocks 0 to 3 run past the next start. With block 4 moved away, there is
            // silence before block 5, which is cut at 30000.
            buffer->setFrameLength(7000 - 300 * b);
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < buffer->frameLength(); ++i)
                    buffer->channel(c)[i] = float(std::sin(0.01 * double(i) * (b + 1 + c)));
            blocks.push_back({buffer, b == 4 ? 1 : b, b}); // block 4 overlaps block 1
        }
        const auto whole = combineTrackBuffers(blocks, 30000, 0.125, 44100, 0.7);
        QVERIFY(whole);
        auto timeline = TrackTimeline::make(blocks, 30000, 0.125, 44100, 0.7);
        QVERIFY(timeline);
        AudioGraph::Engine engine;
        engine.setOutput(std::make_shared<TrackTimelineNode>(*timeline));
        engine.enableManualRenderingMode(1237);
        engine.start();
        int64_t at = 0;
        // The verdict is gathered in a flag because a QVERIFY inside the callback would leave only
        // the callback, not the test.
        bool same = true;
        AudioGraph::renderFrames(engine, 30000, [&](const PCMBuffer &block) {
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < block.frameLength(); ++i)
                    same = same && block.channel(c)[i] == whole->channel(c)[at + i];
            at += block.frameLength();
        });
        QVERIFY(same);
        QCOMPARE(at, 30000);
    }

    // Tracks rendered ahead on threads of their own and mixed in pulls that cut their blocks
    // anywhere: the sum of the tracks, frame for frame; a mix dropped before the song's end
    // stops its threads.
    void parallelMixIsTheSumOfItsTracks()
    {
        const int64_t frames = 50000;
        std::vector<std::shared_ptr<PCMBuffer>> wholes;
        std::vector<AudioGraph::NodePtr> tracks, others;
        for (int t = 0; t < 3; ++t) {
            auto buffer = std::make_shared<PCMBuffer>(2, 9000);
            buffer->setFrameLength(9000);
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < 9000; ++i)
                    buffer->channel(c)[i] = float(std::sin(0.003 * double(i) * (t + 1) + c));
            std::vector<TrackAudioBuffer> blocks;
            for (int b = 0; b < 5; ++b)
                blocks.push_back({buffer, b, b});
            // Starts are 0.2 times 44100 = 8820 frames apart, so neighbouring 9000-frame blocks
            // overlap by 180, and the last ends at 44280 with silence up to 50000.
            wholes.push_back(combineTrackBuffers(blocks, uint32_t(frames), 0.2, 44100, 0.5 + 0.1 * t));
            tracks.push_back(std::make_shared<TrackTimelineNode>(
                *TrackTimeline::make(blocks, uint32_t(frames), 0.2, 44100, 0.5 + 0.1 * t)));
            others.push_back(
                std::make_shared<TrackTimelineNode>(*TrackTimeline::make(blocks, uint32_t(frames), 0.2, 44100, 1.0)));
        }
        AudioGraph::Engine engine;
        engine.setOutput(std::make_shared<ParallelMixNode>(tracks));
        engine.enableManualRenderingMode(1237);
        engine.start();
        int64_t at = 0;
        bool same = true;
        AudioGraph::renderFrames(engine, frames, [&](const PCMBuffer &block) {
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < block.frameLength(); ++i) {
                    // Float sums depend on their order, so this exact comparison adds the tracks
                    // in the order they were given to the mix.
                    float sum = 0;
                    for (const auto &whole : wholes)
                        sum += whole->channel(c)[at + i];
                    same = same && block.channel(c)[i] == sum;
                }
            at += block.frameLength();
        });
        QVERIFY(same);
        QCOMPARE(at, frames);

        // Only 100 of 50000 frames are pulled, so the node goes while its tracks are far from
        // done. The check is that reset() returns at all.
        auto dropped = std::make_shared<ParallelMixNode>(others);
        AudioGraph::RenderContext context;
        context.cycle = AudioGraph::nextRenderCycle();
        context.frames = 100;
        dropped->pull(context);
        dropped.reset();
    }
};

QTEST_GUILESS_MAIN(TrackBlockCombinerTest)
#include "tst_TrackBlockCombiner.moc"
