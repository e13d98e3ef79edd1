/*
 * Tests the recorder from start to filed take with a synthetic microphone in place of a device. An
 * input factory and a FileClient pointing at temporary folders are passed to
 * AudioRecorderLive::make(); recording() then gives a task whose start() opens the input and whose
 * stop() returns the id under which the take is filed. The input computes its sine from the
 * absolute frame number, so a test can tell which input frame became the first one in the file.
 * Start failures, permission and the unimplemented service are checked as well.
 */
#include "PlaybackTestSupport.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFile.h"
#include "AudioPlayerServiceLive/Recorder/AudioRecorderLive.h"

#include <QtTest>

#include <thread>

using namespace PlaybackTest;

namespace {

// A microphone made of a sine: delivers `frames` frames in small blocks on its own thread.
class SineInput final : public RecorderInput {
public:
    explicit SineInput(int64_t frames, bool fail = false)
        : m_frames(frames)
        , m_fail(fail)
    {
    }
    // Joins the thread before the members go away; destroying a std::thread that is still joinable
    // would end the program.
    ~SineInput() override { stop(); }
    void start(Sink sink) override
    {
        // Throws before a thread exists, so a later stop() has nothing to join.
        if (m_fail)
            throw AudioGraph::AudioError("There is no audio input device");
        // The sink is copied into the thread, which goes on using it after start() has returned.
        m_thread = std::thread([this, sink] {
            std::vector<float> block(2 * 256);
            // Delivers whole blocks of 256 as fast as the sink takes them, without waiting for
            // real time. The total is rounded up: 41895 frames asked for become 164 blocks, or
            // 41984 frames.
            for (int64_t at = 0; at < m_frames && !m_stop; at += 256) {
                for (int i = 0; i < 256; ++i)
                    block[size_t(2 * i)] = block[size_t(2 * i + 1)] =
                        0.25f * float(std::sin(2 * M_PI * 440 * double(at + i) / 44100.0));
                sink(block.data(), 256);
            }
            // Also set when the loop is cut short by stop(), so it means that the thread has
            // finished delivering, not that every frame was sent.
            m_done = true;
        });
    }
    void stop() override
    {
        // The flag must be set before the join, or the join would wait for all remaining blocks.
        // Calling this twice is harmless, as a joined thread is no longer joinable. The flag is
        // never reset, so one object serves one start.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<bool> m_done{false};

private:
    int64_t m_frames;
    bool m_fail;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

using InputFactory = std::function<std::unique_ptr<RecorderInput>()>;

} // namespace

// Lets the factory be stored in a test data column and fetched again. The macro has to stand at
// global scope, outside the namespace above.
Q_DECLARE_METATYPE(InputFactory)

class TestVocalRecorder : public QObject {
    Q_OBJECT

private slots:
    void aTakeIsFiledUnderItsUuid()
    {
        QTemporaryDir documents, temporary;
        FileClient files = FileClient::live();
        files.documentDirectory = [&] { return QUrl::fromLocalFile(documents.path()); };
        files.temporaryDirectory = [&] { return QUrl::fromLocalFile(temporary.path()); };
        // Borrowed from the unique_ptr handed to the recorder, and read only while the take is
        // still running.
        SineInput *inputSeen = nullptr;
        auto recorder = AudioRecorderLive::make(
            [&] {
                // Start delay of 0.35 s, a take of 0.5 s and 0.1 s to spare, so the length of the
                // file is set by the requested duration and not by the input running out.
                auto input = std::make_unique<SineInput>(15435 + 22050 + 4410);
                inputSeen = input.get();
                return input;
            },
            files);

        // The id holds parent folder steps on purpose: the task must keep it unchanged, yet it
        // must not decide where files are written.
        auto task = recorder.recording("../../take1", 0.5);
        QCOMPARE(task.id, QString("../../take1"));
        task.start();
        // Waits until all input has been delivered, so that stop() cannot cut the take short.
        QTRY_VERIFY(inputSeen->m_done);
        const QUuid id = task.stop();
        QVERIFY(!id.isNull());

        const QString filed = AudioRecorderLive::vocalTakeURL(files, id).toLocalFile();
        QCOMPARE(QFileInfo(filed).dir().dirName(), QString("vocals"));
        QCOMPARE(QFileInfo(filed).fileName(), id.toString(QUuid::WithoutBraces).toUpper() + ".wav");
        AudioGraph::AudioFile take(filed.toStdString());
        QCOMPARE(take.channelCount(), 2);
        QCOMPARE(take.length(), 22050); // 0.5 s, after the 0.35 s start delay
        // The first frame written is frame 15435 of the input.
        const float expected = 0.25f * float(std::sin(2 * M_PI * 440 * 15435.0 / 44100.0));
        QVERIFY(std::abs(take.audio().channel(0)[0] - expected) < 1e-3f);
        // Nothing was written outside the private temporary folder.
        QVERIFY(!QFileInfo::exists(QDir(temporary.path()).filePath("../take1.wav")));
    }

    void aStartFailureIsReported_data()
    {
        QTest::addColumn<InputFactory>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("input throws") << InputFactory([]() -> std::unique_ptr<RecorderInput> {
            return std::make_unique<SineInput>(0, true);
        }) << QString("There is no audio input device");
        // The device layer names the call that failed and its own text.
        QTest::newRow("no such device") << InputFactory([] { return AudioGraph::InputDevice::portAudio(1 << 20); })
                                        << QString("Cannot open the audio input: Pa_OpenStream failed: Invalid device");
    }

    void aStartFailureIsReported()
    {
        QFETCH(InputFactory, input);
        QFETCH(QString, message);
        QTemporaryDir documents, temporary;
        FileClient files = FileClient::live();
        files.documentDirectory = [&] { return QUrl::fromLocalFile(documents.path()); };
        files.temporaryDirectory = [&] { return QUrl::fromLocalFile(temporary.path()); };
        auto recorder = AudioRecorderLive::make(input, files);
        // Outside the try block: creating the task must succeed, and the missing input may only
        // show up in start().
        auto task = recorder.recording("take", 1.0);
        try {
            task.start();
            QFAIL("start succeeded without an input");
        } catch (const AudioRecorderService::AudioRecorderError &error) {
            // Whatever the input throws must arrive as startFailed with its text unchanged,
            // whether it comes from the fake input or from PortAudio.
            QCOMPARE(error.kind(), AudioRecorderService::AudioRecorderError::Kind::startFailed);
            QCOMPARE(QString(error.what()), message);
        }
    }

    void permissionFollowsTheInputDevice()
    {
        const auto recorder = AudioRecorderLive::make(AudioRecorderLive::portAudioInput, FileClient::live());
        // The expectation is taken from the machine itself, so the test holds with or without a
        // microphone.
        const auto expected = AudioRecorderLive::hasInputDevice()
                                  ? AudioRecorderService::AudioRecorderPermission::granted
                                  : AudioRecorderService::AudioRecorderPermission::denied;
        QCOMPARE(recorder.recordPermission(), expected);
        // The request is a coroutine; waitFor runs an event loop until it has its result.
        QCOMPARE(QCoro::waitFor(recorder.requestRecordPermission()), AudioRecorderLive::hasInputDevice());
    }

    void unimplementedNamesItsOperation()
    {
        const auto recorder = AudioRecorderService::unimplemented();
        QVERIFY_THROWS_EXCEPTION(UnimplementedError, recorder.recording("x", 1));
        try {
            recorder.recordPermission();
        } catch (const UnimplementedError &error) {
            // The message has to name the exact operation, so that a call on an unconfigured
            // service can be traced.
            QCOMPARE(QString(error.what()), QString("Unimplemented: 'AudioRecorderService.recordPermission'"));
        }
    }
};

QTEST_GUILESS_MAIN(TestVocalRecorder)
#include "tst_VocalRecorder.moc"
