#include "AudioGraph/Device.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/Engine.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace AudioGraph {

namespace {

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
    PortAudioDevice(PaDeviceIndex device, std::string name)
        : m_device(device)
        , m_name(std::move(name))
    {
    }
    ~PortAudioDevice() override
    {
        stop();
        Pa_Terminate();
    }

    void start(Engine &engine) override
    {
        stop();
        m_engine = &engine;
        PaStreamParameters output{};
        output.device = m_device;
        output.channelCount = kChannels;
        output.sampleFormat = paFloat32 | paNonInterleaved;
        output.suggestedLatency = Pa_GetDeviceInfo(m_device)->defaultLowOutputLatency;
        PaError rc = Pa_OpenStream(&m_stream, nullptr, &output, kSampleRate, paFramesPerBufferUnspecified, paNoFlag,
                                   &PortAudioDevice::callback, this);
        if (rc != paNoError) {
            m_stream = nullptr;
            throw AudioError(std::string("Cannot open the audio output: ") + Pa_GetErrorText(rc));
        }
        rc = Pa_StartStream(m_stream);
        if (rc != paNoError) {
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
            throw AudioError(std::string("Cannot start the audio output: ") + Pa_GetErrorText(rc));
        }
    }

    void stop() override
    {
        if (!m_stream)
            return;
        Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }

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

    PaDeviceIndex m_device;
    std::string m_name;
    PaStream *m_stream = nullptr;
    Engine *m_engine = nullptr;
};

} // namespace

std::unique_ptr<Device> Device::portAudio(std::string *whyNot)
{
    const PaError rc = Pa_Initialize();
    if (rc != paNoError) {
        if (whyNot)
            *whyNot = Pa_GetErrorText(rc);
        return nullptr;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        if (whyNot)
            *whyNot = "no audio output device";
        return nullptr;
    }
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    return std::make_unique<PortAudioDevice>(device, info && info->name ? info->name : "Audio output");
}

std::unique_ptr<Device> Device::null(std::shared_ptr<HostClock> clock, int blockFrames)
{
    return std::make_unique<NullDevice>(std::move(clock), blockFrames);
}

} // namespace AudioGraph
