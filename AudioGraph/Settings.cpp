/*
 * Keeps the rate in one atomic, so threads can read and replace it without further locking.
 */
#include "AudioGraph/Settings.h"

#include "AudioGraph/AudioFormat.h"

#include <atomic>

namespace AudioGraph::Settings {

namespace {
std::atomic<double> g_sampleRate{kSampleRate};
}

double sampleRate()
{
    return g_sampleRate.load();
}

void setSampleRate(double rate)
{
    g_sampleRate.store(rate);
}

} // namespace AudioGraph::Settings
