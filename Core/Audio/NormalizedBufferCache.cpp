#include "Core/Audio/NormalizedBufferCache.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/RealTime.h"
#include "Core/Audio/AudioNormalizer.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace {

// Gives the heap's free pages back to the system. Under AddressSanitizer the checker's allocator
// holds the heap, so glibc's trim frees nothing; it also faulted there once inside glibc, holding
// the arena's lock, and the crash handler's fork then waited on that lock for ever.
void trimHeap()
{
#ifndef __SANITIZE_ADDRESS__
    malloc_trim(0);
#endif
}

int64_t bytesOf(const AudioGraph::PCMBuffer &buffer)
{
    return buffer.frameCapacity() * buffer.channelCount() * int64_t(sizeof(float));
}

QThreadPool *makePool(int keepFree)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(std::max(2, int(std::thread::hardware_concurrency()) - keepFree));
    return pool;
}

// Passes run while the player may be playing. Its callback at real-time priority preempts them
// whatever they do, so they run as any thread does and finish soonest (a core is left to the
// window); a callback at normal priority shares the cores with them, so they run on threads of
// lower priority.
QThreadPool &backgroundPool(bool lowered, bool yielding)
{
    // Passes that yield to those heard now run on threads of their own, a step lower still.
    static QThreadPool *low = makePool(0), *normal = makePool(1), *lowYielding = makePool(0),
                       *normalYielding = makePool(1);
    return *(yielding ? (lowered ? lowYielding : normalYielding) : (lowered ? low : normal));
}

// The niceness of the pools' threads: lowered where the callback runs at normal priority, and a
// step lower for passes that yield to those heard now.
constexpr int kLoweredNice = 10, kYieldingStep = 5;

// What one pass holds at its peak: the decoded file and the stretch's input and output.
int64_t passBytes(const QString &filePath, double targetBPM, double beats)
{
    const int64_t output = int64_t(beats * 60.0 / std::max(targetBPM, 1.0) * AudioGraph::kSampleRate) * 2 * 4;
    // A compressed file decodes to about ten times its size in float samples; a 16-bit WAV to twice.
    const int64_t decoded = std::min<int64_t>(QFileInfo(filePath).size() * 12, int64_t(1) << 29);
    return decoded + 4 * output;
}

// Loops heard now, shifted in real time until theirs are ready, run above the machine's other work
// where the system allows it: the callback (real-time) and its helpers still preempt them, and the
// pool leaves a core to the window. Elsewhere they run at the priority they had.
constexpr int kHeardNowNice = -5; // against the pool's own

class RaisedForPass {
public:
    RaisedForPass()
        : m_tid(pid_t(syscall(SYS_gettid)))
        , m_before(getpriority(PRIO_PROCESS, id_t(m_tid)))
        , m_raised(setpriority(PRIO_PROCESS, id_t(m_tid), m_before + kHeardNowNice) == 0)
    {
    }
    ~RaisedForPass()
    {
        if (m_raised)
            setpriority(PRIO_PROCESS, id_t(m_tid), m_before);
    }
    RaisedForPass(const RaisedForPass &) = delete;
    RaisedForPass &operator=(const RaisedForPass &) = delete;

private:
    const pid_t m_tid;
    const int m_before;
    const bool m_raised;
};

// Once per thread, and for good: an unprivileged thread cannot raise its priority again. A thread
// stays in its pool, whose threads all run at one niceness.
void lowerThisThreadsPriority(int nice)
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice);
    }
}

template <typename Budget> struct PassSlot {
    PassSlot(Budget &budget, int64_t bytes)
        : m_budget(budget)
        , m_bytes(bytes)
    {
        std::unique_lock lock(m_budget.mutex);
        // One pass always runs, however large.
        m_budget.freed.wait(lock, [&] { return m_budget.inUse == 0 || m_budget.inUse + m_bytes <= m_budget.limit; });
        m_budget.inUse += m_bytes;
    }
    ~PassSlot()
    {
        {
            std::lock_guard lock(m_budget.mutex);
            m_budget.inUse -= m_bytes;
        }
        m_budget.freed.notify_all();
    }
    Budget &m_budget;
    const int64_t m_bytes;
};

} // namespace

int64_t NormalizedBufferCache::defaultPassBudget()
{
    const int64_t memory = int64_t(sysconf(_SC_PHYS_PAGES)) * int64_t(sysconf(_SC_PAGESIZE));
    return std::clamp<int64_t>(memory / 8, int64_t(256) << 20, int64_t(2) << 30);
}

NormalizedBufferCache::NormalizedBufferCache(int64_t byteLimit, int64_t passBudget, int64_t decodedByteLimit)
    : m_byteLimit(byteLimit)
    , m_decodedByteLimit(decodedByteLimit)
    , m_passes{passBudget}
{
    // Every pool thread that runs a pass or an export's chain would get a malloc arena of its own,
    // and an arena keeps the pages it once held: after one cold export of a 200 s song that was
    // some 170 MB beyond what was in use. A few arenas, shared, keep the peak bounded.
    static const bool fewArenas = [] { return mallopt(M_ARENA_MAX, 4) == 1; }();
    (void)fewArenas;
}

NormalizedBufferCache &NormalizedBufferCache::shared()
{
    // Never destroyed: players and pool threads may still hold or fill it while the process exits.
    static auto *cache = new NormalizedBufferCache;
    return *cache;
}

NormalizedBufferCache::Buffer NormalizedBufferCache::normalized(const QString &filePath, double sourceBPM,
                                                                double targetBPM, double beats, double semitones)
{
    const Key key{filePath, sourceBPM, targetBPM, beats, semitones};
    std::shared_ptr<Entry> entry;
    std::shared_ptr<const PassHook> hook;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            entry = it->second;
            m_ready.wait(lock, [&] { return entry->ready; });
            if (entry->error)
                std::rethrow_exception(entry->error);
            if (entry->inLru)
                m_lru.splice(m_lru.begin(), m_lru, entry->lru);
            return entry->buffer;
        }
        entry = std::make_shared<Entry>();
        m_entries.emplace(key, entry);
        ++m_normalizations;
        hook = m_passHook;
    }
    if (hook)
        (*hook)(filePath, semitones);

    Buffer result;
    std::exception_ptr error;
    try {
        // Each pass holds its decoded file and the stretcher's buffers: the budget keeps the peak bounded.
        PassSlot slot(m_passes, passBytes(filePath, targetBPM, beats));
        AudioGraph::AudioFile file(filePath.toStdString(), decoded(filePath));
        result = AudioNormalizer::normalize(file, sourceBPM, targetBPM, beats, AudioGraph::kSampleRate, semitones);
    } catch (...) {
        error = std::current_exception();
    }
    // A pass frees tens of MB on a pool thread; without this that thread's heap keeps them
    // resident, and a few passes on many threads hold several hundred MB.
    trimHeap();

    {
        std::lock_guard lock(m_mutex);
        entry->ready = true;
        entry->buffer = result;
        entry->error = error;
        if (error) {
            m_entries.erase(key);
        } else {
            m_lru.push_front(key);
            entry->lru = m_lru.begin();
            entry->inLru = true;
            m_bytes += bytesOf(*result);
            evictLocked();
        }
    }
    m_ready.notify_all();
    if (error)
        std::rethrow_exception(error);
    return result;
}

std::shared_ptr<const AudioGraph::PCMBuffer> NormalizedBufferCache::decoded(const QString &filePath)
{
    const QFileInfo info(filePath);
    const DecodedKey key{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_decoded.begin(); it != m_decoded.end(); ++it)
            if (it->first == key) {
                m_decoded.splice(m_decoded.begin(), m_decoded, it);
                return it->second;
            }
    }
    std::shared_ptr<const AudioGraph::PCMBuffer> audio = AudioGraph::decodeAudioFile(filePath.toStdString());
    const int64_t bytes = bytesOf(*audio);
    std::lock_guard lock(m_mutex);
    ++m_decodes;
    // A file changed on disk is decoded afresh: its old audio goes.
    for (auto it = m_decoded.begin(); it != m_decoded.end();) {
        if (std::get<0>(it->first) == std::get<0>(key)) {
            m_decodedBytes -= bytesOf(*it->second);
            it = m_decoded.erase(it);
        } else {
            ++it;
        }
    }
    if (bytes > m_decodedByteLimit)
        return audio;
    m_decoded.emplace_front(key, audio);
    m_decodedBytes += bytes;
    while (m_decodedBytes > m_decodedByteLimit) {
        m_decodedBytes -= bytesOf(*m_decoded.back().second);
        m_decoded.pop_back();
    }
    return audio;
}

QCoro::Task<NormalizedBufferCache::Buffer> NormalizedBufferCache::normalizedAsync(const QString &filePath,
                                                                                  double sourceBPM, double targetBPM,
                                                                                  double beats, double semitones,
                                                                                  Urgency urgency)
{
    // The path is copied into the job before the first suspension; the reference is not used after.
    // The player asks while it may be playing: its passes never hold up the render thread.
    ++m_queued;
    const bool lowered = !AudioGraph::RealTime::callbackIsRealTime();
    // Loops heard now start before the others waiting for a thread.
    const bool heardNow = urgency == Urgency::heardNow, yielding = urgency == Urgency::afterHeardNow;
    const int nice = (lowered ? kLoweredNice : 0) + (yielding ? kYieldingStep : 0);
    auto job = QtConcurrent::task(
                   [this, lowered, heardNow, nice, path = QString(filePath), sourceBPM, targetBPM, beats, semitones] {
                       const auto done = qScopeGuard([this] { --m_queued; });
                       if (nice > 0)
                           lowerThisThreadsPriority(nice);
                       // A beat map measured beside the stretch runs on a thread of the same priority.
                       std::optional<RaisedForPass> raised;
                       if (heardNow && !lowered)
                           raised.emplace();
                       return normalized(path, sourceBPM, targetBPM, beats, semitones);
                   })
                   .onThreadPool(backgroundPool(lowered, yielding))
                   .withPriority(heardNow ? 1 : 0)
                   .spawn();
    co_return co_await job;
}

void NormalizedBufferCache::evictLocked()
{
    // Buffers still held by players stay alive through their shared pointers; the cache only
    // forgets them.
    while (m_bytes > m_byteLimit && m_lru.size() > 1) {
        const Key key = m_lru.back();
        m_lru.pop_back();
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            m_bytes -= bytesOf(*it->second->buffer);
            m_entries.erase(it);
        }
    }
}

int64_t NormalizedBufferCache::normalizationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_normalizations;
}

bool NormalizedBufferCache::isBusy() const
{
    if (m_queued.load() > 0)
        return true;
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const auto &entry) { return !entry.second->ready; });
}

int64_t NormalizedBufferCache::byteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

int64_t NormalizedBufferCache::decodedByteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_decodedBytes;
}

int64_t NormalizedBufferCache::decodeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

int64_t NormalizedBufferCache::releaseUnheld()
{
    int64_t released = 0;
    {
        std::lock_guard lock(m_mutex);
        m_decoded.clear();
        m_decodedBytes = 0;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            Entry &entry = *it->second;
            // Copies are made under the lock or from a holder's own copy: a count of one stays one.
            if (!entry.ready || !entry.buffer || entry.buffer.use_count() > 1) {
                ++it;
                continue;
            }
            if (entry.inLru)
                m_lru.erase(entry.lru);
            released += bytesOf(*entry.buffer);
            it = m_entries.erase(it);
        }
        m_bytes -= released;
    }
    if (released > 0)
        trimHeap(); // the buffers' pages go back to the system, not only to the heap
    return released;
}

void NormalizedBufferCache::clear()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second->ready)
            it = m_entries.erase(it);
        else
            ++it;
    }
    m_lru.clear();
    for (auto &[key, entry] : m_entries)
        entry->inLru = false;
    m_bytes = 0;
    m_decoded.clear();
    m_decodedBytes = 0;
}

void NormalizedBufferCache::setPassHook(PassHook hook)
{
    std::lock_guard lock(m_mutex);
    m_passHook = hook ? std::make_shared<const PassHook>(std::move(hook)) : nullptr;
}
