#pragma once

#include "AudioGraph/PlayerNode.h"

#include <string>

namespace AudioGraph {

// A player of one whole buffer (a decoded file), from its start.
class FilePlayer : public PlayerNode {
public:
    FilePlayer() = default;

    void load(PCMBufferPtr buffer) { m_buffer = std::move(buffer); }
    void load(const std::string &path); // decodes the file; throws AudioError
    const PCMBufferPtr &buffer() const { return m_buffer; }

    // Queues the loaded buffer and plays it; false when nothing is loaded.
    bool playFile(std::optional<AudioTime> at = std::nullopt, Completion completion = {});

private:
    PCMBufferPtr m_buffer;
};

} // namespace AudioGraph
