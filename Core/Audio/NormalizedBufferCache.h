#pragma once

#include "AudioGraph/PCMBuffer.h"

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

// One-block loops are costly to stretch and the same file is asked for by the editor's player,
// the preview sequencer and the exporter: each distinct (file, source tempo, target tempo, beats,
// key shift in semitones) is normalised once per process and shared. Thread-safe; concurrent requests for one key wait
// for a single normalisation. A failed normalisation is not kept, so a later request retries.
class NormalizedBufferCache {
public:
    using Buffer = std::shared_ptr<const AudioGraph::PCMBuffer>;

    explicit NormalizedBufferCache(int64_t byteLimit = int64_t(1) << 30, int64_t passBudget = defaultPassBudget(),
                                   int64_t decodedByteLimit = int64_t(256) << 20);

    // What passes running at once may hold between them: an eighth of the memory, 256 MB ... 2 GB.
    static int64_t defaultPassBudget();

    static NormalizedBufferCache &shared();

    // Blocks the calling thread while normalising; throws AudioNormalizerError or AudioGraph::AudioError.
    Buffer normalized(const QString &filePath, double sourceBPM, double targetBPM, double beats = 16.0,
                      double semitones = 0.0);
    // Loops a listener waits for (those playing now, shifted in real time until theirs are ready)
    // start ahead of the others waiting for the pool and, where the audio callback runs at
    // real-time priority and the system lets this process, run above normal priority. Loops
    // wanted next (the coming block's) yield to those: they run a step below the background's
    // priority.
    enum class Urgency { background, heardNow, afterHeardNow };
    // The same on the thread pool; the awaiting thread stays free.
    QCoro::Task<Buffer> normalizedAsync(const QString &filePath, double sourceBPM, double targetBPM,
                                        double beats = 16.0, double semitones = 0.0,
                                        Urgency urgency = Urgency::background);

    // How many normalisations were run (cache misses), for tests and benchmarks.
    int64_t normalizationCount() const;
    // Whether a normalisation is under way or waits on the pool.
    bool isBusy() const;
    int64_t byteCount() const;
    // The files kept decoded: every key change renders each loop again from the same file.
    int64_t decodedByteCount() const;
    // How many files were decoded (the kept ones not counted again), for tests and benchmarks.
    int64_t decodeCount() const;
    void clear();
    // Forgets the finished loops no one else holds (a player gone, say) and the decoded files;
    // gives the loops' bytes freed.
    int64_t releaseUnheld();
    // For tests: runs on a pass's thread before it normalises (given the file and the key shift)
    // and may hold it there, so that one loop is ready later than the others. None by default.
    using PassHook = std::function<void(const QString &filePath, double semitones)>;
    void setPassHook(PassHook hook);

private:
    using Key = std::tuple<QString, double, double, double, double>;
    struct Entry {
        bool ready = false;
        Buffer buffer;
        std::exception_ptr error;
        std::list<Key>::iterator lru;
        bool inLru = false;
    };

    void evictLocked();
    // The file's audio, decoded once while it stays unchanged on disk and within the limit.
    std::shared_ptr<const AudioGraph::PCMBuffer> decoded(const QString &filePath);

    const int64_t m_byteLimit;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<Key, std::shared_ptr<Entry>> m_entries;
    std::list<Key> m_lru; // most recently used first; only finished entries
    int64_t m_bytes = 0;
    int64_t m_normalizations = 0;
    std::atomic<int> m_queued{0}; // jobs handed to the pool and not yet done
    std::shared_ptr<const PassHook> m_passHook;
    // Decoded files by path, size and modification time; most recently used first.
    using DecodedKey = std::tuple<QString, qint64, qint64>;
    const int64_t m_decodedByteLimit;
    std::list<std::pair<DecodedKey, std::shared_ptr<const AudioGraph::PCMBuffer>>> m_decoded;
    int64_t m_decodedBytes = 0;
    int64_t m_decodes = 0;
    // Passes run on every core, as many at once as their decoded files and stretches fit the budget.
    struct PassBudget {
        const int64_t limit;
        int64_t inUse = 0;
        std::mutex mutex;
        std::condition_variable freed;
    };
    PassBudget m_passes;
};
