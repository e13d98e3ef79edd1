#pragma once

#include "AudioGraph/Device.h"
#include "Core/AudioPlayerService/AudioRecorderService.h"
#include "Core/Client/FileClient.h"

#include <QUrl>

#include <functional>
#include <memory>

// Where recorded frames come from: the device layer's input, or a test source.
using RecorderInput = AudioGraph::InputDevice;

namespace AudioRecorderLive {

// The default audio input of the device layer.
std::unique_ptr<RecorderInput> portAudioInput();
// Whether an input device exists; the desktop has no record permission of its own.
bool hasInputDevice();

// The live recorder over an input factory and the file client.
AudioRecorderService make(std::function<std::unique_ptr<RecorderInput>()> input, FileClient fileClient);
void install();

// Where a take is filed: <documents>/vocals/<UUID>.wav.
QUrl vocalTakeURL(const FileClient &fileClient, const QUuid &id);

} // namespace AudioRecorderLive
