#include "AudioGraph/CompletionDispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace AudioGraph {

struct CompletionDispatcher::Private {
    std::mutex mutex;
    std::map<int, std::shared_ptr<const Source>> sources;
    std::vector<std::shared_ptr<const Source>> snapshot; // dispatcher thread; kept to reuse its storage
    int nextId = 1;
    std::counting_semaphore<> signal{0}; // two wakes can both release between passes
    std::atomic<bool> pending{false};
    std::atomic<bool> quit{false};
    std::thread thread;
    // For flush(): wakes counted, drain passes begun and ended, and the wakes a finished pass covered.
    std::atomic<uint64_t> wakes{0};
    std::mutex passMutex;
    std::condition_variable passEnded;
    uint64_t passesBegun = 0;
    uint64_t passesEnded = 0;
    uint64_t wakesDrained = 0;

    void signalPass()
    {
        if (!pending.exchange(true))
            signal.release();
    }

    void run()
    {
        while (!quit.load()) {
            signal.try_acquire_for(std::chrono::milliseconds(20));
            pending.store(false); // before the pass is counted: a flush() waiting for the next one always wakes it
            uint64_t covered = 0;
            {
                std::lock_guard lock(passMutex);
                ++passesBegun;
                covered = wakes.load(); // everything marked before these wakes is popped below
            }
            {
                std::lock_guard lock(mutex);
                for (auto &entry : sources)
                    snapshot.push_back(entry.second);
            }
            for (auto &source : snapshot)
                (*source)();
            snapshot.clear(); // a source removed during the pass is freed here
            {
                std::lock_guard lock(passMutex);
                ++passesEnded;
                wakesDrained = covered;
            }
            passEnded.notify_all();
        }
    }
};

CompletionDispatcher &CompletionDispatcher::shared()
{
    static CompletionDispatcher instance;
    return instance;
}

CompletionDispatcher::CompletionDispatcher()
    : d(new Private)
{
    d->thread = std::thread([this] { d->run(); });
}

CompletionDispatcher::~CompletionDispatcher()
{
    d->quit.store(true);
    d->signal.release();
    d->thread.join();
    delete d;
}

int CompletionDispatcher::add(Source source)
{
    std::lock_guard lock(d->mutex);
    const int id = d->nextId++;
    d->sources.emplace(id, std::make_shared<const Source>(std::move(source)));
    return id;
}

void CompletionDispatcher::remove(int id)
{
    std::lock_guard lock(d->mutex);
    d->sources.erase(id);
}

void CompletionDispatcher::wake()
{
    d->wakes.fetch_add(1);
    d->signalPass();
}

void CompletionDispatcher::flush()
{
    if (std::this_thread::get_id() == d->thread.get_id())
        return;
    std::unique_lock lock(d->passMutex);
    if (d->wakes.load() == d->wakesDrained)
        return; // nothing marked since the last pass
    // A pass begun after this point pops everything pushed before it.
    const uint64_t target = d->passesBegun + 1;
    d->signalPass();
    d->passEnded.wait(lock, [&] { return d->passesEnded >= target; });
}

} // namespace AudioGraph
