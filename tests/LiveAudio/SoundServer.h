#pragma once

// A private PulseAudio server for tests and benches of the live output: its own runtime folder,
// configuration and cookie under a temporary directory, one virtual 48 kHz output ("out"), and a
// recorder of that output's monitor. This process is pointed at it through the environment, so
// PortAudio's ALSA host reaches it through ALSA's PulseAudio plugin. Nothing of the machine's own
// sound setup is read or touched, and the server is killed when the fixture goes.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace LiveAudio {

class SoundServer {
public:
    SoundServer()
    {
        m_runtime = m_root.filePath("runtime");
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_root.filePath("home"));
        QDir().mkpath(m_root.filePath("config"));
        QFile script(m_root.filePath("server.pa"));
        script.open(QIODevice::WriteOnly);
        script.write(
            "load-module module-null-sink sink_name=out rate=48000 sink_properties=device.description=TestOutput\n"
            "set-default-sink out\n"
            "load-module module-native-protocol-unix auth-anonymous=1\n"
            // The output suspends a second after the last stream stops playing.
            "load-module module-suspend-on-idle timeout=1\n");
        script.close();
        // No client may start a server of its own when this one is down (the "no server" cases).
        QFile client(m_root.filePath("client.conf"));
        client.open(QIODevice::WriteOnly);
        client.write("autospawn = no\n");
        client.close();
        // This process (PortAudio, ALSA's plugin) and the tools speak to this server only, through
        // the real output even where tests default to the null device.
        qunsetenv("MELVARON_AUDIO_DEVICE");
        qputenv("XDG_RUNTIME_DIR", m_runtime.toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (m_runtime + "/pulse").toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + m_runtime + "/pulse/native").toUtf8());
        qputenv("PULSE_COOKIE", m_root.filePath("cookie").toUtf8());
        qputenv("PULSE_CLIENTCONFIG", m_root.filePath("client.conf").toUtf8());
    }

    ~SoundServer()
    {
        stopRecording();
        kill();
    }

    // Starts the server and waits until it answers; the error text says why when it does not.
    QString start()
    {
        kill();
        QProcessEnvironment env = environment();
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // As root (CI machines) the server runs all the same in per-user mode; it only warns. As on a
        // desktop, it asks for real-time scheduling, so that a busy machine does not starve it.
        m_server.start(QStringLiteral("pulseaudio"),
                       {"-n", "-F", m_root.filePath("server.pa"), "--daemonize=no", "--system=false",
                        "--high-priority=yes", "--realtime=yes", "--exit-idle-time=-1", "--use-pid-file=false",
                        "--disable-shm=true", "--log-target=stderr", "--log-level=error"});
        if (!m_server.waitForStarted(5000))
            return QStringLiteral("pulseaudio did not start: %1").arg(m_server.errorString());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (m_server.state() != QProcess::Running)
                return QStringLiteral("pulseaudio exited (%1): %2")
                    .arg(m_server.exitCode())
                    .arg(QString::fromLocal8Bit(m_server.readAll()));
            if (tool({"info"}).first == 0)
                return {};
            QThread::msleep(50);
        }
        return QStringLiteral("pulseaudio did not answer within 10 s: %1")
            .arg(QString::fromLocal8Bit(m_server.readAll()));
    }

    // Gone at once, as a crashed server or an unplugged device would be.
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.kill();
        m_server.waitForFinished(5000);
        QFile::remove(m_runtime + "/pulse/native");
    }

    bool isRunning() const { return m_server.state() == QProcess::Running; }

    // The server stops answering for a while (a loaded machine's slow start, say) and goes on by itself.
    void freezeFor(int ms)
    {
        const auto pid = pid_t(m_server.processId());
        if (pid <= 0)
            return;
        ::kill(pid, SIGSTOP);
        std::thread([pid, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::kill(pid, SIGCONT);
        }).detach();
    }

    // The output's state as the server reports it: "RUNNING", "IDLE", "SUSPENDED".
    QString outputState()
    {
        const auto [code, text] = tool({"list", "sinks", "short"});
        for (const QString &line : text.split('\n'))
            if (const QStringList fields = line.split('\t'); fields.size() >= 5 && fields[1] == "out")
                return fields[4].trimmed();
        return {};
    }

    // Records the output's monitor as 44100 Hz stereo float from now on, appending to the samples.
    QString startRecording()
    {
        stopRecording();
        m_arrivals.clear();
        m_recorder.setProcessEnvironment(environment());
        QObject::connect(&m_recorder, &QProcess::readyReadStandardOutput, [this] { take(); });
        m_recorder.start(QStringLiteral("parec"), {"-d", "out.monitor", "--raw", "--format=float32le", "--rate=44100",
                                                   "--channels=2", "--latency-msec=20"});
        if (!m_recorder.waitForStarted(5000))
            return QStringLiteral("parec did not start: %1").arg(m_recorder.errorString());
        return {};
    }

    void stopRecording()
    {
        if (m_recorder.state() != QProcess::NotRunning) {
            take();
            m_recorder.kill();
            m_recorder.waitForFinished(5000);
        }
        QObject::disconnect(&m_recorder, nullptr, nullptr, nullptr);
    }

    // The left channel of everything recorded so far (both channels carry the same mix here).
    const std::vector<float> &recorded()
    {
        take();
        return m_left;
    }
    int64_t recordedFrames() { return int64_t(recorded().size()); }

    // How much later than its quickest the recorder's last delivery came (seconds): a busy machine
    // can hold the recorder up, and the end of the recording is then older than it looks.
    double recorderLag()
    {
        take();
        double quickest = 1e18, last = 0.0;
        for (const auto &[at, frames] : m_arrivals) {
            last = std::chrono::duration<double>(at.time_since_epoch()).count() - double(frames) / 44100.0;
            quickest = std::min(quickest, last);
        }
        return m_arrivals.empty() ? 0.0 : last - quickest;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", m_runtime);
        env.insert("PULSE_RUNTIME_PATH", m_runtime + "/pulse");
        env.insert("PULSE_STATE_PATH", m_root.filePath("state"));
        env.insert("PULSE_SERVER", "unix:" + m_runtime + "/pulse/native");
        env.insert("PULSE_COOKIE", m_root.filePath("cookie"));
        env.insert("PULSE_CLIENTCONFIG", m_root.filePath("client.conf"));
        return env;
    }

private:
    std::pair<int, QString> tool(const QStringList &args) const
    {
        QProcess pactl;
        pactl.setProcessEnvironment(environment());
        pactl.start(QStringLiteral("pactl"), args);
        if (!pactl.waitForFinished(5000)) {
            pactl.kill();
            pactl.waitForFinished();
            return {-1, {}};
        }
        return {pactl.exitStatus() == QProcess::NormalExit ? pactl.exitCode() : -1,
                QString::fromLocal8Bit(pactl.readAllStandardOutput())};
    }

    void take()
    {
        const QByteArray arrived = m_recorder.readAllStandardOutput();
        m_pending += arrived;
        const qsizetype frames = m_pending.size() / qsizetype(2 * sizeof(float));
        if (!arrived.isEmpty())
            m_arrivals.emplace_back(std::chrono::steady_clock::now(), int64_t(m_left.size()) + frames);
        const auto *data = reinterpret_cast<const float *>(m_pending.constData());
        for (qsizetype f = 0; f < frames; ++f)
            m_left.push_back(data[2 * f]);
        m_pending.remove(0, frames * qsizetype(2 * sizeof(float)));
    }

    QTemporaryDir m_root;
    QString m_runtime;
    QProcess m_server;
    QProcess m_recorder;
    QByteArray m_pending;
    std::vector<float> m_left;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> m_arrivals; // frames recorded by then
};

// Measurements of a recording (left channel, 44100 Hz).
inline int64_t firstSound(const std::vector<float> &x, int64_t from, float threshold = 0.01f)
{
    for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(x.size()); ++i)
        if (std::abs(x[size_t(i)]) > threshold)
            return i;
    return -1;
}

inline double rms(const std::vector<float> &x, int64_t from, int64_t to)
{
    double sum = 0.0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(x.size())); ++i, ++n)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The longest run of frames below -80 dBFS in [from, to).
inline int64_t longestSilence(const std::vector<float> &x, int64_t from, int64_t to)
{
    int64_t longest = 0, run = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(x.size())); ++i) {
        run = std::abs(x[size_t(i)]) < 1e-4f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace LiveAudio
