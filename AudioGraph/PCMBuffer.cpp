/*
 * Gives each channel its own zeroed sample array and keeps the length in use apart from the fixed
 * capacity.
 */
#include "AudioGraph/PCMBuffer.h"

#include <algorithm>
#include <stdexcept>

namespace AudioGraph {

PCMBuffer::PCMBuffer(int channels, int64_t frameCapacity)
    : m_capacity(std::max<int64_t>(frameCapacity, 0))
{
    if (channels < 1 || channels > 2)
        throw std::invalid_argument("PCMBuffer holds one or two channels");
    // The length stays 0 until setFrameLength, though the samples already exist as silence.
    m_channels.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(m_capacity), 0.0f));
}

void PCMBuffer::setFrameLength(int64_t frames)
{
    m_length = std::clamp<int64_t>(frames, 0, m_capacity);
}

std::shared_ptr<PCMBuffer> PCMBuffer::slice(int64_t from) const
{
    if (from < 0 || from >= m_length)
        return nullptr;
    // Sized to fit: with 1000 frames in use, a slice from 600 holds 400.
    auto result = std::make_shared<PCMBuffer>(channelCount(), m_length - from);
    for (int c = 0; c < channelCount(); ++c)
        std::copy(channel(c) + from, channel(c) + m_length, result->channel(c));
    result->setFrameLength(m_length - from);
    return result;
}

} // namespace AudioGraph
