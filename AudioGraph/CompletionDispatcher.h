#pragma once

#include <functional>

namespace AudioGraph {

// The thread on which player completions run. The render thread only marks work as ready
// (an atomic flag and a semaphore release); sources are drained and their callbacks run here.
class CompletionDispatcher {
public:
    using Source = std::function<void()>; // drains one player's finished items; owns what it touches

    static CompletionDispatcher &shared();

    int add(Source source); // control thread; returns a registration id
    void remove(int id);    // a drain already under way may still finish
    void wake();            // render thread safe
    // Returns once every completion and event marked ready before the call has run its callback.
    // For callers that pull a graph themselves (offline): what the last pull finished is then
    // delivered before the next one. Not from a callback; there it returns at once.
    void flush();

private:
    CompletionDispatcher();
    ~CompletionDispatcher();
    struct Private;
    Private *d;
};

} // namespace AudioGraph
