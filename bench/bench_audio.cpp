// Speed of the audio engine layer: offline render speed of a full track effect chain and of the
// time-pitch node, as multiples of real time on one core, and the render thread's CPU share with
// sixteen chains playing on the null device.

#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/TimePitchUnit.h"
#include "Core/Audio/AudioNormalizer.h"
#include "Core/Audio/TimePitchNode.h"
#include "Core/Audio/TrackEffectNode.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

using namespace AudioGraph;

namespace {

// Feeds looping noise through graphs of audio nodes and prints how costly they are to render.
// renderSpeed pulls a graph offline as fast as it will go and divides audio length by wall time;
// nullDeviceShare plays many chains in real time and reads the CPU time that CpuMeter gathers on
// the render thread. The normaliser is timed apart, on a file. Sources are finite, so each is
// scheduled for longer than its measurement lasts. Each graph lives in its own scope and is gone
// before the next one is built.
std::shared_ptr<PCMBuffer> noise(double seconds)
{
    const auto frames = static_cast<int64_t>(seconds * kSampleRate);
    auto buffer = std::make_shared<PCMBuffer>(2, frames);
    // The fixed seed gives the same noise on each run, which keeps figures from separate runs
    // comparable.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int64_t f = 0; f < frames; ++f)
            buffer->channel(c)[f] = uniform(random);
    buffer->setFrameLength(frames);
    return buffer;
}

// The player holds only copies times the buffer's length, so a caller must schedule enough: four
// copies of 8 s make 32 s, which covers a 20 s render.
std::shared_ptr<PlayerNode> looping(const PCMBufferPtr &buffer, int copies)
{
    auto player = std::make_shared<PlayerNode>();
    for (int i = 0; i < copies; ++i)
        player->schedule(buffer);
    player->play();
    return player;
}

double secondsOf(const std::function<void()> &work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Returns seconds of audio per second of wall time: 20 s rendered in 0.5 s gives 40. Manual
// rendering is switched on before start(). The loop renders whole chunks, so the last may run past
// the requested length by less than kMaxFrames, while the ratio uses the requested length.
double renderSpeed(const NodePtr &output, double seconds)
{
    Engine engine;
    engine.setOutput(output);
    engine.enableManualRenderingMode();
    engine.start();
    PCMBuffer chunk(2, kMaxFrames);
    const auto frames = static_cast<int64_t>(seconds * kSampleRate);
    const double elapsed = secondsOf([&] {
        for (int64_t done = 0; done < frames; done += kMaxFrames)
            engine.renderOffline(kMaxFrames, chunk);
    });
    return seconds / elapsed;
}

// Gives ten effects a non-zero amount and adds a key shift, for contrast with the fresh chain that
// main measures next.
void everyStageStarted(TrackEffectNode &chain)
{
    TrackEffectApplier::apply({{EffectSelectionType::highCut, 0.2},
                               {EffectSelectionType::lowCut, 0.2},
                               {EffectSelectionType::bitcrusher, 0.3},
                               {EffectSelectionType::distortion, 0.3},
                               {EffectSelectionType::chorus, 0.5},
                               {EffectSelectionType::phaser, 0.5},
                               {EffectSelectionType::delay, 0.5},
                               {EffectSelectionType::flanger, 0.5},
                               {EffectSelectionType::reverb, 0.5},
                               {EffectSelectionType::wah, 0.5}},
                              chain);
    chain.setKeySemitoneShift(3);
}

// Measures the render thread's CPU time spent below it.
class CpuMeter final : public Node {
public:
    explicit CpuMeter(NodePtr input)
        : m_input(std::move(input))
    {
    }
    // A running total since construction, so a stretch is measured by subtracting two readings. It
    // may be called while rendering goes on.
    double cpuSeconds() const { return double(m_ns.load()) * 1e-9; }

protected:
    void render(const RenderContext &context, float *const *out) override
    {
        // This clock counts only the calling thread's CPU time, so waiting is left out, and so is
        // work done on other threads. Pulling the input inside the two readings charges everything
        // rendered upstream in that call, plus the copy.
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        Block in = m_input->pull(context);
        for (int c = 0; c < kChannels; ++c)
            std::copy(in[c], in[c] + context.frames, out[c]);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        // The nanosecond difference may be negative and is made good by the seconds: from 1 s
        // 900,000,000 ns to 2 s 100,000,000 ns adds 1,000,000,000 - 800,000,000 = 200,000,000 ns.
        m_ns += (b.tv_sec - a.tv_sec) * 1'000'000'000LL + (b.tv_nsec - a.tv_nsec);
    }

private:
    NodePtr m_input;
    // Atomic because the render thread adds to it while the measuring thread reads it.
    std::atomic<int64_t> m_ns{0};
};

} // namespace

int main()
{
    auto source = noise(8.0);

    {
        TrackEffectNode chain(looping(source, 4));
        everyStageStarted(chain);
        std::printf("track effect chain, every stage started: %.1f x real time\n", renderSpeed(chain.output(), 20.0));
    }
    {
        TrackEffectNode chain(looping(source, 4));
        std::printf("track effect chain, fresh (limiter only): %.1f x real time\n", renderSpeed(chain.output(), 20.0));
    }
    {
        TimePitchNode node(looping(source, 4));
        node.setPitchShift(3);
        std::printf("time-pitch node, +3 semitones: %.1f x real time\n", renderSpeed(node.output(), 20.0));
    }
    {
        // At 132 / 120 = 1.1 a 20 s render uses up about 22 s of source; six copies give 48 s.
        TimePitchNode node(looping(source, 6));
        node.configure(0, 132, 120);
        std::printf("time-pitch node, rate 1.1: %.1f x real time\n", renderSpeed(node.output(), 20.0));
    }
    {
        AudioFile file = [&] {
            // Decoding is not measured: write and read a fixture once.
            const std::string path = "/tmp/melvaron-bench-loop.wav";
            auto writer = makeWavWriter(path);
            writer->write(*source);
            writer->finish();
            return AudioFile(path);
        }();
        // The speed printed below is relative to the 8 s of source, and the normalised result is
        // dropped.
        const double elapsed = secondsOf([&] { AudioNormalizer::normalize(file, 100, 120, 16, 44100); });
        std::printf("normaliser, 8 s loop from 100 to 120 BPM: %.1f x real time\n", 8.0 / elapsed);
    }
    // Returns the render thread's CPU time as a percentage of wall time. The first `audible`
    // chains play at full volume and the rest at zero.
    auto nullDeviceShare = [&](int chains, int audible) {
        Engine::Options options;
        options.device = DeviceKind::Null;
        Engine engine(options);
        auto mixer = std::make_shared<Mixer>();
        std::vector<std::unique_ptr<TimePitchNode>> pitches;
        std::vector<std::unique_ptr<TrackEffectNode>> effects;
        for (int i = 0; i < chains; ++i) {
            // Two copies last 16 s, longer than the 3.5 s settling time and the 3 s measurement
            // together.
            auto player = looping(source, 2);
            player->setVolume(i < audible ? 1.0f : 0.0f);
            pitches.push_back(std::make_unique<TimePitchNode>(player));
            // Each fourth chain stays unshifted; the others take a value from -3 to 3, so chain 5
            // gets 2 and chain 6 gets 3.
            pitches.back()->setPitchShift(i % 4 == 0 ? 0 : (i % 7) - 3);
            effects.push_back(std::make_unique<TrackEffectNode>(pitches.back()->output()));
            if (i % 2 == 0)
                TrackEffectApplier::apply({{EffectSelectionType::reverb, 0.3}, {EffectSelectionType::delay, 0.4}},
                                          *effects.back());
            mixer->addInput(effects.back()->output());
        }
        TimePitchNode master(mixer);
        // Placed after the master node, so one pull through the meter covers the mixer, each chain
        // and the master's own work.
        auto meter = std::make_shared<CpuMeter>(master.output());
        engine.setOutput(meter);
        engine.start();
        // Silent stages rest after 3 s of silence: measure the steady state after that.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        // Subtracting this reading drops the cost of starting and settling: 0.3 s of CPU over 3 s
        // of wall time gives 10 %.
        const double before = meter->cpuSeconds();
        const double wall = secondsOf([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
        const double cpu = meter->cpuSeconds() - before;
        engine.stop();
        return 100.0 * cpu / wall;
    };
    std::printf("16 chains playing on the null device (3 in 4 pitch-shifted, half with reverb and delay): "
                "render thread %.1f %% of one core\n",
                nullDeviceShare(16, 16));
    std::printf("48 chains on the null device, 4 audible and 44 at volume 0: render thread %.1f %% of one core\n",
                nullDeviceShare(48, 4));
    return 0;
}
