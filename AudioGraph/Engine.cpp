/*
 * Drives one graph, from a device thread or from the caller, through a single path: renderCycle()
 * pulls the output node, copies its block out and advances the sample time. The control side
 * opens, suspends, watches and reopens the device, with m_running, m_suspended and m_recovering
 * deciding which of these apply. Each cycle also compares its host time with the end of the one
 * before and records the shifts, from which silentNsWithin() answers. The render thread reads the
 * tap without a lock, so it changes only while the engine is stopped.
 */
#include "AudioGraph/Engine.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/Device.h"
#include "AudioGraph/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace AudioGraph {

Engine::Engine()
    : Engine(Options{})
{
}

Engine::Engine(Options options)
    : m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : HostClock::monotonic())
{
}

Engine::~Engine()
{
    stop();
}

// Keeps two references: m_output for the control thread's output(), and the published one, which
// the render thread picks up at the start of a cycle without a lock.
void Engine::setOutput(NodePtr node)
{
    m_output = node;
    m_publishedOutput.publish(std::move(node));
}

void Engine::start()
{
    if (m_running.load())
        return;
    if (m_manual) {
        m_running.store(true);
        return;
    }
    if (Settings::sampleRate() != kSampleRate)
        throw AudioError("The audio graph runs at 44100 Hz; the sample rate setting is "
                         + std::to_string(Settings::sampleRate()) + " Hz");
    DeviceKind kind = m_options.device;
    // The override changes kind itself, so it also decides how a missing output is handled below.
    // Any value but "null" leaves the chosen kind.
    if (const char *forced = std::getenv("MELVARON_AUDIO_DEVICE"); forced && std::strcmp(forced, "null") == 0)
        kind = DeviceKind::Null;
    // The device object outlives stop(), so a later start reuses it and m_activeDevice keeps its
    // first answer.
    if (!m_device) {
        if (kind == DeviceKind::Null) {
            m_device = Device::null(m_clock, m_options.nullDeviceBlockFrames);
            m_activeDevice = DeviceKind::Null;
        } else {
            m_device = Device::portAudio(m_options.outputLatencySeconds);
            m_activeDevice = DeviceKind::PortAudio;
        }
    }
    m_running.store(true);
    // Running but suspended: resumeDevice() will start the device, and needs m_running set to do
    // so.
    if (m_suspended)
        return;
    try {
        startDevice();
    } catch (const NoAudioOutputError &error) {
        if (kind == DeviceKind::PortAudio) {
            m_running.store(false);
            throw AudioError(std::string("Cannot start the audio output: ") + error.what());
        }
        // Silent until the next play, which looks for an output again.
        deviceLog(std::string(error.what()) + "; the engine runs without output until the next play");
        m_suspended = true;
    } catch (...) {
        m_running.store(false);
        throw;
    }
}

void Engine::startDevice()
{
    // Until its first cycle reaches the output, a stream that never played plays nothing: one that
    // starts late counts as silent from here.
    int64_t never = 0;
    // Only a zero is replaced. After a pause the old end stays, so the first new cycle counts the
    // pause as a gap.
    m_playedUntilNs.compare_exchange_strong(never, m_clock->nowNs());
    m_device->start(*this);
    // Cleared only once start() has returned: if it throws, a recovery under way stays under way.
    m_recovering = false;
    m_priorityChecked = false;
}

void Engine::stop()
{
    // m_suspended survives a stop, so an engine stopped while suspended starts again with its
    // device idle.
    if (!m_running.exchange(false))
        return;
    // The stream kept for quick restarts goes back to the system too.
    if (m_device)
        m_device->close();
    m_recovering = false;
    m_publishedOutput.collect();
}

void Engine::suspendDevice()
{
    if (m_suspended)
        return;
    m_suspended = true;
    m_recovering = false;
    if (!m_running.load() || m_manual || !m_device)
        return;
    m_device->stop();
    m_publishedOutput.collect();
    // A restarted device maps sample time to host time afresh.
    m_hasStamp.store(false);
}

void Engine::resumeDevice()
{
    // A recovering engine passes too, so a resume retries at once instead of waiting for
    // m_nextAttemptNs.
    if (!m_suspended && !m_recovering)
        return;
    m_suspended = false;
    if (!m_running.load() || m_manual || !m_device) {
        m_recovering = false;
        return;
    }
    try {
        startDevice();
    } catch (...) {
        // Back to suspended, or the check at the top would turn the next resume into a no-op.
        m_suspended = true;
        m_recovering = false;
        throw;
    }
}

bool Engine::isDevicePulling() const
{
    return m_running.load() && !m_suspended && !m_recovering;
}

DeviceStatus Engine::deviceStatus() const
{
    return m_device && !m_manual ? m_device->status() : DeviceStatus{};
}

void Engine::reportDeviceStatus()
{
    const DeviceStatus status = m_device->status();
    // The device's count is cumulative, so only the growth is logged: 5 after a reported 3 gives 2
    // more.
    if (status.underruns > m_reportedUnderruns) {
        deviceLog("Audio output underrun: " + std::to_string(status.underruns - m_reportedUnderruns) + " more ("
                  + std::to_string(status.underruns) + " since the output was first opened)");
        m_reportedUnderruns = status.underruns;
    }
    // Said once, and again only when a later start gets another answer.
    if (!m_priorityChecked && status.callbacks > 0 && status.callbackThread != 0) {
        m_priorityChecked = true;
        const int priority = status.realTimePriority ? 1 : 0;
        if (priority == m_reportedPriority)
            return;
        m_reportedPriority = priority;
        deviceLog(status.realTimePriority ? "The audio callback runs at real-time priority"
                                          : "The audio callback runs at normal priority: the system grants no "
                                            "real-time priority");
    }
}

DeviceHealth Engine::checkDevice()
{
    if (m_manual || !m_running.load() || !m_device || m_suspended)
        return DeviceHealth::Idle;
    const int64_t now = hostTimeNow();
    if (!m_recovering) {
        reportDeviceStatus();
        if (m_device->isAlive())
            return DeviceHealth::Pulling;
        deviceLog("The audio output \"" + m_device->name()
                  + "\" stopped (its stream finished, failed or stalled); opening the default output again");
        m_device->close();
        m_publishedOutput.collect();
        m_hasStamp.store(false);
        m_recovering = true;
        m_lostAtNs = now;
        m_nextAttemptNs = now;
    }
    if (now < m_nextAttemptNs)
        return DeviceHealth::Recovering;
    try {
        startDevice();
        deviceLog("Audio output reopened after " + std::to_string((now - m_lostAtNs) / 1000000) + " ms");
        return DeviceHealth::Pulling;
    } catch (const AudioError &error) {
        // Time is measured from the loss. With the grace of 4000 ms, a failure at 3900 ms
        // schedules another try for 4400 ms, and a failure then gives up.
        if (now - m_lostAtNs >= int64_t(kReopenGraceMs) * 1000000) {
            deviceLog(std::string(error.what()) + "; playback stops");
            m_recovering = false;
            m_suspended = true;
            return DeviceHealth::Lost;
        }
        m_nextAttemptNs = now + 500 * int64_t(1000000);
        return DeviceHealth::Recovering;
    }
}

void Engine::enableManualRenderingMode(int maximumFrameCount)
{
    if (m_running.load())
        throw AudioError("Cannot switch a running engine to manual rendering");
    if (maximumFrameCount < 1 || maximumFrameCount > kMaxFrames)
        throw AudioError("Manual rendering takes at most 4096 frames a pull");
    m_manual = true;
    m_maxManualFrames = maximumFrameCount;
    m_sampleTime.store(0);
    m_hasStamp.store(false);
}

void Engine::disableManualRenderingMode()
{
    if (m_running.load())
        throw AudioError("Cannot switch a running engine out of manual rendering");
    m_manual = false;
}

RenderStatus Engine::renderOffline(int frames, PCMBuffer &buffer)
{
    if (!m_manual || !m_running.load() || frames < 1 || frames > m_maxManualFrames || frames > buffer.frameCapacity())
        return RenderStatus::Error;
    // channel(1) is asked for only when it exists. For mono both pointers name channel 0 until the
    // right one is moved to scratch space; otherwise the right channel would overwrite the left.
    float *out[kChannels] = {buffer.channel(0), buffer.channel(buffer.channelCount() > 1 ? 1 : 0)};
    float right[kMaxFrames];
    if (buffer.channelCount() == 1)
        out[1] = right; // render stereo, keep the left channel
    // Offline host time is the sample time in nanoseconds, so consecutive pulls join without gaps:
    // frame 44100 falls at one second. It is taken from the running total, so rounding does not
    // build up.
    const int64_t host = std::llround(static_cast<double>(m_sampleTime.load()) * kNanosecondsPerFrame);
    renderCycle(out, frames, host);
    buffer.setFrameLength(frames);
    return RenderStatus::Success;
}

void Engine::reset()
{
    stop();
    m_sampleTime.store(0);
    m_hasStamp.store(false);
}

std::string Engine::deviceName() const
{
    return m_device ? m_device->name() : std::string();
}

double Engine::deviceSampleRate() const
{
    return m_device && !m_manual ? m_device->sampleRate() : kSampleRate;
}

// Reads the shift records as running sums, newest first. Example: a single stall from 100 to 150
// ms has a total of 50 ms. At 120 ms the result is 50 - 50 + 20 = 20 ms; before 100 ms it is total
// minus amount, which is 0.
int64_t Engine::silentNsUntil(int64_t t) const
{
    // A stall under way: nothing came since the last cycle ended.
    const int64_t playedUntil = m_playedUntilNs.load(std::memory_order_acquire);
    // 30 ms past the last end counts as 30 ms, 15 ms past it as nothing yet.
    const int64_t ongoing = playedUntil > 0 && t - playedUntil > kStallThresholdNs ? t - playedUntil : 0;
    // Acquire pairs with the release in renderCycle(), which fills a record in before counting it.
    const int64_t count = m_shiftCount.load(std::memory_order_acquire);
    const int64_t oldest = std::max<int64_t>(0, count - kShiftRecords);
    for (int64_t i = count - 1; i >= oldest; --i) {
        const Shift &shift = m_shifts[size_t(i % kShiftRecords)];
        const int64_t to = shift.to.load(std::memory_order_relaxed);
        const int64_t total = shift.total.load(std::memory_order_relaxed);
        if (t >= to)
            return total + ongoing;
        // For a rush, from equals to, so a time before it moves on to the older record.
        const int64_t from = shift.from.load(std::memory_order_relaxed);
        if (t > from) // within a stall
            return total - (to - from) + (t - from);
    }
    if (count == 0)
        return ongoing;
    // Here t lies before the oldest record kept, so the answer is the sum just ahead of that
    // record; shifts that have left the ring can no longer be told apart.
    const Shift &first = m_shifts[size_t(oldest % kShiftRecords)];
    return first.total.load(std::memory_order_relaxed) - first.amount.load(std::memory_order_relaxed);
}

int64_t Engine::silentNsWithin(int64_t from, int64_t to) const
{
    return to <= from ? 0 : silentNsUntil(to) - silentNsUntil(from);
}

std::optional<Engine::Timestamp> Engine::lastRenderTime() const
{
    // Set after the stamp with release order, so a true flag means a stamp has been written.
    if (!m_hasStamp.load(std::memory_order_acquire))
        return std::nullopt;
    return m_stamp.load();
}

std::optional<int64_t> Engine::hostTimeForSampleTime(int64_t sampleTime) const
{
    const auto stamp = lastRenderTime();
    if (!stamp)
        return std::nullopt;
    // Extends the last cycle in a straight line both ways: 441 frames later is 10 ms later.
    return stamp->hostTimeNs + std::llround(static_cast<double>(sampleTime - stamp->sampleTime) * kNanosecondsPerFrame);
}

void Engine::setOutputTap(OutputTap tap)
{
    if (m_running.load())
        throw AudioError("Set the output tap while the engine is stopped");
    m_tap = std::move(tap);
}

// Runs a cycle to the end even without an output node: silence is copied out and the sample time
// still advances.
void Engine::renderCycle(float *const *out, int frames, int64_t hostTimeNs)
{
#if defined(__SSE__)
    // Denormals in decaying reverb and filter tails would cost the render thread dearly. The
    // caller's setting comes back afterwards (offline renders run on the caller's thread).
    const unsigned int savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
#endif
    const int64_t sampleTime = m_sampleTime.load(std::memory_order_relaxed);
    if (frames > m_largestCycle.load(std::memory_order_relaxed))
        m_largestCycle.store(frames, std::memory_order_relaxed);
    m_stamp.store({hostTimeNs, sampleTime});
    m_hasStamp.store(true, std::memory_order_release);
    // Where each cycle reaches the output against where the last one ended: later, the output played
    // nothing in between; earlier, it took the frames between faster than it played them (a server
    // catching up after a freeze). Small differences add up until they count, so none is lost.
    const int64_t lastEnd = m_playedUntilNs.load(std::memory_order_relaxed);
    if (lastEnd > 0) {
        // Positive when late, negative when early. Two cycles each 12 ms late add up to 24 ms,
        // past the 20 ms threshold, and become one record.
        m_pendingShiftNs += hostTimeNs - lastEnd;
        if (std::abs(m_pendingShiftNs) > kStallThresholdNs) {
            const int64_t n = m_shiftCount.load(std::memory_order_relaxed);
            // Carries the previous record's sum on, so a reader needs only one record for a given
            // time.
            const int64_t total =
                n > 0 ? m_shifts[size_t((n - 1) % kShiftRecords)].total.load(std::memory_order_relaxed) : 0;
            Shift &shift = m_shifts[size_t(n % kShiftRecords)];
            shift.from.store(hostTimeNs - std::max<int64_t>(m_pendingShiftNs, 0), std::memory_order_relaxed);
            shift.to.store(hostTimeNs, std::memory_order_relaxed);
            shift.amount.store(m_pendingShiftNs, std::memory_order_relaxed);
            shift.total.store(total + m_pendingShiftNs, std::memory_order_relaxed);
            m_shiftCount.store(n + 1, std::memory_order_release);
            m_pendingShiftNs = 0;
        }
    }
    m_playedUntilNs.store(hostTimeNs + std::llround(frames * kNanosecondsPerFrame), std::memory_order_release);

    NodePtr *output = m_publishedOutput.acquire();
    Block block = Node::silence();
    if (output && *output) {
        RenderContext context;
        context.cycle = nextRenderCycle();
        context.frames = frames;
        context.hostTimeNs = hostTimeNs;
        context.nsPerFrame = kNanosecondsPerFrame;
        block = (*output)->pull(context);
    }
    copyBlock(block, out, frames);
    bool sounds = false;
    // One sample above the level ends both loops and resets the count; otherwise the count grows
    // by the whole block.
    for (int c = 0; c < kChannels && !sounds; ++c)
        for (int f = 0; f < frames && !sounds; ++f)
            sounds = std::abs(block[c][f]) > 1e-6f;
    m_silentFrames.store(sounds ? 0 : m_silentFrames.load(std::memory_order_relaxed) + frames,
                         std::memory_order_relaxed);
    // The tap gets the time of the block's first frame, so the sample time advances after it.
    if (m_tap)
        m_tap(block, frames, sampleTime);
    m_sampleTime.store(sampleTime + frames, std::memory_order_relaxed);
#if defined(__SSE__)
    _mm_setcsr(savedCsr);
#endif
}

} // namespace AudioGraph
