#include "AudioGraph/CompletionDispatcher.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace AudioGraph {

struct CompletionDispatcher::Private {
    std::mutex mutex;
    std::map<int, Source> sources;
    int nextId = 1;
    std::binary_semaphore signal{0};
    std::atomic<bool> pending{false};
    std::atomic<bool> quit{false};
    std::thread thread;

    void run()
    {
        while (!quit.load()) {
            signal.try_acquire_for(std::chrono::milliseconds(20));
            pending.store(false);
            std::vector<Source> snapshot;
            {
                std::lock_guard lock(mutex);
                snapshot.reserve(sources.size());
                for (auto &entry : sources)
                    snapshot.push_back(entry.second);
            }
            for (auto &source : snapshot)
                source();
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
    d->sources.emplace(id, std::move(source));
    return id;
}

void CompletionDispatcher::remove(int id)
{
    std::lock_guard lock(d->mutex);
    d->sources.erase(id);
}

void CompletionDispatcher::wake()
{
    if (!d->pending.exchange(true))
        d->signal.release();
}

} // namespace AudioGraph
