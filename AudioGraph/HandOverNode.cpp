#include "AudioGraph/HandOverNode.h"

#include "AudioGraph/LagMatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace AudioGraph {

HandOverNode::HandOverNode(NodePtr input, std::shared_ptr<const PlayerNode> timeline)
    : ProcessorNode(std::move(input))
    , m_timeline(std::move(timeline))
{
}

void HandOverNode::handOverAt(int64_t at, PCMBufferPtr loop)
{
    const int64_t length = loop ? loop->frameLength() : 0;
    handOverAt(at, std::move(loop), 0, at + length);
}

void HandOverNode::handOverAt(int64_t at, PCMBufferPtr loop, int64_t loopOffset, int64_t until)
{
    publish(Request{0, at, std::move(loop), loopOffset, until});
}

void HandOverNode::cancel()
{
    publish(Request{});
}

void HandOverNode::handBack(std::optional<int64_t> notBefore)
{
    if (!m_last.loop)
        return;
    // The same hand-over, now ending early (or late).
    Request request = m_last;
    request.handBack = true;
    request.backFrom = notBefore.value_or(std::numeric_limits<int64_t>::min());
    publish(std::move(request));
}

void HandOverNode::publish(Request request)
{
    request.generation = ++m_generation;
    request.held = m_last.held;
    if (request.loop && request.loop != request.held[0]) {
        std::rotate(request.held.rbegin(), request.held.rbegin() + 1, request.held.rend());
        request.held[0] = request.loop;
    }
    m_last = request;
    m_requests.publish(std::move(request));
}

void HandOverNode::remember(const float *const *in, int frames)
{
    for (int f = std::max(0, frames - kHistory); f < frames; ++f) {
        for (int c = 0; c < kChannels; ++c)
            m_history[c][m_historyAt] = in[c][f];
        m_historyAt = (m_historyAt + 1) % kHistory;
    }
}

int HandOverNode::bestLag(const PCMBuffer &loop, int64_t loopOffset, const float *const *in, int upTo,
                          double &correlation) const
{
    // The input's last kMatch frames before the hand-over against the loop's frames before
    // `loopOffset` shifted by each lag: the lag at which the loop, read from there, continues the
    // input in phase.
    const int64_t length = loop.frameLength();
    const float *l = loop.channel(0);
    auto inputAt = [&](int i) { // i in [0, kMatch): frame upTo - kMatch + i
        const int back = kMatch - i;
        if (back <= upTo)
            return in[0][upTo - back];
        const int h = ((m_historyAt - (back - upTo)) % kHistory + kHistory) % kHistory;
        return m_history[0][h];
    };
    // Of lags about as good, the nearest: the loop drifts least.
    const LagMatch match = AudioGraph::bestLag(kMatch, kSearchFrames, inputAt, [&](int at) {
        return l[((loopOffset - kMatch + at) % length + length) % length];
    });
    correlation = match.correlation;
    return match.lag;
}

void HandOverNode::render(const RenderContext &context, float *const *out)
{
    const int frames = context.frames;
    Block in = pullInput(context);
    copyBlock(in, out, frames);

    if (const Request *request = m_requests.acquire(); request && request->generation != m_seen) {
        m_seen = request->generation;
        const bool next = request->loop && !request->handBack;
        if (m_playing && (request->handBack || next)) {
            // What plays now ends where it agrees with the input; a new hand-over waits for that.
            if (!m_handingBack) {
                m_handingBack = true;
                m_backWaited = 0;
                m_backFade = -1;
                m_backFrom = std::numeric_limits<int64_t>::min();
            }
            // A hand-over asked for meanwhile waits for the hand-back as it was asked.
            if (request->handBack && m_backFade < 0)
                m_backFrom = request->backFrom;
            m_next = next ? request : nullptr;
        } else {
            // A request waiting behind the one under way is dropped with it: it is retired now, and
            // freed by the next publish.
            m_next = nullptr;
            arm(next ? request : nullptr);
        }
    }
    const auto stamp = m_timeline->lastRenderTime();
    if (!m_active.loop || stamp.playerFrame < 0) {
        if (stamp.playerFrame < 0)
            arm(nullptr); // the timeline stopped: nothing to hand over to
        remember(in, frames);
        return;
    }
    // The player frame of this block's first frame (a stretcher upstream reads ahead of it).
    const int64_t first =
        stamp.playerFrame + std::llround(double(context.hostTimeNs - stamp.hostTimeNs) / context.nsPerFrame);
    const PCMBuffer &loop = *m_active.loop;
    const int64_t length = loop.frameLength();
    int f = 0;
    if (!m_playing) {
        const int64_t offset = m_active.at - first;
        if (offset >= frames || length <= 2 * kSearchFrames) {
            remember(in, frames);
            return;
        }
        f = int(std::max<int64_t>(offset, 0));
        double correlation = 0;
        m_lag = bestLag(loop, m_active.loopOffset, in, f, correlation);
        // In phase, the two add up: a plain crossfade keeps the level; otherwise equal power.
        m_linear = correlation >= 0.5;
        // Seen after its frame (the control thread was held up): the loop comes in where it stands
        // by now, faded in all the same.
        m_done = std::max<int64_t>(-offset, 0);
        m_fadeFrom = m_done;
        m_playing = true;
        m_gain = m_timeline->volume();
    }
    const int from = f;
    const float gain = m_timeline->volume();
    const int channels = loop.channelCount();
    const int64_t span = std::max<int64_t>(m_active.until - m_active.at, 1);
    for (; f < frames; ++f, ++m_done) {
        if (m_done >= span && !m_handingBack) {
            // The hand-over is over: the input plays the same loop in step from here.
            arm(std::exchange(m_next, nullptr));
            break;
        }
        if (gain == 0.0f && m_gain == 0.0f && m_done - m_fadeFrom >= kFadeFrames) {
            // A silent chain (most of them, in a block) reads nothing until it is heard again.
            const int n = int(std::min<int64_t>(frames - f, span - m_done));
            for (int c = 0; c < kChannels; ++c)
                std::fill(out[c] + f, out[c] + f + n, 0.0f);
            f += n - 1;
            m_done += n - 1;
            continue;
        }
        // Read at the lag, closing it linearly by the hand-over's end.
        const double position =
            m_lag * std::max(0.0, 1.0 - double(m_done) / double(span)) + double(m_done) + double(m_active.loopOffset);
        const double floorPosition = std::floor(position);
        const double t = position - floorPosition;
        int64_t i0 = int64_t(floorPosition) % length;
        if (i0 < 0)
            i0 += length;
        const int64_t i1 = i0 + 1 == length ? 0 : i0 + 1;
        const float g = m_gain + (gain - m_gain) * float(std::min(1.0, double(f) / 64.0));
        for (int c = 0; c < kChannels; ++c) {
            const float *ch = loop.channel(std::min(c, channels - 1));
            const float value = g * float((1.0 - t) * ch[i0] + t * ch[i1]);
            if (m_done - m_fadeFrom < kFadeFrames) {
                const double w = (double(m_done - m_fadeFrom) + 0.5) / kFadeFrames;
                const double a = m_linear ? w : std::sin(w * M_PI / 2), b = m_linear ? 1 - w : std::cos(w * M_PI / 2);
                out[c][f] = float(a * value + b * in[c][f]);
            } else {
                out[c][f] = value;
            }
        }
    }
    m_gain = gain;
    if (m_playing && m_handingBack)
        spliceBack(in, out, from, f,
                   int(std::clamp<int64_t>(m_backFrom == std::numeric_limits<int64_t>::min() ? 0 : m_backFrom - first,
                                           0, frames)));
    remember(out, frames);
}

void HandOverNode::arm(const Request *request)
{
    // The loop stays alive while its hand-over can run: its owner holds it (and the request, until
    // the next one, too).
    m_active = request ? Active{request->loop.get(), request->at, request->loopOffset, request->until} : Active{};
    m_playing = false;
    m_handingBack = false;
}

void HandOverNode::spliceBack(const float *const *in, float *const *out, int from, int to, int earliest)
{
    // The loop plays on until it and the input agree in phase and level over a short window (or
    // for kBackWait frames at most), then fades into the input: they may be at different pitches.
    int f = m_backFade < 0 ? std::clamp(earliest, from, to) : from;
    while (f < to && m_playing) {
        if (m_backFade < 0) {
            const int n = std::min(kBackWindow, to - f);
            const bool agree = agreeInPhase(out, in, f, n, 0.7, 0.7);
            if (agree || m_backWaited + n > kBackWait) {
                m_backFade = 0;
                m_backLinear = agree;
                continue;
            }
            m_backWaited += n;
            f += n;
            continue;
        }
        for (; f < to && m_backFade < kBackFade; ++f, ++m_backFade) {
            const double w = (m_backFade + 0.5) / kBackFade;
            const double a = m_backLinear ? w : std::sin(w * M_PI / 2),
                         b = m_backLinear ? 1 - w : std::cos(w * M_PI / 2);
            for (int c = 0; c < kChannels; ++c)
                out[c][f] = float(a * in[c][f] + b * out[c][f]);
        }
        if (m_backFade >= kBackFade)
            arm(std::exchange(m_next, nullptr));
    }
    // Handed back: the input from here (the block was copied from it first).
    for (; f < to; ++f)
        for (int c = 0; c < kChannels; ++c)
            out[c][f] = in[c][f];
}

} // namespace AudioGraph
