#pragma once

#include "Core/AudioPlayerService/AudioRecorderService.h"
#include "Core/Client/FileClient.h"

#include <QUrl>

#include <functional>
#include <memory>

// Where recorded frames come from: the default PortAudio input, or a test source.
class RecorderInput {
public:
    using Sink = std::function<void(const float *interleavedStereo, int frames)>;   // called on the input thread
    virtual ~RecorderInput() = default;
    virtual void start(Sink sink) = 0;   // throws AudioGraph::AudioError
    virtual void stop() = 0;
};

namespace AudioRecorderLive {

// The PortAudio default input at 44100 Hz, stereo (a mono device is copied to both channels).
std::unique_ptr<RecorderInput> portAudioInput();
// Whether an input device exists; the desktop has no record permission of its own.
bool hasInputDevice();

// The live recorder over an input factory and the file client.
AudioRecorderService make(std::function<std::unique_ptr<RecorderInput>()> input, FileClient fileClient);
void install();

// Where a take is filed: <documents>/vocals/<UUID>.wav.
QUrl vocalTakeURL(const FileClient &fileClient, const QUuid &id);

} // namespace AudioRecorderLive
