#pragma once

// Which audio file of which sample an export plays, at which tempo and key shift.

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"
#include "Core/API/Entity/V3Track.h"
#include "Core/Audio/V3AudioPathResolver.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace ExportSamples {

// Semitones a sample is shifted by to reach the project key: melody, chords and bass samples
// with a chord progression move from its key, in -5 ... +6; everything else stays.
double keyShift(V3Stem stem, const V3Sample &sample, const ScaleKey &projectKey);

// Drum and fill files exist at several tempos: the path of the one closest to the project
// tempo and that tempo. Other stems keep the path and play from the sample's own tempo.
std::pair<QString, qint64> fileForTempo(const QString &path, const V3Sample &sample, V3Stem stem, qint64 projectBpm);

// The first sample whose outro path is present and not empty.
std::optional<V3Sample> firstSampleWithOutro(const V3Track &track);

// One sample file to render at one strength.
struct SampleStemDescriptor {
    int trackIndex = 0;
    V3Track track;
    V3Sample sample;
    int sampleIndex = 0;
    V3CompositionEntry::Strength strength = V3CompositionEntry::Strength::low;
    QString resolvedPath;
    qint64 resolvedBpm = 0;
};

// A non-fill track of a stems download and the sample indexes billed for it, in first-use order.
struct PlacedTrackSamples {
    V3Track track;
    int trackListIndex = 0;
    QList<int> sampleIndexes;
};

struct Descriptors {
    QList<SampleStemDescriptor> descriptors;
    QSet<QString> paths;
};

// Every placed sample at strengths low and high (the loops of a stems archive).
Descriptors loopSampleDescriptors(const QList<PlacedTrackSamples> &placed, const V3Project &project);
// The first sample of every track at low and high, fills also at special (sample stems).
Descriptors sampleStemDescriptors(const V3Project &project);
// The high-strength file of a sample when it has one, else its low one, and its tempo; drum
// files at the tempo closest to the project's. No path (and tempo 0) for a sample without files.
std::pair<std::optional<QString>, qint64> singleTrackSamplePath(const V3Sample &sample, V3Stem stem, qint64 bpm);

// One block of a track to load: where its audio comes from and how it is shifted.
struct PlannedBlock {
    int blockIndex = 0;
    std::optional<int> sampleIndex; // none for the outro
    QString localFile;
    qint64 fileBpm = 0;
    double keyShift = 0;
};

struct PlannedTrack {
    V3Track track;
    QList<PlannedBlock> blocks; // audible blocks in order, then the outro
};

// The blocks of every track of the composition that has audio, in track order, with the local
// files they are read from. Mute blocks, sample indexes outside the track and blocks whose sample
// has no file at their strength are left out (the last logged), as playback leaves them silent; a
// track with nothing left is left out. A block or outro whose file was not fetched throws
// V3AudioExporterError::renderFailed.
QList<PlannedTrack> planTracks(const V3Project &project, const V3Composition &composition,
                               const QMap<QString, QUrl> &files);

} // namespace ExportSamples
