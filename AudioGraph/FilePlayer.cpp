/*
 * Decodes a file into one buffer and queues it whole before starting playback, which is skipped if
 * queueing fails.
 */
#include "AudioGraph/FilePlayer.h"

#include "AudioGraph/AudioFile.h"

namespace AudioGraph {

void FilePlayer::load(const std::string &path)
{
    m_buffer = decodeAudioFile(path);
}

bool FilePlayer::playFile(std::optional<AudioTime> at, Completion completion)
{
    if (!m_buffer || !schedule(m_buffer, std::nullopt, std::move(completion)))
        return false;
    play(at);
    return true;
}

} // namespace AudioGraph
