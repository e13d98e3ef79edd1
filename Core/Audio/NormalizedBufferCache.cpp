#include "Core/Audio/NormalizedBufferCache.h"

#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/RealTime.h"
#include "Core/Audio/AudioNormalizer.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
QThreadPool &backgroundPool(bool lowered)
{
    static QThreadPool *low = makePool(0), *normal = makePool(1);
    return *(lowered ? low : normal);
}

// What one pass holds at its peak: the decoded file and the stretch's input and output.
int64_t passBytes(const QString &filePath, double targetBPM, double beats)
{
    const int64_t output = int64_t(beats * 60.0 / std::max(targetBPM, 1.0) * AudioGraph::kSampleRate) * 2 * 4;
    // A compressed file decodes to about ten times its size in float samples; a 16-bit WAV to twice.
    const int64_t decoded = std::min<int64_t>(QFileInfo(filePath).size() * 12, int64_t(1) << 29);
    return decoded + 4 * output;
}

// Once per thread, and for good: an unprivileged thread cannot raise its priority again.
void lowerThisThreadsPriority()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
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

NormalizedBufferCache::NormalizedBufferCache(int64_t byteLimit, int64_t passBudget)
    : m_byteLimit(byteLimit)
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
        AudioGraph::AudioFile file(filePath.toStdString());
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

QCoro::Task<NormalizedBufferCache::Buffer> NormalizedBufferCache::normalizedAsync(const QString &filePath,
                                                                                  double sourceBPM, double targetBPM,
                                                                                  double beats, double semitones)
{
    // The path is copied into the job before the first suspension; the reference is not used after.
    // The player asks while it may be playing: its passes never hold up the render thread.
    ++m_queued;
    const bool lowered = !AudioGraph::RealTime::callbackIsRealTime();
    auto job = QtConcurrent::run(&backgroundPool(lowered),
                                 [this, lowered, path = QString(filePath), sourceBPM, targetBPM, beats, semitones] {
                                     const auto done = qScopeGuard([this] { --m_queued; });
                                     if (lowered)
                                         lowerThisThreadsPriority();
                                     return normalized(path, sourceBPM, targetBPM, beats, semitones);
                                 });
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

int64_t NormalizedBufferCache::releaseUnheld()
{
    int64_t released = 0;
    {
        std::lock_guard lock(m_mutex);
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
}

void NormalizedBufferCache::setPassHook(PassHook hook)
{
    std::lock_guard lock(m_mutex);
    m_passHook = hook ? std::make_shared<const PassHook>(std::move(hook)) : nullptr;
}
