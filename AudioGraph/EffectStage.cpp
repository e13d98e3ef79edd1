/*
 * Runs one Faust effect per node. A table built on first use holds each kind's factory and
 * parameter ranges, shared by all stages; a stage adds its own atomic values and, from its first
 * start, its own DSP instance. Setters touch only the atomics, and render copies them into the DSP
 * before computing each block. After a long enough run of silent input and near-silent output the
 * stage rests, clearing its output without running the DSP until sound returns.
 */
#include "AudioGraph/EffectStage.h"

#include "AudioGraph/Faust/FaustDsp.h"
#include "AudioGraph/Faust/FaustPrograms.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <mutex>
#include <stdexcept>

namespace AudioGraph {

// What all stages of one kind share. The order of parameters is the order in which the DSP
// declares them, and m_values and Instance::zones use the same indices.
struct EffectStage::Program {
    std::unique_ptr<Faust::FaustDsp> (*make)();
    struct Parameter {
        std::string name;
        float init;
        float min;
        float max;
    };
    std::vector<Parameter> parameters;
};

// One stage's DSP with pointers to its parameter variables. The zones point into dsp, so they are
// valid only as long as it lives.
struct EffectStage::Instance {
    std::unique_ptr<Faust::FaustDsp> dsp;
    std::vector<float *> zones;
};

namespace {

// Relies on Delay being the last enumerator; a kind added after it would not be counted.
constexpr int kKindCount = static_cast<int>(EffectKind::Delay) + 1;
// 132300 frames. Resting sooner could cut off an echo still travelling through a delay line whose
// output is quiet for the moment.
constexpr int64_t kRestAfterFrames = 3 * 44100; // longer than any delay line of the stages
// About -120 dB relative to full scale.
constexpr float kQuietLevel = 1.0e-6f;

// Tests for exact zeros, so even very faint input keeps the effect running.
bool isSilent(AudioGraph::Block block, int frames)
{
    for (int c = 0; c < AudioGraph::kChannels; ++c)
        for (int f = 0; f < frames; ++f)
            if (block[c][f] != 0.0f)
                return false;
    return true;
}

// Uses a threshold where isSilent wants zeros, because a feedback tail may take very long to decay
// to exactly zero.
bool isQuiet(const float *const *block, int frames)
{
    for (int c = 0; c < AudioGraph::kChannels; ++c)
        for (int f = 0; f < frames; ++f)
            if (std::abs(block[c][f]) >= kQuietLevel)
                return false;
    return true;
}

// Receives the DSP's parameter declarations; the three vectors grow together, so one index
// describes one parameter.
struct Collector final : Faust::UI {
    std::vector<std::string> names;
    std::vector<float *> zones;
    std::vector<std::array<float, 3>> ranges;
    void addParameter(const char *label, float *zone, float init, float min, float max) override
    {
        names.emplace_back(label);
        zones.push_back(zone);
        ranges.push_back({init, min, max});
    }
};

std::mutex g_initMutex; // Faust class initialisers fill shared tables

std::unique_ptr<Faust::FaustDsp> makeInitialised(std::unique_ptr<Faust::FaustDsp> (*make)())
{
    auto dsp = make();
    std::lock_guard lock(g_initMutex);
    dsp->init(static_cast<int>(kSampleRate));
    return dsp;
}

} // namespace

const char *effectKindName(EffectKind kind)
{
    // Indexed by the enumerator's value, so the order must match EffectKind and the makers table
    // in programFor.
    static const char *const names[kKindCount] = {
        "LowPassFilter", "HighPassFilter", "BitCrusher",      "TanhDistortion",
        "PitchShifter",  "Chorus",         "Phaser",          "StereoDelay",
        "Flanger",       "ZitaReverb",     "AutoWah",         "PeakLimiter",
        "Compressor",    "EqualizerBand",  "HighShelfFilter", "ResonantHighPassFilter",
        "Delay"};
    return names[static_cast<int>(kind)];
}

EffectStage::EffectStage(EffectKind kind, NodePtr input, bool started)
    : ProcessorNode(std::move(input), false)
    , m_kind(kind)
    , m_program(programFor(kind))
    , m_values(new AtomicFloat[m_program.parameters.size()])
{
    for (size_t i = 0; i < m_program.parameters.size(); ++i)
        m_values[i].store(m_program.parameters[i].init);
    // Started here rather than through the base constructor, since start() needs m_program.
    if (started)
        start();
}

// Defined here, where Instance is a complete type, as its owning pointer needs for deletion.
EffectStage::~EffectStage() = default;

void EffectStage::start()
{
    // Built on the first start only; later starts reuse the same DSP. If building throws, the
    // storage stays empty and the next start tries again.
    if (!m_instanceStorage) {
        auto instance = std::make_unique<Instance>();
        instance->dsp = makeInitialised(m_program.make);
        Collector collector;
        instance->dsp->buildUserInterface(&collector);
        instance->zones = collector.zones;
        m_instanceStorage = std::move(instance);
        // Published last. The release store pairs with the acquire loads in render and onResume,
        // so a thread that sees the pointer also sees the finished DSP and its zones.
        m_instance.store(m_instanceStorage.get(), std::memory_order_release);
    }
    ProcessorNode::start();
}

// Linear search by exact name; the accessors below rely on it to throw for an unknown name, so
// they never index out of range.
int EffectStage::indexOf(std::string_view name) const
{
    for (size_t i = 0; i < m_program.parameters.size(); ++i)
        if (m_program.parameters[i].name == name)
            return static_cast<int>(i);
    throw std::invalid_argument(std::string(effectKindName(m_kind)) + " has no parameter " + std::string(name));
}

// Stores the value as given. The range is applied in render, so parameter() can return a number
// outside it.
void EffectStage::setParameter(std::string_view name, float value)
{
    m_values[static_cast<size_t>(indexOf(name))].store(value);
}

float EffectStage::parameter(std::string_view name) const
{
    return m_values[static_cast<size_t>(indexOf(name))].load();
}

float EffectStage::defaultValue(std::string_view name) const
{
    return m_program.parameters[static_cast<size_t>(indexOf(name))].init;
}

std::vector<std::string> EffectStage::parameterNames() const
{
    std::vector<std::string> names;
    for (const auto &p : m_program.parameters)
        names.push_back(p.name);
    return names;
}

void EffectStage::onResume()
{
    // Drops the audio held in delay lines and filters, so sound from before the pause is not
    // heard; parameter values are kept.
    if (Instance *instance = m_instance.load(std::memory_order_acquire))
        instance->dsp->instanceClear();
    m_resting = false;
    m_quietFrames = 0;
}

void EffectStage::render(const RenderContext &context, float *const *out)
{
    Block in = pullInput(context);
    Instance *instance = m_instance.load(std::memory_order_acquire);
    // Until the first start has published a DSP, the input passes through unchanged.
    if (!instance) {
        copyBlock(in, out, context.frames);
        return;
    }
    const bool silentInput = isSilent(in, context.frames);
    if (m_resting) {
        if (silentInput) {
            clearBlock(out, context.frames);
            return;
        }
        // Sound is back: start counting anew and clear the last traces of the old tail before
        // computing.
        m_resting = false;
        m_quietFrames = 0;
        instance->dsp->instanceClear();
    }
    for (size_t i = 0; i < m_program.parameters.size(); ++i) {
        const auto &p = m_program.parameters[i];
        float value = m_values[i].load();
        // Only NaN differs from itself. It is replaced by the default because std::clamp would let
        // it through to the DSP.
        if (!(value == value))
            value = p.init;
        *instance->zones[i] = std::clamp(value, p.min, p.max);
    }
    // Faust's compute takes non-const input pointers, hence the cast.
    float *inputs[kChannels] = {const_cast<float *>(in[0]), const_cast<float *>(in[1])};
    float *outputs[kChannels] = {out[0], out[1]};
    instance->dsp->compute(context.frames, inputs, outputs);
    // Counts consecutive quiet frames; one block with sound in or out resets the count. With
    // 512-frame blocks the limit is reached at the 259th, at 132608 frames.
    if (silentInput && isQuiet(out, context.frames)) {
        m_quietFrames += context.frames;
        m_resting = m_quietFrames >= kRestAfterFrames;
    } else {
        m_quietFrames = 0;
    }
}

// The first call builds the entries for every kind, and call_once makes concurrent callers wait
// for it. The vector does not change afterwards, so returned references stay valid.
const EffectStage::Program &EffectStage::programFor(EffectKind kind)
{
    static std::once_flag once;
    static std::vector<EffectStage::Program> programs;
    std::call_once(once, [] {
        using Make = std::unique_ptr<Faust::FaustDsp> (*)();
        const Make makers[kKindCount] = {Faust::makeLowPassFilter,
                                         Faust::makeHighPassFilter,
                                         Faust::makeBitCrusher,
                                         Faust::makeTanhDistortion,
                                         Faust::makePitchShifter,
                                         Faust::makeChorus,
                                         Faust::makePhaser,
                                         Faust::makeStereoDelay,
                                         Faust::makeFlanger,
                                         Faust::makeZitaReverb,
                                         Faust::makeAutoWah,
                                         Faust::makePeakLimiter,
                                         Faust::makeCompressor,
                                         Faust::makeEqualizerBand,
                                         Faust::makeHighShelfFilter,
                                         Faust::makeResonantHighPassFilter,
                                         Faust::makeDelay};
        for (int k = 0; k < kKindCount; ++k) {
            EffectStage::Program program{makers[k], {}};
            // A temporary DSP, built only to read its names and ranges; its zones are not kept, as
            // they die with it at the end of the iteration.
            auto probe = makeInitialised(makers[k]);
            Collector collector;
            probe->buildUserInterface(&collector);
            for (size_t i = 0; i < collector.names.size(); ++i)
                program.parameters.push_back(
                    {collector.names[i], collector.ranges[i][0], collector.ranges[i][1], collector.ranges[i][2]});
            programs.push_back(std::move(program));
        }
    });
    return programs[static_cast<size_t>(kind)];
}

} // namespace AudioGraph
