#include "AudioGraph/Device.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/RealTime.h"

#include <portaudio.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace AudioGraph {

namespace {

std::mutex g_logMutex;
std::function<void(const std::string &)> g_log;

// "<call> failed: <PortAudio's text>", with the host API's own text when PortAudio has only
// "Unanticipated host error".
std::string callFailure(const char *call, PaError rc)
{
    std::string text = std::string(call) + " failed: " + Pa_GetErrorText(rc);
    if (rc == paUnanticipatedHostError)
        if (const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo(); host && host->errorText && *host->errorText)
            text += std::string(" (") + host->errorText + ")";
    return text;
}

// ALSA and JACK print what they find while PortAudio probes them (missing cards, no JACK server)
// straight to stderr; none of it concerns the app. Both libraries come in with PortAudio.
void ignoreAlsa(const char *, int, const char *, int, const char *, ...) {}
void ignoreText(const char *) {}

void quietProbing()
{
    using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
    if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
        set(&ignoreAlsa);
    using TextHandler = void (*)(const char *);
    for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<void (*)(TextHandler)>(dlsym(RTLD_DEFAULT, name)))
            set(&ignoreText);
    // Probing must not start a JACK server of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);
}

class PortAudioDevice;

// The process's one hold on PortAudio, shared by every stream, so that its device list can be
// read again (PortAudio fixes it when it starts): a sound server that came up after the first
// look, or a new default output, shows only after a restart of PortAudio. Every control-side
// PortAudio call of the process runs under `mutex`.
class PortAudioHost {
public:
    static PortAudioHost &shared()
    {
        static PortAudioHost host;
        return host;
    }

    std::mutex mutex;

    PaError acquireLocked()
    {
        if (m_users++ == 0)
            initializeLocked();
        return m_status;
    }

    void releaseLocked()
    {
        if (--m_users == 0 && m_status == paNoError) {
            Pa_Terminate();
            m_status = paNotInitialized;
        }
    }

    PaError status() const { return m_status; }

    void addOutput(PortAudioDevice *device) { m_outputs.insert(device); }
    void removeOutput(PortAudioDevice *device) { m_outputs.erase(device); }
    void inputStarted() { ++m_runningInputs; }
    void inputStopped() { --m_runningInputs; }

    // Restarts PortAudio to read the devices again. Streams that do not run are closed first (their
    // owners open them again on their next start); while any stream runs, nothing changes.
    bool rescanLocked();

private:
    void initializeLocked()
    {
        quietProbing();
        m_status = Pa_Initialize();
    }

    int m_users = 0;
    int m_runningInputs = 0;
    PaError m_status = paNotInitialized;
    std::set<PortAudioDevice *> m_outputs;
};

// One reference on the shared host for the life of a stream's owner.
class PortAudioLibrary {
public:
    PortAudioLibrary()
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        m_status = PortAudioHost::shared().acquireLocked();
    }
    ~PortAudioLibrary()
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        PortAudioHost::shared().releaseLocked();
    }
    PortAudioLibrary(const PortAudioLibrary &) = delete;
    PortAudioLibrary &operator=(const PortAudioLibrary &) = delete;
    PaError status() const { return m_status; }

private:
    PaError m_status;
};

// Opens and starts a stream; on failure closes what was opened and throws, naming the call.
// Caller holds the host's mutex.
void openAndStart(PaStream *&stream, const char *what, const PaStreamParameters *input,
                  const PaStreamParameters *output, unsigned long framesPerBuffer, PaStreamCallback *callback,
                  void *user)
{
    PaError rc = Pa_OpenStream(&stream, input, output, kSampleRate, framesPerBuffer, paNoFlag, callback, user);
    if (rc != paNoError) {
        stream = nullptr;
        throw AudioError(std::string("Cannot open the ") + what + ": " + callFailure("Pa_OpenStream", rc));
    }
    rc = Pa_StartStream(stream);
    if (rc != paNoError) {
        Pa_CloseStream(stream);
        stream = nullptr;
        throw AudioError(std::string("Cannot start the ") + what + ": " + callFailure("Pa_StartStream", rc));
    }
}

void stopAndClose(PaStream *&stream)
{
    if (!stream)
        return;
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
}

std::string milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000.0);
    return text;
}

class NullDevice final : public Device {
public:
    NullDevice(std::shared_ptr<HostClock> clock, int blockFrames)
        : m_clock(std::move(clock))
        , m_blockFrames(std::clamp(blockFrames, 1, kMaxFrames))
    {
    }
    ~NullDevice() override { stop(); }

    void start(Engine &engine) override
    {
        stop();
        m_quit.store(false);
        m_thread = std::thread([this, &engine] { run(engine); });
    }

    void stop() override
    {
        m_quit.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string name() const override { return "Null output"; }
    double sampleRate() const override { return kSampleRate; }

private:
    void run(Engine &engine)
    {
        std::unique_ptr<float[]> storage(new float[static_cast<size_t>(kChannels) * kMaxFrames]);
        float *out[kChannels] = {storage.get(), storage.get() + kMaxFrames};
        const int64_t origin = m_clock->nowNs();
        const int64_t blockNs = std::llround(m_blockFrames * kNanosecondsPerFrame);
        int64_t frames = 0;
        auto hostOf = [&](int64_t frame) {
            return origin + std::llround(static_cast<double>(frame) * kNanosecondsPerFrame);
        };
        while (!m_quit.load()) {
            // Rendered one block ahead: the block is heard from the time the previous one ends.
            engine.renderCycle(out, m_blockFrames, hostOf(frames) + blockNs);
            frames += m_blockFrames;
            m_clock->sleepUntilNs(hostOf(frames));
        }
    }

    std::shared_ptr<HostClock> m_clock;
    int m_blockFrames;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

class PortAudioDevice final : public Device {
public:
    // No callback for this long while started: the stream has stalled. A sound server may hold a
    // fresh stream for up to two seconds before it asks for data, so this is not sooner.
    static constexpr auto kStallTimeout = std::chrono::milliseconds(3000);

    explicit PortAudioDevice(double latencySeconds)
        : m_askedLatency(latencySeconds)
    {
        auto &host = PortAudioHost::shared();
        std::lock_guard lock(host.mutex);
        if (const PaError rc = host.acquireLocked(); rc != paNoError) {
            host.releaseLocked();
            throw AudioError("Cannot start the audio output: " + callFailure("Pa_Initialize", rc));
        }
        host.addOutput(this);
    }

    ~PortAudioDevice() override
    {
        auto &host = PortAudioHost::shared();
        std::lock_guard lock(host.mutex);
        closeLocked();
        host.removeOutput(this);
        host.releaseLocked();
    }

    void start(Engine &engine) override
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        m_engine = &engine;
        if (m_stream) {
            if (Pa_IsStreamActive(m_stream) == 1) {
                watchLocked();
                return;
            }
            // The stream kept from the last play: restarting it costs far less than opening one.
            Pa_AbortStream(m_stream);
            prepareStartLocked();
            const PaError rc = Pa_StartStream(m_stream);
            if (rc == paNoError) {
                watchLocked();
                return;
            }
            deviceLog("The kept audio output stream did not start again (" + callFailure("Pa_StartStream", rc)
                      + "); opening the output afresh");
            closeLocked();
        }
        openLocked();
        prepareStartLocked();
        if (const PaError rc = Pa_StartStream(m_stream); rc != paNoError) {
            const std::string failure = callFailure("Pa_StartStream", rc);
            closeLocked();
            throw NoAudioOutputError("Cannot start the audio output: " + failure);
        }
        watchLocked();
    }

    void stop() override
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        // Nothing is left to hear when the engine stops pulling, so nothing is drained.
        if (m_stream && Pa_IsStreamStopped(m_stream) != 1)
            Pa_AbortStream(m_stream);
    }

    void close() override
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        closeLocked();
    }

    bool isAlive() override
    {
        std::lock_guard lock(PortAudioHost::shared().mutex);
        if (!m_stream || m_finished.load() || Pa_IsStreamActive(m_stream) != 1)
            return false;
        const auto now = std::chrono::steady_clock::now();
        const uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
        if (callbacks != m_seenCallbacks) {
            m_seenCallbacks = callbacks;
            m_lastProgress = now;
        }
        return now - m_lastProgress < kStallTimeout;
    }

    DeviceStatus status() const override
    {
        DeviceStatus status;
        status.callbacks = m_callbacks.load(std::memory_order_relaxed);
        status.underruns = m_underruns.load(std::memory_order_relaxed);
        status.callbackThread = m_thread.load(std::memory_order_acquire);
        status.realTimePriority = m_realTime.load(std::memory_order_relaxed);
        status.latencySeconds = m_openedLatency.load(std::memory_order_relaxed);
        return status;
    }

    std::string name() const override
    {
        std::lock_guard lock(m_nameMutex);
        return m_name;
    }
    double sampleRate() const override { return m_sampleRate.load(); }

    // Host's mutex held.
    bool isRunningLocked() const { return m_stream && Pa_IsStreamActive(m_stream) == 1 && !m_finished.load(); }
    void closeLocked() { stopAndClose(m_stream); }

private:
    void prepareStartLocked()
    {
        // Each start runs the callback on a new thread.
        m_thread.store(0);
        m_realTime.store(false);
        m_askRealTime.store(true);
        m_finished.store(false);
    }

    void watchLocked()
    {
        m_seenCallbacks = m_callbacks.load();
        m_lastProgress = std::chrono::steady_clock::now();
    }

    // Opens the system's current default output; when there is none, or it does not open, once more
    // after PortAudio has read the devices again. Throws NoAudioOutputError.
    void openLocked()
    {
        auto &host = PortAudioHost::shared();
        std::string failure;
        if (host.status() == paNoError && tryOpenLocked(Pa_GetDefaultOutputDevice(), failure))
            return;
        if (host.rescanLocked() && tryOpenLocked(Pa_GetDefaultOutputDevice(), failure))
            return;
        if (host.status() != paNoError)
            failure = callFailure("Pa_Initialize", host.status());
        throw NoAudioOutputError("No audio output is available: " + failure);
    }

    bool tryOpenLocked(PaDeviceIndex device, std::string &failure)
    {
        if (device == paNoDevice) {
            failure = "Pa_GetDefaultOutputDevice found no output device";
            return false;
        }
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        PaStreamParameters output{};
        output.device = device;
        output.channelCount = kChannels;
        output.sampleFormat = paFloat32 | paNonInterleaved;
        output.suggestedLatency =
            m_askedLatency > 0.0 ? m_askedLatency : (info ? info->defaultHighOutputLatency : 0.05);
        PaStream *stream = nullptr;
        const PaError rc = Pa_OpenStream(&stream, nullptr, &output, kSampleRate, paFramesPerBufferUnspecified, paNoFlag,
                                         &PortAudioDevice::callback, this);
        if (rc != paNoError) {
            failure = callFailure("Pa_OpenStream", rc);
            return false;
        }
        Pa_SetStreamFinishedCallback(stream, &PortAudioDevice::finished);
        m_stream = stream;
        const PaStreamInfo *streamInfo = Pa_GetStreamInfo(stream);
        const double rate = streamInfo ? streamInfo->sampleRate : kSampleRate;
        const double latency = streamInfo ? streamInfo->outputLatency : output.suggestedLatency;
        m_sampleRate.store(rate);
        m_openedLatency.store(latency);
        {
            std::lock_guard lock(m_nameMutex);
            m_name = info && info->name ? info->name : "Audio output";
        }
        const PaHostApiInfo *api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        deviceLog("Audio output opened: \"" + name() + "\" (" + (api && api->name ? api->name : "?") + "), "
                  + std::to_string(std::lround(rate)) + " Hz, latency " + milliseconds(latency) + " (asked "
                  + milliseconds(output.suggestedLatency) + ")");
        return true;
    }

    static void finished(void *user) { static_cast<PortAudioDevice *>(user)->m_finished.store(true); }

    // Asks once per start, from the callback thread itself, for a real-time policy; where the system
    // refuses, the thread stays as it is.
    void askForRealTime()
    {
        const bool granted = RealTime::raiseThisThread();
        RealTime::noteCallback(granted);
        m_realTime.store(granted, std::memory_order_relaxed);
        // Published last: a thread id says the answer above is this thread's.
        m_thread.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_release);
    }

    static int callback(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *time,
                        PaStreamCallbackFlags flags, void *user)
    {
        auto *self = static_cast<PortAudioDevice *>(user);
        if (self->m_askRealTime.exchange(false, std::memory_order_relaxed))
            self->askForRealTime();
        if (flags & paOutputUnderflow)
            self->m_underruns.fetch_add(1, std::memory_order_relaxed);
        auto **channels = static_cast<float **>(output);
        const int64_t now = hostTimeNow();
        // Without the host's word on when this buffer plays (some cycles of a starting or catching-up
        // stream have none), it plays after the last one, and not before now.
        int64_t host = std::max(now, self->m_nextHost);
        if (time && time->outputBufferDacTime > 0.0 && time->currentTime > 0.0
            && time->outputBufferDacTime >= time->currentTime)
            host = now + std::llround((time->outputBufferDacTime - time->currentTime) * 1e9);
        unsigned long done = 0;
        while (done < frameCount) {
            const int n = static_cast<int>(std::min<unsigned long>(frameCount - done, kMaxFrames));
            float *out[kChannels] = {channels[0] + done, channels[1] + done};
            self->m_engine->renderCycle(out, n, host);
            host += std::llround(n * kNanosecondsPerFrame);
            done += static_cast<unsigned long>(n);
        }
        self->m_nextHost = host;
        self->m_callbacks.fetch_add(1, std::memory_order_relaxed);
        return paContinue;
    }

    const double m_askedLatency;
    PaStream *m_stream = nullptr; // host's mutex
    Engine *m_engine = nullptr;
    mutable std::mutex m_nameMutex;
    std::string m_name;
    std::atomic<double> m_sampleRate{kSampleRate};
    std::atomic<double> m_openedLatency{0.0};
    // Shared with the callback.
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_askRealTime{true};
    std::atomic<bool> m_realTime{false};
    std::atomic<int> m_thread{0};
    int64_t m_nextHost = 0;               // callback thread: where the last buffer's output ends
    std::atomic<uint64_t> m_callbacks{0}; // for the device's life, over every stream
    std::atomic<uint64_t> m_underruns{0};
    // The stall watch: control thread, host's mutex.
    uint64_t m_seenCallbacks = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
};

bool PortAudioHost::rescanLocked()
{
    if (m_runningInputs > 0)
        return false;
    for (PortAudioDevice *device : m_outputs)
        if (device->isRunningLocked())
            return false;
    for (PortAudioDevice *device : m_outputs)
        device->closeLocked();
    if (m_status == paNoError)
        Pa_Terminate();
    initializeLocked();
    return m_status == paNoError;
}

class PortAudioInput final : public InputDevice {
public:
    static constexpr unsigned long kBlockFrames = 1024;

    explicit PortAudioInput(std::optional<int> deviceIndex)
        : m_deviceIndex(deviceIndex)
    {
    }
    ~PortAudioInput() override { stop(); }

    void start(Sink sink) override
    {
        stop();
        auto &host = PortAudioHost::shared();
        std::lock_guard lock(host.mutex);
        if (host.status() != paNoError)
            throw AudioError("Cannot open the audio input: " + callFailure("Pa_Initialize", host.status()));
        PaDeviceIndex device = m_deviceIndex.value_or(paNoDevice);
        if (!m_deviceIndex) {
            device = Pa_GetDefaultInputDevice();
            if (device == paNoDevice)
                throw AudioError("Cannot open the audio input: Pa_GetDefaultInputDevice found no input device");
        }
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        m_channels = info && info->maxInputChannels == 1 ? 1 : 2;
        m_sink = std::move(sink);
        PaStreamParameters input{};
        input.device = device;
        input.channelCount = m_channels;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        openAndStart(m_stream, "audio input", &input, nullptr, kBlockFrames, &PortAudioInput::callback, this);
        host.inputStarted();
    }

    void stop() override
    {
        auto &host = PortAudioHost::shared();
        std::lock_guard lock(host.mutex);
        if (!m_stream)
            return;
        stopAndClose(m_stream);
        host.inputStopped();
    }

private:
    static int callback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                        PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PortAudioInput *>(user);
        const auto *in = static_cast<const float *>(input);
        if (!in)
            return paContinue;
        for (unsigned long done = 0; done < frames;) {
            const unsigned long n = std::min(frames - done, kBlockFrames);
            if (self->m_channels == 2) {
                self->m_sink(in + 2 * done, static_cast<int>(n));
            } else {
                // Mono: both channels, through a fixed scratch block (no allocation here).
                for (unsigned long i = 0; i < n; ++i)
                    self->m_scratch[2 * i] = self->m_scratch[2 * i + 1] = in[done + i];
                self->m_sink(self->m_scratch.data(), static_cast<int>(n));
            }
            done += n;
        }
        return paContinue;
    }

    PortAudioLibrary m_library;
    std::optional<int> m_deviceIndex;
    PaStream *m_stream = nullptr;
    int m_channels = 2;
    Sink m_sink;
    std::array<float, 2 * kBlockFrames> m_scratch{};
};

} // namespace

std::unique_ptr<Device> Device::portAudio(double latencySeconds)
{
    return std::make_unique<PortAudioDevice>(latencySeconds);
}

void setDeviceLog(std::function<void(const std::string &line)> log)
{
    std::lock_guard lock(g_logMutex);
    g_log = std::move(log);
}

void deviceLog(const std::string &line)
{
    std::lock_guard lock(g_logMutex);
    if (g_log)
        g_log(line);
}

std::unique_ptr<InputDevice> InputDevice::portAudio(std::optional<int> deviceIndex)
{
    return std::make_unique<PortAudioInput>(deviceIndex);
}

bool InputDevice::hasPortAudioInput()
{
    const PortAudioLibrary library;
    std::lock_guard lock(PortAudioHost::shared().mutex);
    return PortAudioHost::shared().status() == paNoError && Pa_GetDefaultInputDevice() != paNoDevice;
}

std::unique_ptr<Device> Device::null(std::shared_ptr<HostClock> clock, int blockFrames)
{
    return std::make_unique<NullDevice>(std::move(clock), blockFrames);
}

} // namespace AudioGraph
