/*
 * Chooses the audio files an export plays, working from a project's tracks to sample paths, tempos
 * and key shifts. Sample exports get a flat list of descriptors with a set of distinct paths to
 * fetch, while a whole song gets a plan of blocks per track, built against files that were already
 * fetched. On both routes a path is resolved for a strength first and then exchanged for the
 * version nearest the project tempo where the stem has several. No state is kept between calls.
 */
#include "ProjectAudioPlayerService/ExportSamples.h"

#include "Core/Music/BPMResolutionHelper.h"
#include "Core/Music/KeyStepperHelper.h"
#include "ProjectAudioPlayerService/ExportLogging.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

Q_LOGGING_CATEGORY(lcV3AudioExporter, "com.melvaron.ProjectAudioPlayerService.V3AudioExporter")

using Strength = V3CompositionEntry::Strength;

namespace ExportSamples {

namespace {

// The resolver answers with a variant. An alternative that is not a path and a path that is absent
// both become nullopt, so callers have one test for a sample without a usable file.
std::optional<QString> resolvedPath(const V3Sample &sample, Strength strength)
{
    const auto resolution = V3AudioPathResolver{}.resolvePath(sample, strength);
    if (const auto *path = std::get_if<std::optional<QString>>(&resolution))
        return *path;
    return std::nullopt;
}

// The sample index is used unchecked, so callers must test it first. A strength without a file
// adds nothing. Two strengths that name the same file give two descriptors but one entry in the
// set, so the file is requested once and rendered twice.
void addDescriptors(Descriptors &out, int trackIndex, const V3Track &track, int sampleIndex,
                    const QList<Strength> &strengths, qint64 projectBpm)
{
    const V3Sample &sample = track.samples[sampleIndex];
    for (Strength strength : strengths) {
        const auto path = resolvedPath(sample, strength);
        if (!path)
            continue;
        const auto [file, bpm] = fileForTempo(*path, sample, track.stem, projectBpm);
        out.paths.insert(file);
        out.descriptors.append({trackIndex, track, sample, sampleIndex, strength, file, bpm});
    }
}

} // namespace

double keyShift(V3Stem stem, const V3Sample &sample, const ScaleKey &projectKey)
{
    // The last test also guards the dereference of the chord progression below. Zero means the
    // sample plays in its own key.
    if (stem == V3Stem::drums || isFill(stem) || !sample.chordProgression)
        return 0;
    return double(KeyStepperHelper::sampleShift(sample.chordProgression->key, projectKey));
}

std::pair<QString, qint64> fileForTempo(const QString &path, const V3Sample &sample, V3Stem stem, qint64 projectBpm)
{
    // The second value is the tempo the file is later stretched from, not the one it will play at.
    // A stem without tempo versions therefore reports the sample's own tempo, whatever the
    // project's is.
    if (!hasTempoVersions(stem))
        return {path, sample.originalBpm};
    const qint64 bpm = BPMResolutionHelper::resolvedBPM(sample, projectBpm);
    return {BPMResolutionHelper::path(path, bpm, stem).value_or(path), bpm};
}

std::optional<V3Sample> firstSampleWithOutro(const V3Track &track)
{
    for (const V3Sample &sample : track.samples) {
        if (sample.outroPath && !sample.outroPath->isEmpty())
            return sample;
    }
    return std::nullopt;
}

Descriptors loopSampleDescriptors(const QList<PlacedTrackSamples> &placed, const V3Project &project)
{
    Descriptors out;
    for (const PlacedTrackSamples &entry : placed) {
        for (int index : entry.sampleIndexes) {
            // An index outside the track is dropped here because addDescriptors does not check it.
            // Sample indexes 0 and 2 give at most four descriptors, in the order 0 low, 0 high, 2
            // low, 2 high.
            if (index < 0 || index >= entry.track.samples.size())
                continue;
            addDescriptors(out, entry.trackListIndex, entry.track, index, {Strength::low, Strength::high}, project.bpm);
        }
    }
    return out;
}

Descriptors sampleStemDescriptors(const V3Project &project)
{
    Descriptors out;
    const auto &tracks = project.trackData.tracks;
    // The index counts tracks without samples too, so the numbers later put into folder and file
    // names follow the project's own track list.
    for (int i = 0; i < tracks.size(); ++i) {
        const V3Track &track = tracks[i];
        if (track.samples.isEmpty())
            continue;
        const QList<Strength> strengths = isFill(track.stem) ? QList{Strength::low, Strength::high, Strength::special}
                                                             : QList{Strength::low, Strength::high};
        addDescriptors(out, i, track, 0, strengths, project.bpm);
    }
    return out;
}

std::pair<std::optional<QString>, qint64> singleTrackSamplePath(const V3Sample &sample, V3Stem stem, qint64 bpm)
{
    if (sample.paths.isEmpty())
        return {std::nullopt, 0};
    const QString path = sample.paths.size() >= 2 ? sample.paths[1] : sample.paths[0];
    if (stem == V3Stem::drums)
        return fileForTempo(path, sample, stem, bpm);
    return {path, sample.originalBpm};
}

QList<PlannedTrack> planTracks(const V3Project &project, const V3Composition &composition,
                               const QMap<QString, QUrl> &files)
{
    QList<PlannedTrack> result;
    for (const V3Track &track : project.trackData.tracks) {
        const QByteArray id = track.id.toUtf8();
        const QByteArray stemCode = rawValue(track.stem).toUtf8();
        const char *stem = stemCode.constData();
        const auto entries = composition.constFind(track.id);
        if (entries == composition.constEnd()) {
            qCDebug(lcV3AudioExporter, "No composition entries for track %s (%s)", id.constData(), stem);
            continue;
        }
        qCDebug(lcV3AudioExporter, "Processing track %s (%s) with %ld entries", id.constData(), stem,
                long(entries->size()));
        PlannedTrack planned{track, {}};
        bool anyAudible = false;
        for (int i = 0; i < entries->size(); ++i) {
            const V3CompositionEntry &entry = (*entries)[i];
            // Mute is tested before the track counts as audible, so a track of mute blocks alone
            // gets no outro. A block that is not mute counts even when it is dropped further down
            // for a bad index or a missing path.
            if (entry.strength == Strength::mute)
                continue;
            anyAudible = true;
            if (entry.sampleIndex < 0 || entry.sampleIndex >= track.samples.size())
                continue;
            const V3Sample &sample = track.samples[int(entry.sampleIndex)];
            const auto path = resolvedPath(sample, entry.strength);
            if (!path) {
                qCCritical(lcV3AudioExporter, "Failed to resolve path for track %s block %ld strength %ld",
                           id.constData(), long(i), long(rawValue(entry.strength)));
                continue;
            }
            const auto [file, bpm] = fileForTempo(*path, sample, track.stem, project.bpm);
            const auto local = files.constFind(file);
            if (local == files.constEnd()) {
                // The file could not be fetched: a song with a silent gap is not the song.
                qCCritical(lcV3AudioExporter, "No local file for path: %s", qUtf8Printable(file));
                throw V3AudioExporterError::renderFailed(
                    QStringLiteral("No audio file for block %1 of %2").arg(i + 1).arg(track.stemName));
            }
            // The stored index is the block's slot in the song, not its place in this list.
            // Entries high, mute, low give blocks 0 and 2, and slot 1 stays empty.
            planned.blocks.append(
                {i, int(entry.sampleIndex), local->toLocalFile(), bpm, keyShift(track.stem, sample, project.key)});
        }
        if (track.outroEnabled && anyAudible) {
            if (const auto sample = firstSampleWithOutro(track)) {
                const auto local = files.constFind(*sample->outroPath);
                if (local == files.constEnd()) {
                    qCCritical(lcV3AudioExporter, "No local file for path: %s", qUtf8Printable(*sample->outroPath));
                    throw V3AudioExporterError::renderFailed(
                        QStringLiteral("No audio file for the outro of %1").arg(track.stemName));
                }
                // The outro takes the slot after the last entry, so a track with 8 entries has its
                // outro at index 8. Its path is used as it stands, without a search for tempo
                // versions, which is why the sample's original tempo goes with it. The absent
                // sample index keeps it out of the list of used samples.
                planned.blocks.append({int(entries->size()), std::nullopt, local->toLocalFile(), sample->originalBpm,
                                       keyShift(track.stem, *sample, project.key)});
            }
        }
        if (planned.blocks.isEmpty()) {
            qCDebug(lcV3AudioExporter, "Track %s (%s) produced no buffers", id.constData(), stem);
            continue;
        }
        qCDebug(lcV3AudioExporter, "Track %s (%s) produced %ld buffers", id.constData(), stem,
                long(planned.blocks.size()));
        result.append(std::move(planned));
    }
    return result;
}

} // namespace ExportSamples
