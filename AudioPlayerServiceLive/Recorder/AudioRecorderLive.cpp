#include "AudioPlayerServiceLive/Recorder/AudioRecorderLive.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/LockFree.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <portaudio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using AudioGraph::kSampleRate;
constexpr int64_t kStartDelayFrames = 15435;   // the take begins 0.35 s after start

std::once_flag portAudioOnce;
bool portAudioReady = false;

bool ensurePortAudio()
{
    std::call_once(portAudioOnce, [] { portAudioReady = Pa_Initialize() == paNoError; });
    return portAudioReady;
}

class PortAudioInput final : public RecorderInput {
public:
    ~PortAudioInput() override { stop(); }

    void start(Sink sink) override
    {
        if (!ensurePortAudio())
            throw AudioGraph::AudioError("The audio system could not be initialised");
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice)
            throw AudioGraph::AudioError("There is no audio input device");
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        m_channels = info && info->maxInputChannels >= 2 ? 2 : 1;
        m_sink = std::move(sink);
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = m_channels;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        const PaError error = Pa_OpenStream(&m_stream, &params, nullptr, kSampleRate, 1024, paNoFlag, &callback, this);
        if (error != paNoError || Pa_StartStream(m_stream) != paNoError) {
            if (m_stream)
                Pa_CloseStream(m_stream);
            m_stream = nullptr;
            throw AudioGraph::AudioError(std::string("The audio input could not be opened: ") + Pa_GetErrorText(error));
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

private:
    static int callback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                        PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PortAudioInput *>(user);
        const auto *in = static_cast<const float *>(input);
        if (!in)
            return paContinue;
        if (self->m_channels == 2) {
            self->m_sink(in, int(frames));
        } else {
            // Mono: both channels, through a fixed scratch block (no allocation here).
            for (unsigned long done = 0; done < frames;) {
                const unsigned long n = std::min<unsigned long>(frames - done, 1024);
                for (unsigned long i = 0; i < n; ++i)
                    self->m_scratch[2 * i] = self->m_scratch[2 * i + 1] = in[done + i];
                self->m_sink(self->m_scratch.data(), int(n));
                done += n;
            }
        }
        return paContinue;
    }

    PaStream *m_stream = nullptr;
    int m_channels = 2;
    Sink m_sink;
    std::array<float, 2048> m_scratch{};
};

// One take: the input thread pushes frames into a lock-free ring, a writer thread writes them.
class Take {
public:
    Take(std::unique_ptr<RecorderInput> input, QString path, double duration)
        : m_input(std::move(input)), m_path(std::move(path)),
          m_framesWanted(std::max<int64_t>(0, int64_t(duration * kSampleRate)))
    {
        m_writer = AudioGraph::makeWavWriter(m_path.toStdString());   // throws AudioError
    }

    ~Take() { finish(); }

    void start()
    {
        m_running = true;
        m_thread = std::thread([this] { writeLoop(); });
        try {
            m_input->start([this](const float *frames, int count) { receive(frames, count); });
        } catch (const std::exception &error) {
            finish();
            throw AudioRecorderService::AudioRecorderError(AudioRecorderService::AudioRecorderError::Kind::startFailed,
                                                           error.what());
        }
    }

    // Stops the input and completes the file.
    void finish()
    {
        if (m_finished.exchange(true))
            return;
        m_input->stop();
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        try {
            m_writer->finish();
        } catch (...) {
            m_writeFailed = true;
        }
    }
    bool writeFailed() const { return m_writeFailed; }
    const QString &path() const { return m_path; }

private:
    void receive(const float *frames, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t at = m_received++;
            if (at < kStartDelayFrames || at >= kStartDelayFrames + m_framesWanted)
                continue;
            m_ring.push({frames[2 * i], frames[2 * i + 1]});
        }
    }

    void writeLoop()
    {
        std::array<float, 4096> left{}, right{};
        for (;;) {
            int n = 0;
            while (n < 4096) {
                auto frame = m_ring.pop();
                if (!frame)
                    break;
                left[size_t(n)] = (*frame)[0];
                right[size_t(n)] = (*frame)[1];
                ++n;
            }
            if (n > 0) {
                const float *channels[2] = {left.data(), right.data()};
                try {
                    m_writer->write(channels, 2, n);
                } catch (...) {
                    m_writeFailed = true;
                }
            } else if (!m_running) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    std::unique_ptr<RecorderInput> m_input;
    QString m_path;
    int64_t m_framesWanted;
    std::unique_ptr<AudioGraph::AudioFileWriter> m_writer;
    AudioGraph::SpscQueue<std::array<float, 2>> m_ring{size_t(kSampleRate) * 8};
    std::atomic<int64_t> m_received{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_writeFailed{false};
    std::thread m_thread;
};

// A name fit for a file: no folders, no parent references, no control characters.
QString safeFileName(const QString &name)
{
    QString cleaned = name;
    cleaned.replace(QRegularExpression(QStringLiteral("[/\\\\\\x00-\\x1f]")), QStringLiteral("_"));
    if (cleaned.isEmpty() || cleaned == QStringLiteral(".") || cleaned == QStringLiteral(".."))
        cleaned = QStringLiteral("take");
    return cleaned.left(200);
}

} // namespace

namespace AudioRecorderLive {

std::unique_ptr<RecorderInput> portAudioInput()
{
    return std::make_unique<PortAudioInput>();
}

bool hasInputDevice()
{
    return ensurePortAudio() && Pa_GetDefaultInputDevice() != paNoDevice;
}

QUrl vocalTakeURL(const FileClient &fileClient, const QUuid &id)
{
    const QString documents = fileClient.documentDirectory().toLocalFile();
    return QUrl::fromLocalFile(QDir(documents).filePath(
        QStringLiteral("vocals/%1.wav").arg(id.toString(QUuid::WithoutBraces).toUpper())));
}

AudioRecorderService make(std::function<std::unique_ptr<RecorderInput>()> input, FileClient fileClient)
{
    using Permission = AudioRecorderService::AudioRecorderPermission;
    using Error = AudioRecorderService::AudioRecorderError;
    AudioRecorderService service;
    service.recordPermission = [] { return hasInputDevice() ? Permission::granted : Permission::denied; };
    service.requestRecordPermission = []() -> QCoro::Task<bool> { co_return hasInputDevice(); };
    service.recording = [input, fileClient](QString name, double duration) -> AudioRecorderService::RecordingTask {
        // A private folder of its own for the take in progress.
        const QString base = QDir(fileClient.temporaryDirectory().toLocalFile()).filePath(QStringLiteral("vocal-XXXXXX"));
        QByteArray pattern = base.toLocal8Bit();
        if (!mkdtemp(pattern.data()))
            throw Error(Error::Kind::initializeFailed, "No temporary folder for the take");
        const QString path = QDir(QString::fromLocal8Bit(pattern)).filePath(safeFileName(name) + QStringLiteral(".wav"));
        std::shared_ptr<Take> take;
        try {
            take = std::make_shared<Take>(input(), path, duration);
        } catch (const std::exception &error) {
            throw Error(Error::Kind::initializeFailed, error.what());
        }
        AudioRecorderService::RecordingTask task;
        task.id = name;
        task.start = [take] { take->start(); };
        task.stop = [take, fileClient]() -> QUuid {
            take->finish();
            if (take->writeFailed())
                throw Error(Error::Kind::initializeFailed, "The take could not be written");
            const QUuid id = QUuid::createUuid();
            const QUrl destination = vocalTakeURL(fileClient, id);
            fileClient.createDirectory(QUrl::fromLocalFile(QFileInfo(destination.toLocalFile()).path()));
            fileClient.moveItem(QUrl::fromLocalFile(take->path()), destination, true);
            return id;
        };
        return task;
    };
    return service;
}

void install()
{
    AudioRecorderService::setLiveFactory([] {
        static const AudioRecorderService service = make(portAudioInput, Dependencies::current().get<FileClient>());
        return service;
    });
}

} // namespace AudioRecorderLive
