#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace AudioGraph {

// Planar 32-bit float audio at 44100 Hz, one or two channels. Capacity is fixed at creation.
class PCMBuffer {
public:
    PCMBuffer(int channels, int64_t frameCapacity);

    int channelCount() const { return static_cast<int>(m_channels.size()); }
    int64_t frameCapacity() const { return m_capacity; }
    int64_t frameLength() const { return m_length; }
    void setFrameLength(int64_t frames); // clamped to the capacity

    float *channel(int index) { return m_channels[static_cast<size_t>(index)].data(); }
    const float *channel(int index) const { return m_channels[static_cast<size_t>(index)].data(); }

    // A new buffer holding frames [from, end) of this one; none when from is at or past the end.
    std::shared_ptr<PCMBuffer> slice(int64_t from) const;

private:
    std::vector<std::vector<float>> m_channels;
    int64_t m_capacity = 0;
    int64_t m_length = 0;
};

using PCMBufferPtr = std::shared_ptr<const PCMBuffer>;

} // namespace AudioGraph
