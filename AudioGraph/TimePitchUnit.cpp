#include "AudioGraph/TimePitchUnit.h"

#include "AudioGraph/BeatProbe.h"
#include "AudioGraph/LagMatch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace AudioGraph {

namespace {
constexpr int64_t kRingFrames = int64_t(1) << 17;
constexpr float kMinRate = 1.0f / 32.0f;
constexpr float kMaxRate = 32.0f;
constexpr int kMaxStretchSteps = 256;   // per render: a stretcher that stops answering gives silence, not a hang
constexpr int64_t kQuietFrames = 16384; // longer than the stretcher's window and delay together
// Resting, the unit reads this far past the block it renders to find the next sound: a whole
// stretcher window at usual ratios, and with a block still less than the 0.1 s by which the block
// sequencer unmutes a chain ahead of its block (what is pulled ahead at volume 0 stays silent).
constexpr int64_t kWakeLookahead = 2048;
constexpr long kMaxPitchDenominator = 1000;
// Input frames a stretcher at a new rate runs before the frame it restarts at (see render()).
constexpr int64_t kRunInFrames = 2048;
// A first stretcher builds its read-ahead over up to kMaxCatchUpBlocks blocks, the input playing
// on meanwhile no further than this (input frames: 1.5 ms) from where the stretch puts it.
constexpr double kCatchUpDrift = 66.0;
constexpr int kMaxCatchUpBlocks = 4;
// A new pitch taking over from the plain input waits for a moment where the two agree in phase
// (their correlation over a short window at least kSpliceCorrelation), for at most kSpliceWait
// frames, then fades over kSpliceFade: two pitches out of phase would cancel in a crossfade.
constexpr int kSpliceWindow = 64;
constexpr int kSpliceFade = 128;
constexpr int kSpliceWait = 3072;
constexpr double kSpliceCorrelation = 0.7;
constexpr double kSpliceLevel = 0.7; // of the input's energy
// A new pitch (or none) after another splices in the same way from what the old stretcher would
// have gone on to play, made ahead when the change arrives.
constexpr int kTailFrames = 2048;
// A pass to the plain input begins this many output frames before its frame: the stretch's
// continuation fades over kPassFade into the input read at the lag (within kPassSearch either
// side) where the two agree best over kPassMatch, and the lag closes by the pass's frame.
constexpr int kPassLead = 2048;
constexpr int kPassFade = 256;
constexpr int kPassSearch = 220;
constexpr int kPassMatch = 512;

// The nearest fraction to x (> 0) whose denominator is at most maxDenominator, by continued
// fractions. Rubber Band's resampler builds a table as long as the ratio's numerator each time it
// starts, so a pitch ratio of small terms restarts in microseconds rather than milliseconds; the
// error is below 1e-6 of the ratio.
double nearFraction(double x, long maxDenominator)
{
    long previousNumerator = 0, numerator = 1, previousDenominator = 1, denominator = 0;
    double rest = x;
    for (int term = 0; term < 32; ++term) {
        const double whole = std::floor(rest);
        const long a = static_cast<long>(whole);
        const long nextNumerator = a * numerator + previousNumerator;
        const long nextDenominator = a * denominator + previousDenominator;
        if (nextDenominator > maxDenominator)
            break;
        previousNumerator = std::exchange(numerator, nextNumerator);
        previousDenominator = std::exchange(denominator, nextDenominator);
        if (rest - whole < 1e-12)
            break;
        rest = 1.0 / (rest - whole);
    }
    return denominator > 0 ? static_cast<double>(numerator) / static_cast<double>(denominator) : x;
}
} // namespace

struct TimePitchUnit::History {
    std::vector<float> ring[kChannels];
    std::vector<float> scratch[kChannels];
    std::vector<float> plain[kChannels]; // the input as it was, while a new pitch takes over
    std::vector<float> tail[kChannels];  // the old pitch's continuation, while a new one takes over

    History()
    {
        for (int c = 0; c < kChannels; ++c) {
            ring[c].assign(static_cast<size_t>(kRingFrames), 0.0f);
            scratch[c].assign(static_cast<size_t>(kMaxFrames), 0.0f);
            plain[c].assign(static_cast<size_t>(kMaxFrames), 0.0f);
            tail[c].assign(static_cast<size_t>(kTailFrames), 0.0f);
        }
    }
};

// A stretcher for one rate and pitch, run in on the control thread. Rubber Band sizes its windows
// and output buffer for the ratios it was made with, and its resampler keeps two states, built on
// first use and reused on restart when the other state is at least as large. So it runs once at a
// higher pitch (a power of two: quick to build) and then at its own, then is reset: restarting it
// on the render thread finds everything in place.
struct TimePitchUnit::Stretch {
    const double rate;
    const double scale;
    bool splice = true; // takes over from what played by splicing in; else at once
    RubberBand::RubberBandStretcher stretcher;
    // Output frames by which a beat comes later than the rate puts it, restarted as render() does:
    // the start delay the faster engine reports is off by a share that depends on the ratio (-7 ms
    // at 2/3, +3 ms at 7/6), which a whole mix stretched at a new tempo would carry on every beat.
    int64_t lag = 0;

    Stretch(double rate, double scale, bool finer, bool shortWindow)
        : rate(rate)
        , scale(scale)
        , stretcher(static_cast<size_t>(kSampleRate), kChannels,
                    RubberBand::RubberBandStretcher::OptionProcessRealTime
                        | (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                                 : RubberBand::RubberBandStretcher::OptionEngineFaster)
                        | (finer && shortWindow ? RubberBand::RubberBandStretcher::OptionWindowShort
                                                : RubberBand::RubberBandStretcher::OptionWindowStandard)
                        | RubberBand::RubberBandStretcher::OptionPitchHighConsistency
                        | RubberBand::RubberBandStretcher::OptionThreadingNever
                        | RubberBand::RubberBandStretcher::OptionChannelsTogether,
                    1.0 / rate, scale)
    {
        stretcher.setMaxProcessSize(kMaxFrames);
        double higher = 2.0;
        while (higher < 2.0 * scale)
            higher *= 2.0;
        stretcher.setPitchScale(higher);
        runUntilOutput();
        stretcher.setPitchScale(scale);
        runUntilOutput();
        if (rate != 1.0)
            lag = measuredLag(finer, shortWindow);
        stretcher.reset();
    }

private:
    int64_t measuredLag(bool finer, bool shortWindow)
    {
        // Never destroyed: the units of a player alive at exit may still make stretchers.
        static std::mutex &mutex = *new std::mutex;
        static auto &measured = *new std::map<std::tuple<bool, bool, double, double>, int64_t>;
        const auto key = std::tuple{finer, shortWindow, rate, scale};
        {
            std::lock_guard lock(mutex);
            if (auto found = measured.find(key); found != measured.end())
                return found->second;
        }
        const int64_t value = measureLag();
        std::lock_guard lock(mutex);
        measured.emplace(key, value);
        return value;
    }

    // On a train of bursts fed after a silent start pad, with the start delay dropped: the median
    // of how far each burst's onset lands from the input's onset at the rate.
    int64_t measureLag()
    {
        constexpr int64_t first = 4096, spacing = 8192, bursts = 8;
        const int64_t input = first + bursts * spacing + 8192;
        std::vector<float> train(static_cast<size_t>(input), 0.0f);
        for (int64_t b = 0; b < bursts; ++b)
            for (int64_t j = 0; j < 200; ++j)
                train[static_cast<size_t>(first + b * spacing + j)] = probeBurst(j);
        const int64_t burstOnset = onsetNear(train.data(), input, first, 1024) - first;
        stretcher.reset();
        std::vector<float> left(static_cast<size_t>(kMaxFrames), 0.0f), right(left.size(), 0.0f);
        float *io[kChannels] = {left.data(), right.data()};
        for (auto pad = static_cast<int64_t>(stretcher.getPreferredStartPad()); pad > 0;) {
            const int n = static_cast<int>(std::min<int64_t>(pad, kMaxFrames));
            stretcher.process(io, static_cast<size_t>(n), false);
            pad -= n;
        }
        auto discard = static_cast<int64_t>(stretcher.getStartDelay());
        const auto wanted = static_cast<int64_t>(std::ceil(double(first + bursts * spacing) / rate)) + 2048;
        std::vector<float> out;
        out.reserve(static_cast<size_t>(wanted));
        int64_t fed = 0;
        for (int step = 0; int64_t(out.size()) < wanted && step < 4096; ++step) {
            if (const int available = stretcher.available(); available > 0) {
                const int n = std::min(available, kMaxFrames);
                stretcher.retrieve(io, static_cast<size_t>(n));
                const int skip = static_cast<int>(std::min<int64_t>(discard, n));
                discard -= skip;
                out.insert(out.end(), left.begin() + skip, left.begin() + n);
                continue;
            }
            int64_t required = static_cast<int64_t>(stretcher.getSamplesRequired());
            if (required <= 0)
                required = 256;
            const int n = static_cast<int>(std::min<int64_t>(required, kMaxFrames));
            for (int f = 0; f < n; ++f)
                left[static_cast<size_t>(f)] = right[static_cast<size_t>(f)] =
                    fed + f < input ? train[static_cast<size_t>(fed + f)] : 0.0f;
            stretcher.process(io, static_cast<size_t>(n), false);
            fed += n;
        }
        std::vector<double> lags;
        for (int64_t b = 0; b < bursts; ++b) {
            const double due = double(first + b * spacing + burstOnset) / rate;
            if (due + 1024 < double(out.size()))
                lags.push_back(double(onsetNear(out.data(), int64_t(out.size()), std::llround(due), 1024)) - due);
        }
        if (lags.empty())
            return 0;
        std::nth_element(lags.begin(), lags.begin() + lags.size() / 2, lags.end());
        return std::llround(lags[lags.size() / 2]);
    }

    void runUntilOutput()
    {
        std::vector<float> left(static_cast<size_t>(kMaxFrames)), right(left.size());
        uint32_t noise = 1;
        for (size_t f = 0; f < left.size(); ++f) {
            noise = noise * 1664525u + 1013904223u;
            left[f] = right[f] = 0.01f * static_cast<float>(static_cast<int32_t>(noise)) / 2147483648.0f;
        }
        float *io[kChannels] = {left.data(), right.data()};
        for (int step = 0; step < 64 && stretcher.available() <= 0; ++step) {
            const size_t required = stretcher.getSamplesRequired();
            stretcher.process(io, std::clamp<size_t>(required, 256, kMaxFrames), false);
        }
        while (stretcher.available() > 0)
            stretcher.retrieve(io, std::min<size_t>(static_cast<size_t>(stretcher.available()), kMaxFrames));
    }
};

TimePitchUnit::TimePitchUnit(NodePtr input, float rate, float cents, float overlap, Engine engine)
    : ProcessorNode(std::move(input))
    , m_engine(engine)
    , m_rate(std::isnan(rate) ? 1.0f : std::clamp(rate, kMinRate, kMaxRate))
    , m_cents(std::isnan(cents) ? 0.0f : std::clamp(cents, -2400.0f, 2400.0f))
    , m_overlap(std::clamp(overlap, 3.0f, 32.0f))
{
    retune();
}

TimePitchUnit::~TimePitchUnit() = default;

void TimePitchUnit::setRate(float rate)
{
    m_rate.store(std::isnan(rate) ? 1.0f : std::clamp(rate, kMinRate, kMaxRate));
    retune();
}

void TimePitchUnit::setPitch(float cents)
{
    m_cents.store(std::isnan(cents) ? 0.0f : std::clamp(cents, -2400.0f, 2400.0f));
    retune();
}

void TimePitchUnit::setPitchAtOnce(float cents)
{
    m_spliceNext = false;
    setPitch(cents);
    m_spliceNext = true;
}

void TimePitchUnit::holdInput()
{
    m_holdInput.store(true);
    if (!m_historyStorage) {
        m_historyStorage = std::make_unique<History>();
        m_history.store(m_historyStorage.get(), std::memory_order_release);
    }
}

void TimePitchUnit::retune()
{
    m_published.collect();
    const float rate = m_rate.load();
    const float cents = m_cents.load();
    if (m_tuned ? rate == m_tunedRate && cents == m_tunedCents : rate == 1.0f && cents == 0.0f)
        return;
    m_tuned = true;
    m_tunedRate = rate;
    m_tunedCents = cents;
    if (rate == 1.0f && cents == 0.0f) {
        m_dropAtOnce.store(!m_spliceNext, std::memory_order_release);
        m_published.publish(nullptr);
        return;
    }
    if (!m_historyStorage) {
        m_historyStorage = std::make_unique<History>();
        m_history.store(m_historyStorage.get(), std::memory_order_release);
    }
    const double scale = nearFraction(std::pow(2.0, static_cast<double>(cents) / 1200.0), kMaxPitchDenominator);
    const bool finer = m_engine != Engine::Faster && rate == 1.0f;
    auto stretch =
        std::make_unique<Stretch>(static_cast<double>(rate), scale, finer, m_engine == Engine::ShortFinerForPitch);
    stretch->splice = m_spliceNext;
    m_published.publish(std::move(stretch));
}

void TimePitchUnit::pullInto(const RenderContext &context, History &history, int64_t until, double rate)
{
    while (m_pulled < until) {
        const int n = static_cast<int>(std::min<int64_t>(kMaxFrames, until - m_pulled));
        RenderContext sub;
        sub.cycle = nextRenderCycle();
        sub.frames = n;
        sub.nsPerFrame = context.nsPerFrame / rate;
        sub.hostTimeNs =
            context.hostTimeNs + std::llround((static_cast<double>(m_pulled) - m_aligned) / rate * context.nsPerFrame);
        Block in = pullInput(sub);
        if (m_passArmed && m_passInput < 0)
            locatePass(sub, m_pulled);
        const int64_t at = m_pulled % kRingFrames;
        const int64_t first = std::min<int64_t>(n, kRingFrames - at);
        for (int c = 0; c < kChannels; ++c) {
            std::memcpy(history.ring[c].data() + at, in[c], sizeof(float) * static_cast<size_t>(first));
            std::memcpy(history.ring[c].data(), in[c] + first, sizeof(float) * static_cast<size_t>(n - first));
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

void TimePitchUnit::copyFromRing(const History &history, int64_t from, float *const *out, int offset, int frames) const
{
    for (int f = 0; f < frames; ++f) {
        const int64_t position = from + f;
        const bool held = position >= 0 && position < m_pulled && position >= m_pulled - kRingFrames;
        const int64_t at = held ? position % kRingFrames : 0;
        for (int c = 0; c < kChannels; ++c)
            out[c][offset + f] = held ? history.ring[c][static_cast<size_t>(at)] : 0.0f;
    }
}

void TimePitchUnit::render(const RenderContext &context, float *const *out)
{
    const int frames = context.frames;
    History *history = m_history.load(std::memory_order_acquire);
    if (!history) {
        // Never stretched: a pass has nothing to pass from.
        if (const Pass *pass = m_passes.acquire(); pass && pass->generation != m_passSeen) {
            m_passSeen = pass->generation;
            m_passedGeneration.store(m_passSeen);
        }
        Block in = pullInput(context);
        copyBlock(in, out, frames);
        m_pulled += frames;
        m_aligned += frames;
        return;
    }
    if (m_historyFrom < 0)
        m_historyFrom = m_pulled; // the ring holds the input from here on
    if (const Pass *pass = m_passes.acquire(); pass && pass->generation != m_passSeen) {
        m_passSeen = pass->generation;
        m_passArmed = pass->timeline ? pass : nullptr;
        m_passInput = -1;
    }
    if (m_passing && !m_published.hasPending()) {
        renderPass(context, *history, out, 0, frames);
        return;
    }
    if (m_passing)
        finishPass(); // a new rate or pitch came meanwhile: it starts from where the pass is
    // A pitch heard when another (or none) comes: the old stretcher, still the current one until
    // acquired, plays on ahead into the tail for the new sound to splice in from.
    bool tail = false;
    const bool holding = m_holdInput.load(std::memory_order_relaxed);
    // Dropped at once (its output not heard), a stretcher plays no tail: that would cost several
    // blocks' work in this one.
    const bool pending = m_published.hasPending();
    const bool dropAtOnce = pending && m_dropAtOnce.load(std::memory_order_acquire);
    if (pending && !dropAtOnce && m_active && (m_active->rate == 1.0 || holding) && m_stretching && !m_dormant
        && m_splice < 0) {
        float *into[kChannels] = {history->tail[0].data(), history->tail[1].data()};
        m_tailFrames = produce(context, *history, *m_active, into, kTailFrames);
        m_tailAt = 0;
        tail = m_tailFrames >= kSpliceWindow + kSpliceFade;
    }
    std::unique_ptr<Stretch> *published = m_published.acquire();
    Stretch *stretch = published ? published->get() : nullptr;
    if (stretch && stretch == m_passedFrom)
        stretch = nullptr; // passed: the input plays on untouched
    else
        m_passedFrom = nullptr;
    if (!stretch && m_passArmed) {
        // Nothing stretches: the input is already what the pass leads to.
        m_passArmed = nullptr;
        m_passedGeneration.store(m_passSeen);
    }
    m_stretchingNow.store(stretch != nullptr, std::memory_order_relaxed);
    if (stretch != m_active) {
        // A pitch-only stretcher after the plain input splices in, and anything after a pitch-only
        // one from its tail; other changes restart at once.
        const bool spliced = stretch ? stretch->splice : !dropAtOnce;
        // One still waiting to splice in from the plain input (which is what sounds) gives way to
        // this one, which waits in its place.
        const bool plainSounds = m_splice >= 0 && !m_spliceFromTail && m_fade < 0 && !m_dormant;
        m_spliceFromTail = tail && spliced;
        m_splice = spliced
                           && (tail || plainSounds
                               || (m_active == nullptr && stretch && (stretch->rate == 1.0 || holding) && !m_dormant))
                       ? 0
                       : -1;
        m_fade = -1;
        m_active = stretch;
        m_stretching = false; // a new stretcher starts from the held input
        m_catchUpBlocks = 0;
    }
    // A first stretcher waits (the input playing on) until the ring holds enough input to start it from.
    const bool priming =
        stretch && m_splice == 0 && !m_spliceFromTail && !m_stretching
        && std::llround(m_aligned) - m_historyFrom < static_cast<int64_t>(stretch->stretcher.getPreferredStartPad());

    if (!stretch || priming) {
        m_stretching = false;
        if (!stretch && !m_spliceFromTail)
            m_splice = -1;
        const int64_t start = std::llround(m_aligned);
        m_aligned = static_cast<double>(start);
        pullInto(context, *history, start + frames, 1.0);
        copyFromRing(*history, start, out, 0, frames);
        m_aligned = static_cast<double>(start + frames);
        if (!stretch && m_splice >= 0)
            spliceFromTail(*history, out, frames);
        return;
    }

    const double rate = stretch->rate;
    if (!m_dormant && (m_lastSound < 0 || m_lastSound < static_cast<int64_t>(m_aligned) - kQuietFrames)) {
        m_dormant = true;
        m_stretching = false;
    }
    // The output frame of this block from which a pass fades, if it begins in this block.
    auto passBegins = [&]() -> std::optional<int> {
        if (!m_passArmed || m_passInput < 0)
            return std::nullopt;
        const double from = static_cast<double>(m_passInput) - kPassLead * rate;
        if (m_aligned + frames * rate <= from)
            return std::nullopt;
        return static_cast<int>(std::clamp(std::ceil((from - m_aligned) / rate), 0.0, static_cast<double>(frames)));
    };
    bool woke = false;
    if (m_dormant) {
        m_splice = -1;
        const int64_t ahead = std::min(static_cast<int64_t>(std::ceil(m_aligned + frames * rate)) + kWakeLookahead,
                                       static_cast<int64_t>(m_aligned) + kRingFrames / 2);
        pullInto(context, *history, ahead, rate);
        if (m_lastSound < static_cast<int64_t>(m_aligned) && !passBegins()) {
            clearBlock(out, frames);
            m_aligned += frames * rate;
            return;
        }
        // Sound ahead: restart from the silent history so the output stays aligned.
        m_dormant = false;
        m_stretching = false;
        woke = true;
        m_wokeFromSilence = true;
    }

    RubberBand::RubberBandStretcher &st = stretch->stretcher;
    float *scratch[kChannels] = {history->scratch[0].data(), history->scratch[1].data()};
    if (!m_stretching) {
        st.reset();
        const int64_t start = std::llround(m_aligned);
        const int64_t pad = static_cast<int64_t>(st.getPreferredStartPad());
        // Waking at a new rate, the stretcher starts that far back in the silence held, its output up
        // to here dropped: a beat soon after its start would land up to 5 ms further off than those
        // after it. (Not where it takes over from a sound: over the run-in, a tone's phase moves
        // against the input's, so the two would not meet in phase to splice.)
        const int64_t runIn =
            woke && rate != 1.0
                ? std::clamp<int64_t>(start - pad - std::max<int64_t>(m_historyFrom, 0), 0, kRunInFrames)
                : 0;
        // Prime with the audio just before the current position so the restart is seamless.
        int64_t position = start - runIn - pad;
        while (position < start - runIn) {
            const int n = static_cast<int>(std::min<int64_t>(kMaxFrames, start - runIn - position));
            copyFromRing(*history, position, scratch, 0, n);
            st.process(scratch, static_cast<size_t>(n), false);
            position += n;
        }
        m_fed = start - runIn;
        m_discard = std::max<int64_t>(0, static_cast<int64_t>(st.getStartDelay()) + stretch->lag
                                             + std::llround(static_cast<double>(runIn) / rate));
        m_stretching = true;
        m_splicePlain = start;
        // Taking over from the plain input, the stretcher's read-ahead (about 2400 frames of the
        // mix, and its own start) is built over a few blocks while the input plays on, as many as
        // keep the input within kCatchUpDrift of where the stretch puts it: in one block, the
        // render would take longer than the period.
        m_catchUpBlocks = 0;
        if (rate != 1.0 && m_splice == 0 && !m_spliceFromTail && !passBegins()) {
            const double drift = static_cast<double>(frames) * std::abs(1.0 - rate);
            m_catchUpBlocks = static_cast<int>(
                std::clamp(std::floor(kCatchUpDrift / std::max(drift, 1e-9)) + 1.0, 1.0, double(kMaxCatchUpBlocks)));
            m_catchUpTotal = m_discard + int64_t(m_catchUpBlocks) * frames;
        }
        // A pitch-only stretcher taking over from the plain input, or waking before a sound, first
        // runs through its start delay: several blocks' work, spread over the blocks ahead.
        const bool fromPlain = m_splice >= 0 && !m_spliceFromTail;
        m_catchingUp = rate == 1.0 && !m_passArmed && (fromPlain || m_wokeFromSilence);
        m_catchUpFromSilence = m_catchingUp && !fromPlain;
    }
    m_wokeFromSilence = false;

    if (m_catchingUp) {
        if (m_catchUpFromSilence && soundWithin(*history, std::llround(m_aligned), frames))
            m_catchingUp = false; // the sound is due: caught up at once
        else if (catchUp(context, *history, *stretch, frames)) {
            // Not there yet: what sounded before plays on, and the stretch skips this block too.
            m_discard += frames;
            if (m_catchUpFromSilence) {
                clearBlock(out, frames);
            } else {
                pullInto(context, *history, m_splicePlain + frames, rate);
                copyFromRing(*history, m_splicePlain, out, 0, frames);
                m_splicePlain += frames;
            }
            m_aligned += frames;
            return;
        }
    }
    if (m_catchUpBlocks > 1) {
        --m_catchUpBlocks;
        // This block's output is the input's; the stretcher's for it is dropped with its start.
        m_discard += frames;
        const int64_t share = m_catchUpTotal / (m_catchUpBlocks + 1);
        dropAhead(context, *history, *stretch, std::min(share, m_discard));
        pullInto(context, *history, m_splicePlain + frames, rate);
        copyFromRing(*history, m_splicePlain, out, 0, frames);
        m_splicePlain += frames;
        m_aligned += frames * rate;
        return;
    }
    m_catchUpBlocks = 0;

    const int until = passBegins().value_or(frames);
    const int produced = produce(context, *history, *stretch, out, until);
    clearBlock(out, until - produced, produced);
    if (m_splice >= 0 && m_spliceFromTail)
        spliceFromTail(*history, out, until);
    else if (m_splice >= 0) {
        // The plain input plays on at its own speed until the stretch takes over.
        pullInto(context, *history, m_splicePlain + until, rate);
        spliceFromPlain(*history, m_splicePlain, out, until);
        m_splicePlain += until;
    }
    m_aligned += until * rate;
    if (until < frames) {
        m_splice = -1;
        m_spliceFromTail = false;
        beginPass(context, *history, *stretch);
        renderPass(context, *history, out, until, frames);
    }
}

void TimePitchUnit::passFrom(std::shared_ptr<const PlayerNode> timeline, int64_t playerFrame)
{
    m_passes.publish(Pass{++m_passGeneration, std::move(timeline), playerFrame});
}

void TimePitchUnit::cancelPass()
{
    m_passes.publish(Pass{++m_passGeneration, nullptr, -1});
}

bool TimePitchUnit::hasPassed() const
{
    return m_passedGeneration.load() == m_passGeneration;
}

void TimePitchUnit::locatePass(const RenderContext &sub, int64_t pulledBefore)
{
    // The timeline's player has just rendered (through this pull, or a stage of its own that reads
    // ahead): its frame at this pull's first frame, from the host times of the two.
    const auto stamp = m_passArmed->timeline->lastRenderTime();
    if (stamp.playerFrame < 0)
        return;
    const int64_t atPull =
        stamp.playerFrame + std::llround(static_cast<double>(sub.hostTimeNs - stamp.hostTimeNs) / sub.nsPerFrame);
    m_passInput = pulledBefore + (m_passArmed->playerFrame - atPull);
}

double TimePitchUnit::ringAt(const History &history, double position, int channel) const
{
    const double floorPosition = std::floor(position);
    const auto i0 = static_cast<int64_t>(floorPosition);
    auto at = [&](int64_t i) {
        return i >= 0 && i < m_pulled && i >= m_pulled - kRingFrames
                   ? static_cast<double>(history.ring[channel][static_cast<size_t>(i % kRingFrames)])
                   : 0.0;
    };
    const double t = position - floorPosition;
    return (1.0 - t) * at(i0) + t * at(i0 + 1);
}

void TimePitchUnit::beginPass(const RenderContext &context, History &history, Stretch &stretch)
{
    // The pass begins at m_aligned: its frame sounds m_passLead output frames on,
    // where the stretch would have played it.
    m_passLead = std::max<int64_t>(0, std::llround((static_cast<double>(m_passInput) - m_aligned) / stretch.rate));
    m_passPlain = m_passInput - m_passLead;
    m_passDone = 0;
    m_passing = true;
    m_passArmed = nullptr;
    // What the stretch would go on to play, to fade from and to find the lag at which the input
    // continues it in phase.
    float *tail[kChannels] = {history.tail[0].data(), history.tail[1].data()};
    const int made = produce(context, history, stretch, tail, kPassMatch);
    for (int c = 0; c < kChannels; ++c)
        std::fill(history.tail[c].begin() + made, history.tail[c].begin() + kPassMatch, 0.0f);
    pullInto(context, history, m_passPlain + kPassMatch + kPassSearch + 2, 1.0);
    const LagMatch match = bestLag(
        kPassMatch, kPassSearch, [&](int i) { return history.tail[0][static_cast<size_t>(i)]; },
        [&](int at) { return ringAt(history, static_cast<double>(m_passPlain + at), 0); });
    const int best = match.lag;
    const double top = match.correlation;
    // The lag closes by the pass's frame; one too large for that lead is not taken.
    m_passLag = std::abs(best) * 4 <= std::max<int64_t>(m_passLead, 1) ? best : 0;
    m_passLinear = top >= 0.5 && m_passLag == best;
}

void TimePitchUnit::renderPass(const RenderContext &context, History &history, float *const *out, int from, int frames)
{
    m_aligned = static_cast<double>(m_passPlain + m_passDone - from);
    int f = from;
    if (m_passDone < m_passLead || m_passDone < kPassFade) {
        const int n =
            static_cast<int>(std::min<int64_t>(frames - f, std::max<int64_t>(m_passLead, kPassFade) - m_passDone));
        pullInto(context, history,
                 m_passPlain + m_passDone + n + static_cast<int64_t>(std::ceil(std::abs(m_passLag))) + 2, 1.0);
        for (int i = 0; i < n; ++i, ++f) {
            const double d = static_cast<double>(m_passDone + i);
            const double lag =
                m_passLead > 0 ? m_passLag * std::max(0.0, 1.0 - d / static_cast<double>(m_passLead)) : 0.0;
            const double position = static_cast<double>(m_passPlain) + d + lag;
            for (int c = 0; c < kChannels; ++c) {
                const double plain = ringAt(history, position, c);
                if (d < kPassFade) {
                    const double w = (d + 0.5) / kPassFade;
                    const double a = m_passLinear ? w : std::sin(w * M_PI / 2);
                    const double b = m_passLinear ? 1 - w : std::cos(w * M_PI / 2);
                    out[c][f] = static_cast<float>(a * plain + b * history.tail[c][static_cast<size_t>(d)]);
                } else {
                    out[c][f] = static_cast<float>(plain);
                }
            }
        }
        m_passDone += n;
    }
    if (m_passDone >= std::max<int64_t>(m_passLead, kPassFade))
        finishPass();
    if (f < frames) {
        // In step: the input as it is.
        const int64_t start = m_passPlain + m_passDone;
        pullInto(context, history, start + (frames - f), 1.0);
        copyFromRing(history, start, out, f, frames - f);
        m_passDone += frames - f;
    }
    m_aligned = static_cast<double>(m_passPlain + m_passDone);
}

void TimePitchUnit::finishPass()
{
    if (!m_passing)
        return;
    m_passing = false;
    m_passedFrom = m_active;
    m_active = nullptr;
    m_stretching = false;
    m_splice = -1;
    m_fade = -1;
    m_spliceFromTail = false;
    m_stretchingNow.store(false, std::memory_order_relaxed);
    m_passedGeneration.store(m_passSeen);
}

void TimePitchUnit::feed(const RenderContext &context, History &history, Stretch &stretch)
{
    RubberBand::RubberBandStretcher &st = stretch.stretcher;
    float *scratch[kChannels] = {history.scratch[0].data(), history.scratch[1].data()};
    int64_t required = static_cast<int64_t>(st.getSamplesRequired());
    if (required <= 0)
        required = 256;
    const int n = static_cast<int>(std::min<int64_t>(required, kMaxFrames));
    pullInto(context, history, m_fed + n, stretch.rate);
    copyFromRing(history, m_fed, scratch, 0, n);
    st.process(scratch, static_cast<size_t>(n), false);
    m_fed += n;
}

int TimePitchUnit::produce(const RenderContext &context, History &history, Stretch &stretch, float *const *out,
                           int frames)
{
    RubberBand::RubberBandStretcher &st = stretch.stretcher;
    float *scratch[kChannels] = {history.scratch[0].data(), history.scratch[1].data()};
    int produced = 0;
    for (int step = 0; produced < frames && step < kMaxStretchSteps; ++step) {
        const int available = st.available();
        if (available > 0) {
            if (m_discard > 0) {
                const int n = static_cast<int>(std::min<int64_t>({available, m_discard, kMaxFrames}));
                st.retrieve(scratch, static_cast<size_t>(n));
                m_discard -= n;
            } else {
                const int n = std::min(available, frames - produced);
                float *into[kChannels] = {out[0] + produced, out[1] + produced};
                st.retrieve(into, static_cast<size_t>(n));
                produced += n;
            }
            continue;
        }
        feed(context, history, stretch);
    }
    return produced;
}

int64_t TimePitchUnit::dropAhead(const RenderContext &context, History &history, Stretch &stretch, int64_t frames)
{
    RubberBand::RubberBandStretcher &st = stretch.stretcher;
    float *scratch[kChannels] = {history.scratch[0].data(), history.scratch[1].data()};
    int64_t dropped = 0;
    for (int step = 0; dropped < frames && step < kMaxStretchSteps; ++step) {
        if (const int available = st.available(); available > 0) {
            const int n = static_cast<int>(std::min<int64_t>({available, frames - dropped, kMaxFrames}));
            st.retrieve(scratch, static_cast<size_t>(n));
            m_discard -= n;
            dropped += n;
            continue;
        }
        feed(context, history, stretch);
    }
    return dropped;
}

bool TimePitchUnit::catchUp(const RenderContext &context, History &history, Stretch &stretch, int frames)
{
    // Up to a block's worth beyond the block's own (so the start delay is through in a few blocks);
    // true while some of it is left.
    dropAhead(context, history, stretch, std::min<int64_t>(2 * static_cast<int64_t>(frames), m_discard));
    m_catchingUp = m_discard > 0;
    return m_catchingUp;
}

bool TimePitchUnit::soundWithin(const History &history, int64_t from, int frames) const
{
    for (int64_t i = std::max<int64_t>(from, m_pulled - kRingFrames); i < std::min<int64_t>(from + frames, m_pulled);
         ++i)
        for (int c = 0; c < kChannels; ++c)
            if (history.ring[c][static_cast<size_t>(i % kRingFrames)] != 0.0f)
                return true;
    return false;
}

void TimePitchUnit::spliceFromPlain(History &history, int64_t from, float *const *out, int frames)
{
    float *plain[kChannels] = {history.plain[0].data(), history.plain[1].data()};
    copyFromRing(history, from, plain, 0, frames);
    splice(plain, out, frames, kSpliceWait);
}

void TimePitchUnit::spliceFromTail(History &history, float *const *out, int frames)
{
    // The tail covers the wait and the fade; what is left of it lines up with this block.
    const float *from[kChannels] = {history.tail[0].data() + m_tailAt, history.tail[1].data() + m_tailAt};
    const int left = m_tailFrames - m_tailAt;
    splice(from, out, std::min(frames, left), std::max(0, m_tailFrames - kSpliceWindow - kSpliceFade));
    m_tailAt = std::min(m_tailFrames, m_tailAt + frames);
    if (m_tailAt >= m_tailFrames) {
        m_splice = -1;
        m_fade = -1;
    }
    if (m_splice < 0)
        m_spliceFromTail = false;
}

void TimePitchUnit::splice(const float *const *plain, float *const *out, int frames, int wait)
{
    int f = 0;
    while (f < frames && m_splice >= 0) {
        if (m_splice < wait + 1 && m_fade < 0) {
            // Waiting: the plain input plays on; a window where the two agree starts the fade.
            const int n = std::min(kSpliceWindow, frames - f);
            // The new pitch agrees once it sounds as loud as the input (a restarted stretcher
            // swells in) and in phase with it; with no input, at once.
            const bool agree = agreeInPhase(plain, out, f, n, kSpliceLevel, kSpliceCorrelation);
            if (agree || m_splice + n > wait) {
                m_fade = 0;
                m_fadeLinear = agree; // in phase they add up; forced, equal power
                continue;
            }
            for (int c = 0; c < kChannels; ++c)
                std::memcpy(out[c] + f, plain[c] + f, sizeof(float) * static_cast<size_t>(n));
            m_splice += n;
            f += n;
            continue;
        }
        for (; f < frames && m_fade < kSpliceFade; ++f, ++m_fade) {
            const double w = (m_fade + 0.5) / kSpliceFade;
            const float in = static_cast<float>(m_fadeLinear ? w : std::sin(w * M_PI / 2));
            const float outGain = static_cast<float>(m_fadeLinear ? 1 - w : std::cos(w * M_PI / 2));
            for (int c = 0; c < kChannels; ++c)
                out[c][f] = in * out[c][f] + outGain * plain[c][f];
        }
        if (m_fade >= kSpliceFade) {
            m_splice = -1;
            m_fade = -1;
        }
    }
}

} // namespace AudioGraph
