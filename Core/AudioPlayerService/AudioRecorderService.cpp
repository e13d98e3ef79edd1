/*
 * Stores one process-wide factory for recorders and builds the unimplemented variant. Each live()
 * call runs the factory again, so sharing between recorders is up to the factory.
 */
#include "Core/AudioPlayerService/AudioRecorderService.h"

#include "Core/Dependencies/Unimplemented.h"

#include <mutex>

namespace {
std::mutex factoryMutex;
std::function<AudioRecorderService()> &liveFactory()
{
    static std::function<AudioRecorderService()> factory;
    return factory;
}
} // namespace

AudioRecorderService AudioRecorderService::unimplemented()
{
    // Filled by position: the order must match the field declarations.
    return {
        ::unimplemented<decltype(recordPermission)>("AudioRecorderService.recordPermission"),
        ::unimplemented<decltype(requestRecordPermission)>("AudioRecorderService.requestRecordPermission"),
        ::unimplemented<decltype(recording)>("AudioRecorderService.recording"),
    };
}

void AudioRecorderService::setLiveFactory(std::function<AudioRecorderService()> factory)
{
    std::lock_guard lock(factoryMutex);
    liveFactory() = std::move(factory);
}

AudioRecorderService AudioRecorderService::live()
{
    // The lock covers the factory call as well, so the factory must not call live() or
    // setLiveFactory() itself.
    std::lock_guard lock(factoryMutex);
    if (!liveFactory())
        throw std::logic_error("The live recorder is not installed: call AudioRecorderLive::install()");
    return liveFactory()();
}
