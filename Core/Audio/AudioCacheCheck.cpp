/*
 * Gives the audio fetcher a check that accepts a cached file only if it decodes to at least one
 * frame.
 */
#include "Core/Audio/AudioCacheCheck.h"

#include "AudioGraph/AudioFile.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"

#include <QFile>

void AudioCacheCheck::install()
{
    TrackAudioFileFetcher::setFileCheck([](const QString &path) {
        try {
            return AudioGraph::decodeAudioFile(QFile::encodeName(path).toStdString())->frameLength() > 0;
        } catch (...) { // the decoder's errors, and memory running out
            return false;
        }
    });
}
