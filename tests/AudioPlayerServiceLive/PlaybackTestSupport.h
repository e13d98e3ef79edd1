#pragma once

#include "../AudioGraph/AudioTestSupport.h"

#include "AudioGraph/HostClock.h"
#include "AudioPlayerServiceLive/PlaybackAudioSource.h"
#include "Core/API/Entity/V3Project.h"

#include <QCoroTask>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace PlaybackTest {

using namespace AudioGraph;

// Host time that moves only when the test says so: offline, the render position.
class RenderClock final : public HostClock {
public:
    int64_t nowNs() const override { return m_now.load(); }
    void sleepUntilNs(int64_t deadline) override { m_now.store(std::max(m_now.load(), deadline)); }
    void setFrames(int64_t frames) { m_now.store(std::llround(double(frames) * kNanosecondsPerFrame)); }

private:
    std::atomic<int64_t> m_now{0};
};

// One offline pull of `frames` appended to `capture`; the render clock then reads the engine's position.
inline void pullInto(Engine &engine, int frames, PCMBuffer &chunk, PCMBuffer &capture, RenderClock &clock)
{
    if (engine.renderOffline(frames, chunk) != RenderStatus::Success)
        throw std::runtime_error("offline render failed");
    const int64_t at = capture.frameLength();
    for (int c = 0; c < 2; ++c)
        std::copy(chunk.channel(c), chunk.channel(c) + frames, capture.channel(c) + at);
    capture.setFrameLength(at + frames);
    clock.setFrames(engine.sampleTime());
}

using AudioTest::referenceDeviceRendered;
using AudioTest::writeWav;

// The rows of a data table of how a player comes to rest (column "rest"): as it was made or
// loaded, paused after playing, or stopped after playing.
inline void addRestRows()
{
    QTest::addColumn<QString>("rest");
    QTest::newRow("as made") << QString();
    QTest::newRow("paused") << QStringLiteral("pause");
    QTest::newRow("stopped") << QStringLiteral("stop");
}

// Sample files named by path, written into a directory; the source answers with what exists.
struct LocalFiles {
    QTemporaryDir dir;
    QHash<QString, QString> written; // project path -> local file
    int compositionFetches = 0;
    int sampleFetches = 0;
    bool failComposition = false;

    void add(const QString &projectPath, const PCMBuffer &audio)
    {
        written.insert(projectPath, writeWav(dir.filePath(projectPath), audio));
    }

    PlaybackAudioSource source()
    {
        return {
            [this](V3Project) -> QCoro::Task<QHash<QString, QUrl>> {
                ++compositionFetches;
                if (failComposition)
                    throw std::runtime_error("fetch failed");
                co_return QHash<QString, QUrl>{};
            },
            [this](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
                ++sampleFetches;
                QHash<QString, QUrl> found;
                for (const auto &path : paths)
                    if (written.contains(path))
                        found.insert(path, QUrl::fromLocalFile(written.value(path)));
                co_return found;
            },
        };
    }
};

inline V3CompositionEntry entry(V3CompositionEntry::Strength strength, qint64 sample = 0)
{
    V3CompositionEntry e;
    e.strength = strength;
    e.sampleIndex = sample;
    return e;
}

inline V3Sample sample(const QString &id, QStringList paths, qint64 bpm, std::optional<QString> outro = std::nullopt)
{
    V3Sample s;
    s.id = id;
    s.paths = std::move(paths);
    s.originalBpm = bpm;
    s.outroPath = std::move(outro);
    return s;
}

inline V3Track track(const QString &id, V3Stem stem, QList<V3Sample> samples, double volume = 0.8)
{
    V3Track t;
    t.id = id;
    t.stem = stem;
    t.samples = std::move(samples);
    t.volume = volume;
    return t;
}

// Best normalised correlation of `captured` [from, from + n) against `reference` starting at
// `refFrom`, over lags of up to maxLag frames.
inline double correlation(const PCMBuffer &captured, int64_t from, const PCMBuffer &reference, int64_t refFrom,
                          int64_t n, int maxLag = 256)
{
    double best = 0.0;
    for (int lag = -maxLag; lag <= maxLag; lag += 1) {
        double xy = 0, xx = 0, yy = 0;
        for (int64_t i = 0; i < n; i += 4) {
            const int64_t r = refFrom + i + lag;
            if (r < 0 || r >= reference.frameLength() || from + i >= captured.frameLength())
                continue;
            const double x = captured.channel(0)[from + i], y = reference.channel(0)[r];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

} // namespace PlaybackTest
