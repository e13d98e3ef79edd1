#include "AudioGraph/Device.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Engine.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace AudioGraph {

namespace {

// One reference on PortAudio (which counts them) for the life of a device.
class PortAudioLibrary {
public:
    PortAudioLibrary() : m_status(Pa_Initialize()) {}
    ~PortAudioLibrary()
    {
        if (m_status == paNoError)
            Pa_Terminate();
    }
    PortAudioLibrary(const PortAudioLibrary &) = delete;
    PortAudioLibrary &operator=(const PortAudioLibrary &) = delete;
    PaError status() const { return m_status; }

private:
    PaError m_status;
};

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

// Opens and starts a stream; on failure closes what was opened and throws, naming the call.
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
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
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
        auto hostOf = [&](int64_t frame) { return origin + std::llround(static_cast<double>(frame) * kNanosecondsPerFrame); };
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
    PortAudioDevice(std::unique_ptr<PortAudioLibrary> library, PaDeviceIndex device, std::string name)
        : m_library(std::move(library))
        , m_device(device)
        , m_name(std::move(name))
    {
    }
    ~PortAudioDevice() override { stop(); }

    void start(Engine &engine) override
    {
        stop();
        m_engine = &engine;
        PaStreamParameters output{};
        output.device = m_device;
        output.channelCount = kChannels;
        output.sampleFormat = paFloat32 | paNonInterleaved;
        const PaDeviceInfo *info = Pa_GetDeviceInfo(m_device);
        output.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
        openAndStart(m_stream, "audio output", nullptr, &output, paFramesPerBufferUnspecified, &PortAudioDevice::callback,
                     this);
    }

    void stop() override { stopAndClose(m_stream); }

    std::string name() const override { return m_name; }
    double sampleRate() const override
    {
        if (m_stream)
            if (const PaStreamInfo *info = Pa_GetStreamInfo(m_stream))
                return info->sampleRate;
        return kSampleRate;
    }

private:
    static int callback(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *time,
                        PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PortAudioDevice *>(user);
        auto **channels = static_cast<float **>(output);
        const int64_t now = hostTimeNow();
        double ahead = 0.0;
        if (time && time->outputBufferDacTime > 0.0 && time->currentTime > 0.0)
            ahead = time->outputBufferDacTime - time->currentTime;
        int64_t host = now + std::llround(std::max(ahead, 0.0) * 1e9);
        unsigned long done = 0;
        while (done < frameCount) {
            const int n = static_cast<int>(std::min<unsigned long>(frameCount - done, kMaxFrames));
            float *out[kChannels] = {channels[0] + done, channels[1] + done};
            self->m_engine->renderCycle(out, n, host);
            host += std::llround(n * kNanosecondsPerFrame);
            done += static_cast<unsigned long>(n);
        }
        return paContinue;
    }

    std::unique_ptr<PortAudioLibrary> m_library;
    PaDeviceIndex m_device;
    std::string m_name;
    PaStream *m_stream = nullptr;
    Engine *m_engine = nullptr;
};

class PortAudioInput final : public InputDevice {
public:
    static constexpr unsigned long kBlockFrames = 1024;

    explicit PortAudioInput(std::optional<int> deviceIndex) : m_deviceIndex(deviceIndex) {}
    ~PortAudioInput() override { stop(); }

    void start(Sink sink) override
    {
        stop();
        if (m_library.status() != paNoError)
            throw AudioError("Cannot open the audio input: " + callFailure("Pa_Initialize", m_library.status()));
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
    }

    void stop() override { stopAndClose(m_stream); }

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

std::unique_ptr<Device> Device::portAudio(std::string *whyNot)
{
    auto library = std::make_unique<PortAudioLibrary>();
    if (library->status() != paNoError) {
        if (whyNot)
            *whyNot = callFailure("Pa_Initialize", library->status());
        return nullptr;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        if (whyNot)
            *whyNot = "Pa_GetDefaultOutputDevice found no output device";
        return nullptr;
    }
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    return std::make_unique<PortAudioDevice>(std::move(library), device, info && info->name ? info->name : "Audio output");
}

std::unique_ptr<InputDevice> InputDevice::portAudio(std::optional<int> deviceIndex)
{
    return std::make_unique<PortAudioInput>(deviceIndex);
}

bool InputDevice::hasPortAudioInput()
{
    const PortAudioLibrary library;
    return library.status() == paNoError && Pa_GetDefaultInputDevice() != paNoDevice;
}

std::unique_ptr<Device> Device::null(std::shared_ptr<HostClock> clock, int blockFrames)
{
    return std::make_unique<NullDevice>(std::move(clock), blockFrames);
}

} // namespace AudioGraph
