// The benchmarks' realistic project: 5 tracks at 120 BPM whose loops were made at 90 to 128 BPM
// (every block is stretched), three tracks key-shifted and two with effects, with generated loops
// and outros written as WAV files.
#pragma once

#include "AudioGraph/AudioFileWriter.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioPlayerServiceLive/PlaybackAudioSource.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Entity/RawValue.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QUrl>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace BenchProject {

constexpr double kRate = AudioGraph::kSampleRate;
constexpr qint64 kProjectBpm = 120;

// ---- generated loops -------------------------------------------------------------------------

struct Noise {
    // A fixed seed gives the same sequence each time, so the generated audio repeats from run to
    // run.
    uint32_t state = 12345;
    float next()
    {
        // The unsigned arithmetic wraps modulo 2^32, which the recurrence relies on.
        state = state * 1664525u + 1013904223u;
        // Reading the state as signed and dividing by 2^31 gives samples from -1 to 1.
        return float(int32_t(state)) / 2147483648.0f;
    }
};

// Equal temperament: 0 gives 440 Hz, -12 gives 220 Hz and 3 gives about 523.25 Hz.
inline double noteHz(int semitonesFromA4)
{
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// Both channels start as silence and have the same length; the add functions mix their sounds on
// top of each other.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(int64_t frames)
        : left(size_t(frames))
        , right(size_t(frames))
    {
    }
    int64_t frames() const { return int64_t(left.size()); }
    void add(int64_t at, float l, float r)
    {
        // Frames past the end are dropped, not wrapped to the start. At 128 BPM a kick on beat
        // 15.5 has about 0.234 s left of its 0.3 s, so its tail is cut.
        if (at >= 0 && at < frames()) {
            left[size_t(at)] += l;
            right[size_t(at)] += r;
        }
    }
};

inline void writeWav(const QString &path, const Stereo &audio)
{
    auto writer = AudioGraph::makeWavWriter(QFile::encodeName(path).toStdString());
    // One pointer per channel, left first; the samples are not interleaved.
    const float *channels[] = {audio.left.data(), audio.right.data()};
    writer->write(channels, 2, audio.frames());
    writer->finish();
}

// A decaying tone with a few harmonics, panned.
inline void addNote(Stereo &out, double startSeconds, double seconds, double hz, float level, int harmonics,
                    double decay, float pan)
{
    const auto start = int64_t(startSeconds * kRate);
    const auto length = int64_t(seconds * kRate);
    for (int64_t i = 0; i < length; ++i) {
        const double t = double(i) / kRate;
        // The level rises linearly over the first 5 ms (0.005 * 200 = 1), which avoids a click,
        // while the exponential decay already runs. With a decay of 5 it is down to about 37%
        // after 0.2 s.
        const double envelope = std::min(1.0, t * 200.0) * std::exp(-decay * t);
        double v = 0;
        // Harmonic h sounds at h times the base frequency with 1/h of its strength.
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin(2 * M_PI * hz * h * t) / h;
        const float s = level * float(envelope * v);
        // A pan of 0.3 scales left by 0.7 and right by 1.3; 0 leaves both at the full level.
        out.add(start + i, s * (1 - pan), s * (1 + pan));
    }
}

inline void addKick(Stereo &out, double at)
{
    const auto start = int64_t(at * kRate);
    double phase = 0;
    for (int64_t i = 0; i < int64_t(0.3 * kRate); ++i) {
        const double t = double(i) / kRate;
        // The pitch falls from 135 Hz towards 45 Hz and is about 49.5 Hz after 0.1 s. Because it
        // changes, the phase is summed frame by frame; multiplying the current frequency by t
        // would give a different sweep.
        phase += 2 * M_PI * (45 + 90 * std::exp(-30 * t)) / kRate;
        const float s = 0.6f * float(std::exp(-9 * t) * std::sin(phase));
        out.add(start + i, s, s);
    }
}

inline void addNoiseHit(Stereo &out, Noise &noise, double at, double seconds, float level, double decay, bool bright)
{
    const auto start = int64_t(at * kRate);
    float previous = 0;
    for (int64_t i = 0; i < int64_t(seconds * kRate); ++i) {
        // The generator is the caller's, so successive hits continue its sequence and do not sound
        // identical.
        const float n = noise.next();
        const float v = bright ? n - previous : n; // a first difference tilts it up
        previous = n;
        const float s = level * float(std::exp(-decay * double(i) / kRate)) * v;
        out.add(start + i, s * 0.9f, s);
    }
}

// One 16-beat loop of a stem at its own tempo; `variant` changes notes and density.
inline Stereo makeLoop(V3Stem stem, double bpm, int root, int variant)
{
    // Length follows tempo: at 90 BPM a beat is 0.667 s and the loop about 10.67 s, at 128 BPM
    // 0.469 s and 7.5 s.
    const double beat = 60.0 / bpm;
    Stereo out(int64_t(16 * beat * kRate));
    // The multipliers spread the seeds, so stems and variants get different noise that is still
    // repeatable.
    Noise noise{uint32_t(1 + variant * 7919 + int(stem) * 104729)};
    // Semitones above the root: a major pentatonic scale continued into the next octave.
    static const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    // Chord roots in semitones above the loop's root, shared by chords and bass so that both move
    // alike for the same variant.
    static const int progression[] = {0, 5, 7, 3};
    switch (stem) {
    case V3Stem::melody:
        for (int n = 0; n < 32; ++n) {
            // Leaves rests: variant 0 skips n = 3, 8, 13 and so on. Variant 2 multiplies by 5, so
            // the remainder stays 0 and all 32 notes sound.
            if ((n * (variant + 3)) % 5 == 4)
                continue;
            // The n / 4 term shifts the pattern by one step every four notes. For variant 0, n = 5
            // gives (10 + 1) % 8 = 3, which is 7 semitones.
            const int degree = scale[(n * (variant + 2) + n / 4) % 8];
            addNote(out, n * beat / 2, beat * 0.9, noteHz(root + 3 + degree), 0.18f, 4, 5.0, n % 2 ? 0.3f : -0.3f);
        }
        break;
    case V3Stem::chords:
        for (int c = 0; c < 4; ++c) {
            // The variant rotates the starting chord: variant 1 begins at step 5 instead of 0.
            // Each chord lasts four beats and lies an octave below the root.
            const int chordRoot = root + progression[(c + variant) % 4] - 12;
            for (int interval : {0, 4, 7, 12})
                addNote(out, c * 4 * beat, 4 * beat, noteHz(chordRoot + interval) * (1 + 0.001 * interval), 0.08f, 3,
                        0.6, 0.0f);
        }
        break;
    case V3Stem::bass:
        for (int n = 0; n < 16; ++n) {
            // Three octaves down: root -5 on the first chord gives -41 semitones, about 41.2 Hz.
            // The fourth beat of each group plays the fifth, 7 semitones higher.
            const int chordRoot = root + progression[(n / 4 + variant) % 4] - 36;
            addNote(out, n * beat, beat * 0.8, noteHz(chordRoot + (n % 4 == 3 ? 7 : 0)), 0.3f, 8, 3.0, 0.0f);
        }
        break;
    case V3Stem::drums:
        for (int b = 0; b < 16; ++b) {
            addKick(out, b * beat);
            // Variants other than 0 are denser: an extra kick half a beat after every fourth one,
            // and four short bright hits per beat instead of two.
            if (variant && b % 4 == 3)
                addKick(out, (b + 0.5) * beat);
            if (b % 2 == 1)
                addNoiseHit(out, noise, b * beat, 0.2, 0.35f, 18, false);
            for (int h = 0; h < (variant ? 4 : 2); ++h)
                addNoiseHit(out, noise, (b + h / (variant ? 4.0 : 2.0)) * beat, 0.05, 0.15f, 80, true);
        }
        break;
    case V3Stem::fillStart:
    case V3Stem::fillEnd:
        for (int n = 0; n < 32; ++n) {
            const double at = n < 16 ? n * beat / 2 : 8 * beat + (n - 16) * beat / 2;
            // The hits grow from level 0.1 to 0.41 over the loop, and every third one is bright.
            addNoiseHit(out, noise, at, 0.12, 0.1f + 0.01f * float(n), 25, n % 3 == 0);
        }
        addKick(out, 0);
        break;
    }
    return out;
}

inline Stereo makeOutro(V3Stem stem, int root)
{
    Stereo out(int64_t(2.5 * kRate));
    Noise noise;
    // Drums and fills end on a kick with a long noise tail, the other stems on a held major triad,
    // three octaves lower for the bass.
    if (stem == V3Stem::drums || isFill(stem)) {
        addKick(out, 0);
        addNoiseHit(out, noise, 0, 2.0, 0.3f, 2.5, true);
    } else {
        for (int interval : {0, 4, 7})
            addNote(out, 0, 2.5, noteHz(root + interval - (stem == V3Stem::bass ? 36 : 0)), 0.12f, 3, 1.5, 0.0f);
    }
    return out;
}

// ---- the project -----------------------------------------------------------------------------

struct Fixture {
    V3Project project;
    QMap<QString, QUrl> files; // every path the project can ask for, to its generated file
    int loopFiles = 0;
};

// A player's audio source that answers every request with the fixture's files.
inline PlaybackAudioSource fixtureSource(const Fixture &fixture)
{
    // The lambdas hold copies of this hash, so the source does not depend on the fixture's
    // lifetime. Both ignore what is asked for and return the whole map.
    QHash<QString, QUrl> files;
    for (auto it = fixture.files.cbegin(); it != fixture.files.cend(); ++it)
        files.insert(it.key(), it.value());
    return {
        [files](V3Project) -> QCoro::Task<QHash<QString, QUrl>> { co_return files; },
        [files](QStringList) -> QCoro::Task<QHash<QString, QUrl>> { co_return files; },
    };
}

// Where a plan has a key, its root is that key's tonic counted from A: C is 3, A is 0 and E is -5.
struct TrackPlan {
    V3Stem stem;
    QString stemName;
    qint64 bpm;                         // tempo the loops were made at
    std::optional<QList<qint64>> bpms;  // drum tempo versions
    std::optional<ScaleKey::Named> key; // chord progression key of the samples
    int root;                           // semitones from A4
    double volume;
    QList<V3TrackEffect> effects;
    std::function<V3CompositionEntry(int block)> entry; // the block's entry before the last
};

inline V3CompositionEntry entry(V3CompositionEntry::Strength strength, int sampleIndex)
{
    V3CompositionEntry e;
    e.strength = strength;
    e.sampleIndex = sampleIndex;
    return e;
}

inline Fixture makeFixture(const QString &folder, int blocks)
{
    using S = V3CompositionEntry::Strength;
    // An intro, verses and choruses of eight blocks, and an ending.
    const auto chorus = [](int b) { return b % 8 >= 4; };
    // The chorus test holds for the last four blocks of each eight: 4 to 7, 12 to 15 and so on.
    const QList<TrackPlan> plans{
        {V3Stem::melody,
         "Melody",
         90,
         std::nullopt,
         ScaleKey::cMajor,
         3,
         0.7,
         {V3TrackEffect::make("reverb", 0.35), V3TrackEffect::make("delay", 0.25)},
         [chorus](int b) {
             // Blocks 0 and 1 are mute, 2 and 3 play sample 0 low, and 4 to 7 play sample 1 high.
             return b < 2 ? entry(S::mute, 0) : entry(chorus(b) ? S::high : S::low, chorus(b) ? 1 : 0);
         }},
        {V3Stem::chords,
         "Chords",
         100,
         std::nullopt,
         ScaleKey::aMinor,
         0,
         0.6,
         {V3TrackEffect::make("chorus", 0.4), V3TrackEffect::make("high_cut", 0.2)},
         [chorus](int b) { return entry(chorus(b) ? S::high : S::low, (b / 4) % 2); }},
        {V3Stem::bass,
         "Bass",
         110,
         std::nullopt,
         ScaleKey::eMinor,
         -5,
         0.8,
         {},
         [chorus](int b) { return b < 1 ? entry(S::mute, 0) : entry(chorus(b) ? S::high : S::low, (b / 8) % 2); }},
        {V3Stem::drums,
         "Drum",
         128,
         QList<qint64>{100, 128},
         std::nullopt,
         0,
         0.9,
         {},
         [chorus](int b) { return entry(chorus(b) ? S::high : S::low, b % 8 == 7 ? 1 : 0); }},
        {V3Stem::fillStart,
         "Fill Start",
         128,
         std::nullopt,
         std::nullopt,
         0,
         0.5,
         {},
         [chorus](int b) { return b % 4 == 3 ? entry(b % 8 == 7 ? S::high : S::low, 0) : entry(S::mute, 0); }},
    };

    Fixture fixture;
    V3Project &project = fixture.project;
    project.name = QStringLiteral("Bench Song");
    project.bpm = kProjectBpm;
    project.key = ScaleKey::dMajor;
    V3Composition composition;
    for (int t = 0; t < plans.size(); ++t) {
        const TrackPlan &plan = plans[t];
        V3Track track;
        track.id = QStringLiteral("track-%1").arg(t + 1);
        track.stem = plan.stem;
        track.stemName = plan.stemName;
        track.volume = plan.volume;
        if (!plan.effects.isEmpty())
            track.effects = plan.effects;
        // Must cover the indexes the plans' entries use: the fill plan names only sample 0, the
        // others 0 and 1. A non-fill track thus writes five files, four loops and an outro, and a
        // fill track three.
        const int sampleCount = isFill(plan.stem) ? 1 : 2;
        for (int s = 0; s < sampleCount; ++s) {
            V3Sample sample;
            const QString stemCode = rawValue(plan.stem);
            sample.id = QStringLiteral("%1-sample-%2").arg(stemCode).arg(s + 1);
            sample.stemId = plan.stem;
            sample.originalBpm = plan.bpm;
            sample.bpms = plan.bpms;
            if (plan.key) {
                V3ChordProgression chords;
                chords.key = *plan.key;
                // Names the same steps as the progression in makeLoop: 0, 5, 7 and 3 semitones
                // from C. The text is the same for every keyed sample.
                chords.progression = QStringLiteral("C-F-G-Eb");
                sample.chordProgression = chords;
            }
            // Low comes first, so paths[0] is the low loop and paths[1] the high one.
            for (int strength = 0; strength < 2; ++strength) {
                // Drum paths carry their tempo before the stem code, as the catalogue's do.
                const QString path = QStringLiteral("loops/%1%2_%3_%4_%5.wav")
                                         .arg(stemCode)
                                         .arg(s + 1)
                                         .arg(plan.bpm)
                                         .arg(stemCode)
                                         .arg(strength ? "high" : "low");
                // The name on disk is separate from the catalogue path; fixture.files links the
                // two.
                const QString file =
                    QDir(folder).filePath(QStringLiteral("%1%2_%3.wav").arg(stemCode).arg(s + 1).arg(strength));
                // The high loop is built an octave up, and s * 2 + strength gives a track's loops
                // their own variants, 0 to 3. Drums and fills ignore the root and differ by
                // variant only.
                writeWav(file,
                         makeLoop(plan.stem, double(plan.bpm), plan.root + (strength ? 12 : 0), s * 2 + strength));
                fixture.files.insert(path, QUrl::fromLocalFile(file));
                sample.paths.append(path);
                ++fixture.loopFiles;
            }
            // Only the first sample gets an outro; it is also the one that the closing entry below
            // selects.
            if (s == 0) {
                const QString outro = QStringLiteral("loops/%1_outro.wav").arg(stemCode);
                const QString file = QDir(folder).filePath(QStringLiteral("%1_outro.wav").arg(stemCode));
                writeWav(file, makeOutro(plan.stem, plan.root));
                fixture.files.insert(outro, QUrl::fromLocalFile(file));
                sample.outroPath = outro;
                ++fixture.loopFiles;
            }
            track.samples.append(sample);
        }
        // One entry per block. The last block of a non-fill track is replaced by sample 0 at low
        // strength: with 8 blocks, the melody's block 7 would otherwise be sample 1 high. Fills
        // keep their planned entry.
        QList<V3CompositionEntry> entries;
        for (int b = 0; b < blocks; ++b)
            entries.append(b == blocks - 1 && !isFill(plan.stem) ? entry(V3CompositionEntry::Strength::low, 0)
                                                                 : plan.entry(b));
        // Entries are found by track id, so the key has to match the id of the track appended
        // next.
        composition.insert(track.id, entries);
        project.trackData.tracks.append(track);
    }
    project.composition = composition;
    return fixture;
}

} // namespace BenchProject
