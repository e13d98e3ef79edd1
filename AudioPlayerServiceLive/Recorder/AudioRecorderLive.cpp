/*
 * Records one vocal take to a WAV file and stores it under a new UUID. make() builds a service
 * whose recording() opens a Take in a fresh temporary folder and returns a task with start and
 * stop closures. Between the two, the input callback pushes frames into the Take's ring while the
 * Take's own thread drains the ring to disk. Stopping completes the file first and then moves it
 * into the documents folder.
 */
#include "AudioPlayerServiceLive/Recorder/AudioRecorderLive.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/LockFree.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using AudioGraph::kSampleRate;
constexpr int64_t kStartDelayFrames = 15435; // the take begins 0.35 s after start

// One take: the input thread pushes frames into a lock-free ring, a writer thread writes them.
class Take {
public:
    // The writer is made here, so a file that cannot be opened fails the recording before any
    // input runs. A negative duration counts as zero frames.
    Take(std::unique_ptr<RecorderInput> input, QString path, double duration)
        : m_input(std::move(input))
        , m_path(std::move(path))
        , m_framesWanted(std::max<int64_t>(0, int64_t(duration * kSampleRate)))
    {
        m_writer = AudioGraph::makeWavWriter(m_path.toStdString()); // throws AudioError
    }

    ~Take() { finish(); }

    void start()
    {
        // Set before the thread starts: writeLoop() returns as soon as it finds the ring empty and
        // this flag false.
        m_running = true;
        m_thread = std::thread([this] { writeLoop(); });
        try {
            m_input->start([this](const float *frames, int count) { receive(frames, count); });
        } catch (const std::exception &error) {
            // The writer thread already runs here, so it has to be joined before the error leaves.
            finish();
            throw AudioRecorderService::AudioRecorderError(AudioRecorderService::AudioRecorderError::Kind::startFailed,
                                                           error.what());
        }
    }

    // Stops the input and completes the file.
    void finish()
    {
        // The stop closure, a failed start and the destructor can each get here; the first call
        // does the work and later ones return at once.
        if (m_finished.exchange(true))
            return;
        // The input is stopped before the flag drops, so the writer does not leave while frames
        // may still come. The join then ensures that two threads never use m_writer at once.
        m_input->stop();
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        try {
            m_writer->finish();
        } catch (...) {
            // The destructor comes through here too, and an exception leaving it would end the
            // program, so the failure is kept as a flag.
            m_writeFailed = true;
        }
    }
    bool writeFailed() const { return m_writeFailed; }
    const QString &path() const { return m_path; }

private:
    // Takes interleaved left and right samples. Every frame is counted, but only a window is kept:
    // at 44100 frames a second, a 2 s take keeps frames 15435 to 103634.
    void receive(const float *frames, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t at = m_received++;
            if (at < kStartDelayFrames || at >= kStartDelayFrames + m_framesWanted)
                continue;
            m_ring.push({frames[2 * i], frames[2 * i + 1]});
        }
    }

    // Splits up to 4096 frames a turn into the separate channels the writer takes. It returns only
    // after a turn that found nothing, so a backlog is written first.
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
                    // The loop goes on emptying the ring after a failed write; the stop closure
                    // reports the failure.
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
    // Room for eight seconds of stereo frames, so the disk can lag behind the input.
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
    // For example, "a/b" becomes "a_b" and ".." becomes "take".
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
    return AudioGraph::InputDevice::portAudio();
}

bool hasInputDevice()
{
    return AudioGraph::InputDevice::hasPortAudioInput();
}

// The UUID is in upper case without braces; on a case-sensitive disk, a lookup by name must spell
// it the same way.
QUrl vocalTakeURL(const FileClient &fileClient, const QUuid &id)
{
    const QString documents = fileClient.documentDirectory().toLocalFile();
    return QUrl::fromLocalFile(
        QDir(documents).filePath(QStringLiteral("vocals/%1.wav").arg(id.toString(QUuid::WithoutBraces).toUpper())));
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
        const QString base =
            QDir(fileClient.temporaryDirectory().toLocalFile()).filePath(QStringLiteral("vocal-XXXXXX"));
        // mkdtemp replaces the X's inside this buffer, so the folder's real name is read back from
        // it below.
        QByteArray pattern = base.toLocal8Bit();
        if (!mkdtemp(pattern.data()))
            throw Error(Error::Kind::initializeFailed, "No temporary folder for the take");
        const QString path =
            QDir(QString::fromLocal8Bit(pattern)).filePath(safeFileName(name) + QStringLiteral(".wav"));
        // Shared by the start and stop closures, so the take lives as long as either of them.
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
            // Completing the file can itself set the failure flag, so this comes before the test.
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
        // Built on the factory's first call; the file client found then is kept for later calls.
        static const AudioRecorderService service = make(portAudioInput, Dependencies::current().get<FileClient>());
        return service;
    });
}

} // namespace AudioRecorderLive
