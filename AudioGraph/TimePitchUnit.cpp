#include "AudioGraph/TimePitchUnit.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace AudioGraph {

namespace {
constexpr int64_t kRingFrames = int64_t(1) << 17;
constexpr float kMinRate = 1.0f / 32.0f;
constexpr float kMaxRate = 32.0f;
constexpr int kMaxStretchSteps = 256;   // per render: a stretcher that stops answering gives silence, not a hang
constexpr int64_t kQuietFrames = 16384; // longer than the stretcher's window and delay together
constexpr int64_t kWakeLookahead = 8192;
} // namespace

struct TimePitchUnit::Stretch {
    RubberBand::RubberBandStretcher stretcher;
    std::vector<float> ring[kChannels];
    std::vector<float> scratch[kChannels];

    Stretch()
        : stretcher(static_cast<size_t>(kSampleRate), kChannels,
                    RubberBand::RubberBandStretcher::OptionProcessRealTime
                        | RubberBand::RubberBandStretcher::OptionEngineFaster
                        | RubberBand::RubberBandStretcher::OptionPitchHighConsistency
                        | RubberBand::RubberBandStretcher::OptionThreadingNever
                        | RubberBand::RubberBandStretcher::OptionChannelsTogether)
    {
        stretcher.setMaxProcessSize(kMaxFrames);
        for (int c = 0; c < kChannels; ++c) {
            ring[c].assign(static_cast<size_t>(kRingFrames), 0.0f);
            scratch[c].assign(static_cast<size_t>(kMaxFrames), 0.0f);
        }
    }
};

TimePitchUnit::TimePitchUnit(NodePtr input, float rate, float cents, float overlap)
    : ProcessorNode(std::move(input))
    , m_rate(1.0f)
    , m_cents(0.0f)
    , m_overlap(std::clamp(overlap, 3.0f, 32.0f))
{
    setRate(rate);
    setPitch(cents);
}

TimePitchUnit::~TimePitchUnit() = default;

void TimePitchUnit::setRate(float rate)
{
    const float clamped = std::isnan(rate) ? 1.0f : std::clamp(rate, kMinRate, kMaxRate);
    if (clamped != 1.0f)
        prepare();
    m_rate.store(clamped);
}

void TimePitchUnit::setPitch(float cents)
{
    const float clamped = std::isnan(cents) ? 0.0f : std::clamp(cents, -2400.0f, 2400.0f);
    if (clamped != 0.0f)
        prepare();
    m_cents.store(clamped);
}

void TimePitchUnit::prepare()
{
    if (m_stretchStorage)
        return;
    m_stretchStorage = std::make_unique<Stretch>();
    m_stretch.store(m_stretchStorage.get(), std::memory_order_release);
}

void TimePitchUnit::pullInto(const RenderContext &context, int64_t until, double rate)
{
    Stretch &s = *m_stretch.load(std::memory_order_acquire);
    while (m_pulled < until) {
        const int n = static_cast<int>(std::min<int64_t>(kMaxFrames, until - m_pulled));
        RenderContext sub;
        sub.cycle = nextRenderCycle();
        sub.frames = n;
        sub.nsPerFrame = context.nsPerFrame / rate;
        sub.hostTimeNs = context.hostTimeNs
                         + std::llround((static_cast<double>(m_pulled) - m_aligned) / rate * context.nsPerFrame);
        Block in = pullInput(sub);
        const int64_t at = m_pulled % kRingFrames;
        const int64_t first = std::min<int64_t>(n, kRingFrames - at);
        for (int c = 0; c < kChannels; ++c) {
            std::memcpy(s.ring[c].data() + at, in[c], sizeof(float) * static_cast<size_t>(first));
            std::memcpy(s.ring[c].data(), in[c] + first, sizeof(float) * static_cast<size_t>(n - first));
        }
        for (int f = n - 1; f >= 0; --f) {
            if (in[0][f] != 0.0f || in[1][f] != 0.0f) {
                m_lastSound = m_pulled + f;
                break;
            }
        }
        m_pulled += n;
    }
}

void TimePitchUnit::copyFromRing(int64_t from, float *const *out, int offset, int frames) const
{
    const Stretch &s = *m_stretch.load(std::memory_order_acquire);
    for (int f = 0; f < frames; ++f) {
        const int64_t position = from + f;
        const bool held = position >= 0 && position < m_pulled && position >= m_pulled - kRingFrames;
        const int64_t at = held ? position % kRingFrames : 0;
        for (int c = 0; c < kChannels; ++c)
            out[c][offset + f] = held ? s.ring[c][static_cast<size_t>(at)] : 0.0f;
    }
}

void TimePitchUnit::render(const RenderContext &context, float *const *out)
{
    const int frames = context.frames;
    Stretch *stretch = m_stretch.load(std::memory_order_acquire);
    const double rate = m_rate.load();
    const double scale = std::pow(2.0, static_cast<double>(m_cents.load()) / 1200.0);
    const bool identity = rate == 1.0 && m_cents.load() == 0.0f;

    if (!stretch) {
        Block in = pullInput(context);
        copyBlock(in, out, frames);
        m_pulled += frames;
        m_aligned += frames;
        return;
    }

    if (identity) {
        m_stretching = false;
        m_dormant = false;
        const int64_t start = std::llround(m_aligned);
        m_aligned = static_cast<double>(start);
        pullInto(context, start + frames, 1.0);
        copyFromRing(start, out, 0, frames);
        m_aligned = static_cast<double>(start + frames);
        return;
    }

    if (m_stretching && !m_dormant && m_lastSound < static_cast<int64_t>(m_aligned) - kQuietFrames)
        m_dormant = true;
    if (m_dormant) {
        const int64_t ahead = std::min(static_cast<int64_t>(std::ceil(m_aligned + frames * rate)) + kWakeLookahead,
                                       static_cast<int64_t>(m_aligned) + kRingFrames / 2);
        pullInto(context, ahead, rate);
        if (m_lastSound < static_cast<int64_t>(m_aligned)) {
            clearBlock(out, frames);
            m_aligned += frames * rate;
            return;
        }
        // Sound ahead: restart from the silent history so the output stays aligned.
        m_dormant = false;
        m_stretching = false;
    }

    RubberBand::RubberBandStretcher &st = stretch->stretcher;
    if (!m_stretching) {
        st.reset();
        st.setTimeRatio(1.0 / rate);
        st.setPitchScale(scale);
        const int64_t start = std::llround(m_aligned);
        const int64_t pad = static_cast<int64_t>(st.getPreferredStartPad());
        // Prime with the audio just before the current position so the restart is seamless.
        int64_t position = start - pad;
        while (position < start) {
            const int n = static_cast<int>(std::min<int64_t>(kMaxFrames, start - position));
            float *chunk[kChannels] = {stretch->scratch[0].data(), stretch->scratch[1].data()};
            copyFromRing(position, chunk, 0, n);
            st.process(chunk, static_cast<size_t>(n), false);
            position += n;
        }
        m_fed = start;
        m_discard = static_cast<int64_t>(st.getStartDelay());
        m_stretching = true;
        m_appliedRate = rate;
        m_appliedScale = scale;
    } else {
        if (rate != m_appliedRate) {
            st.setTimeRatio(1.0 / rate);
            m_appliedRate = rate;
        }
        if (scale != m_appliedScale) {
            st.setPitchScale(scale);
            m_appliedScale = scale;
        }
    }

    int produced = 0;
    for (int step = 0; produced < frames && step < kMaxStretchSteps; ++step) {
        const int available = st.available();
        if (available > 0) {
            if (m_discard > 0) {
                const int n = static_cast<int>(std::min<int64_t>({available, m_discard, kMaxFrames}));
                float *drop[kChannels] = {stretch->scratch[0].data(), stretch->scratch[1].data()};
                st.retrieve(drop, static_cast<size_t>(n));
                m_discard -= n;
            } else {
                const int n = std::min(available, frames - produced);
                float *into[kChannels] = {out[0] + produced, out[1] + produced};
                st.retrieve(into, static_cast<size_t>(n));
                produced += n;
            }
            continue;
        }
        int64_t required = static_cast<int64_t>(st.getSamplesRequired());
        if (required <= 0)
            required = 256;
        const int n = static_cast<int>(std::min<int64_t>(required, kMaxFrames));
        pullInto(context, m_fed + n, rate);
        float *chunk[kChannels] = {stretch->scratch[0].data(), stretch->scratch[1].data()};
        copyFromRing(m_fed, chunk, 0, n);
        st.process(chunk, static_cast<size_t>(n), false);
        m_fed += n;
    }
    clearBlock(out, frames - produced, produced);
    m_aligned += frames * rate;
}

} // namespace AudioGraph
