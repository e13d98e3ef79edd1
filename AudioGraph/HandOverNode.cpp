#include "AudioGraph/HandOverNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    m_requests.publish(Request{++m_generation, at, std::move(loop), loopOffset, until});
}

void HandOverNode::cancel()
{
    m_requests.publish(Request{++m_generation, 0, nullptr});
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
    double xx = 0;
    for (int i = 0; i < kMatch; ++i)
        xx += double(inputAt(i)) * inputAt(i);
    // Of lags about as good (a tone matches every period), the nearest: the loop drifts least.
    auto score = [&](int lag) {
        double xy = 0, yy = 0;
        for (int i = 0; i < kMatch; ++i) {
            const int64_t at = ((loopOffset - kMatch + i + lag) % length + length) % length;
            const double y = l[at];
            xy += inputAt(i) * y;
            yy += y * y;
        }
        return xx > 1e-12 && yy > 1e-12 ? xy / std::sqrt(xx * yy) - 0.01 * std::abs(lag) / kSearchFrames : 0.0;
    };
    int best = 0;
    double top = score(0);
    for (int lag = -kSearchFrames; lag <= kSearchFrames; lag += 3)
        if (const double s = score(lag); s > top + 1e-9) {
            top = s;
            best = lag;
        }
    for (int lag = best - 2; lag <= best + 2; ++lag)
        if (lag != best)
            if (const double s = score(lag); s > top + 1e-9) {
                top = s;
                best = lag;
            }
    correlation = top;
    return best;
}

void HandOverNode::render(const RenderContext &context, float *const *out)
{
    const int frames = context.frames;
    Block in = pullInput(context);
    copyBlock(in, out, frames);

    if (const Request *request = m_requests.acquire(); request && request->generation != m_seen) {
        m_seen = request->generation;
        m_request = request->loop ? request : nullptr;
        m_playing = false;
    }
    const auto stamp = m_timeline->lastRenderTime();
    if (!m_request || stamp.playerFrame < 0) {
        if (stamp.playerFrame < 0)
            m_request = nullptr, m_playing = false; // the timeline stopped: nothing to hand over to
        remember(in, frames);
        return;
    }
    // The player frame of this block's first frame (a stretcher upstream reads ahead of it).
    const int64_t first =
        stamp.playerFrame + std::llround(double(context.hostTimeNs - stamp.hostTimeNs) / context.nsPerFrame);
    const PCMBuffer &loop = *m_request->loop;
    const int64_t length = loop.frameLength();
    int f = 0;
    if (!m_playing) {
        const int64_t offset = m_request->at - first;
        if (offset >= frames || length <= 2 * kSearchFrames) {
            remember(in, frames);
            return;
        }
        f = int(std::max<int64_t>(offset, 0));
        double correlation = 0;
        m_lag = bestLag(loop, m_request->loopOffset, in, f, correlation);
        // In phase, the two add up: a plain crossfade keeps the level; otherwise equal power.
        m_linear = correlation >= 0.5;
        m_done = std::max<int64_t>(-offset, 0);
        m_playing = true;
        m_gain = m_timeline->volume();
    }
    const float gain = m_timeline->volume();
    const int channels = loop.channelCount();
    const int64_t span = std::max<int64_t>(m_request->until - m_request->at, 1);
    for (; f < frames; ++f, ++m_done) {
        if (m_done >= span) {
            // The hand-over is over: the input plays the same loop in step from here.
            m_request = nullptr;
            m_playing = false;
            break;
        }
        // Read at the lag, closing it linearly by the hand-over's end.
        const double position =
            m_lag * (1.0 - double(m_done) / double(span)) + double(m_done) + double(m_request->loopOffset);
        const double floorPosition = std::floor(position);
        const double t = position - floorPosition;
        const int64_t i0 = ((int64_t(floorPosition) % length) + length) % length;
        const int64_t i1 = (i0 + 1) % length;
        const float g = m_gain + (gain - m_gain) * float(std::min(1.0, double(f) / 64.0));
        for (int c = 0; c < kChannels; ++c) {
            const float *ch = loop.channel(std::min(c, channels - 1));
            const float value = g * float((1.0 - t) * ch[i0] + t * ch[i1]);
            if (m_done < kFadeFrames) {
                const double w = (double(m_done) + 0.5) / kFadeFrames;
                const double a = m_linear ? w : std::sin(w * M_PI / 2), b = m_linear ? 1 - w : std::cos(w * M_PI / 2);
                out[c][f] = float(a * value + b * in[c][f]);
            } else {
                out[c][f] = value;
            }
        }
    }
    m_gain = gain;
    remember(out, frames);
}

} // namespace AudioGraph
