/*
 * Renders one block of a stem to 16-bit stereo PCM and packs such samples as WAV data. renderAudio
 * sends the request to the drum, fill or tonal renderer, which mixes its sounds into a shared
 * float Buffer; tonal parts first become a list of Notes that playNotes turns into sound. The mix
 * is then folded at the loop point, soft-limited and interleaved. One seeded Random goes through
 * the renderers by reference, so the order of its draws is part of the result: an added, removed
 * or reordered draw alters the noise and note choices after it.
 */
#include "devservice/Synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace devservice {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator, so renders do not depend on the standard library's distributions.
struct Random {
    std::uint64_t state;
    // Mixing the seed with a constant means that a seed of 0 does not start the state at 0.
    explicit Random(std::uint64_t seed)
        : state(seed ^ 0x9E3779B97F4A7C15ull)
    {
    }
    // The state moves on by a fixed step, and the shifts and multiplications scramble a copy of
    // it. Unsigned overflow wraps by definition, so the sequence is the same on every platform.
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, and the factor is 2^-53, so the result
    // lies in [0, 1) and never reaches 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double noise() { return uniform() * 2.0 - 1.0; }
    // n must be above zero, since it is the divisor; the result runs from 0 to n - 1.
    int below(int n) { return int(next() % std::uint64_t(n)); }
};

// Equal temperament with note 69 at 440 Hz: each 12 notes double the frequency, so 81 gives 880
// and 57 gives 220.
double midiHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// The stereo mix in floats. Sounds are summed without a limit here; renderAudio brings the total
// into range at the end.
struct Buffer {
    std::vector<float> left, right;
    explicit Buffer(size_t frames)
        : left(frames, 0.0f)
        , right(frames, 0.0f)
    {
    }
    size_t size() const { return left.size(); }
    // Frames past the end are dropped, so a hit near the end needs no length check of its own. A
    // negative frame cast to size_t becomes huge and is dropped too. pan runs from -1 (left) to 1
    // (right): 0.25 scales left by 0.75 and right by 1.25, while 0 leaves both at full value.
    void add(size_t frame, double value, double pan)
    {
        if (frame >= left.size())
            return;
        left[frame] += float(value * (1.0 - pan));
        right[frame] += float(value * (1.0 + pan));
    }
};

struct Timing {
    double framesPerStep; // one sixteenth
    double swing;
    // Counts sixteenths from the start of the block, 0 to 63, and rounds only the final position,
    // so rounding errors do not add up over the bars. At 5512.5 frames per step, step 1 lands on
    // 5513; with a swing of 0.2 it moves by 1102.5 frames to 6615. Even steps stay on the grid.
    long long stepFrame(int step) const
    {
        double position = step * framesPerStep;
        if (step % 2 == 1)
            position += swing * framesPerStep;
        return llround(position);
    }
};

// ---- drums ----

// A hit's envelopes and pitch curves depend on the time into the hit alone, and a pattern plays
// hundreds of hits: each curve is computed once per process.
template <typename F> std::vector<double> curve(long long length, F at)
{
    std::vector<double> values(static_cast<size_t>(length));
    for (long long i = 0; i < length; ++i)
        values[size_t(i)] = at(double(i) / kSampleRate);
    return values;
}

void kick(Buffer &out, long long at, double gain)
{
    const long long length = kSampleRate * 6 / 10;
    static const std::vector<double> env =
        curve(length, [](double t) { return std::exp(-t * 7.0) * std::min(1.0, t * 800.0); });
    static const std::vector<double> wave = [&] {
        double phase = 0.0;
        return curve(length, [&](double t) {
            const double freq = 48.0 + 110.0 * std::exp(-t * 28.0);
            // The pitch falls from 158 Hz towards 48 Hz, so the phase is summed frame by frame;
            // that keeps the wave continuous while the frequency changes.
            phase += 2.0 * kPi * freq / kSampleRate;
            return std::sin(phase);
        });
    }();
    for (long long i = 0; i < length; ++i)
        out.add(size_t(at + i), gain * env[size_t(i)] * wave[size_t(i)], 0.0);
}

// A decaying 185 Hz tone under filtered noise. It draws one noise value per frame for its full
// quarter second, even where the buffer has ended, so the generator advances equally for each hit
// wherever it falls.
void snare(Buffer &out, long long at, double gain, Random &random, double pan = 0.0)
{
    const long long length = kSampleRate / 4;
    static const std::vector<double> body =
        curve(length, [](double t) { return std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t * 18.0); });
    static const std::vector<double> fade = curve(length, [](double t) { return std::exp(-t * 16.0); });
    double low = 0.0;
    for (long long i = 0; i < length; ++i) {
        const double n = random.noise();
        // `low` follows the noise slowly (a one-pole low-pass); subtracting it leaves the high
        // part. A larger factor makes it follow faster and leaves a thinner sound.
        low += 0.35 * (n - low);
        const double bright = n - low;
        out.add(size_t(at + i), gain * (0.55 * bright * fade[size_t(i)] + 0.45 * body[size_t(i)]), pan);
    }
}

void clap(Buffer &out, long long at, double gain, Random &random)
{
    const long long length = kSampleRate / 5;
    static const std::vector<double> shape = curve(length, [](double t) {
        // Short bursts start at 0, 11, 22 and 33 ms and imitate several hands. Each lasts 4 ms,
        // except the last, which the 35 ms limit cuts to 2 ms. The exponential part underneath
        // gives the clap its tail.
        const double burst = std::fmod(t, 0.011) < 0.004 && t < 0.035 ? 1.0 : 0.0;
        return burst + std::exp(-t * 20.0) * 0.7;
    });
    double low = 0.0;
    for (long long i = 0; i < length; ++i) {
        const double n = random.noise();
        low += 0.2 * (n - low);
        const double band = n - low;
        out.add(size_t(at + i), gain * band * shape[size_t(i)], 0.1);
    }
}

// The chosen fade table also sets the length: 2205 frames when closed, 14700 when open. An open
// hat therefore draws more noise values and shifts what later sounds get from the generator.
void hat(Buffer &out, long long at, double gain, Random &random, bool open)
{
    static const std::vector<double> closedFade = curve(kSampleRate / 20, [](double t) { return std::exp(-t * 70.0); });
    static const std::vector<double> openFade = curve(kSampleRate / 3, [](double t) { return std::exp(-t * 9.0); });
    const std::vector<double> &fade = open ? openFade : closedFade;
    double previous = 0.0;
    for (size_t i = 0; i < fade.size(); ++i) {
        const double n = random.noise();
        // The difference of neighbouring noise samples is a simple high-pass, which takes out the
        // low rumble and leaves the hiss.
        const double high = n - previous;
        previous = n;
        out.add(size_t(at) + i, gain * 0.5 * high * fade[i], 0.25);
    }
}

void crash(Buffer &out, long long at, double gain, Random &random)
{
    // Two seconds, as long as the tail that renderAudio allocates after the block.
    const long long length = kSampleRate * 2;
    static const std::vector<double> fade = curve(length, [](double t) { return std::exp(-t * 2.2); });
    double previous = 0.0;
    for (long long i = 0; i < length; ++i) {
        const double n = random.noise();
        const double high = n - previous;
        previous = n;
        out.add(size_t(at + i), gain * 0.45 * high * fade[size_t(i)], -0.3);
    }
}

// Only the bend and the fade can be shared between hits. The phase depends on baseHz, so it is
// summed anew for each hit; a tom at 180 Hz starts near 270 Hz and drops towards 180.
void tom(Buffer &out, long long at, double gain, double baseHz)
{
    const long long length = kSampleRate * 4 / 10;
    static const std::vector<double> bend = curve(length, [](double t) { return 1.0 + 0.5 * std::exp(-t * 20.0); });
    static const std::vector<double> fade = curve(length, [](double t) { return std::exp(-t * 9.0); });
    double phase = 0.0;
    for (long long i = 0; i < length; ++i) {
        phase += 2.0 * kPi * baseHz * bend[size_t(i)] / kSampleRate;
        out.add(size_t(at + i), gain * std::sin(phase) * fade[size_t(i)], 0.0);
    }
}

// Each string is one bar of 16 sixteenths with 'x' for a hit. renderDrums reads indices 0 to 15,
// so a new pattern must have at least 16 characters.
struct DrumPattern {
    const char *kick, *snare, *hat;
};

// The low versions thin out the groove: apart from breakbeat, none of them has a snare. The return
// after the switch covers a style value outside the enumerators with a single kick per bar.
DrumPattern patternFor(DrumStyle style, bool high)
{
    switch (style) {
    case DrumStyle::boomBap:
        return high ? DrumPattern{"x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.x."}
                    : DrumPattern{"x.........x.....", "................", "x...x...x...x..."};
    case DrumStyle::trap:
        return high ? DrumPattern{"x......x..x.....", "........x.......", "xxxxxxxxxxxxxxxx"}
                    : DrumPattern{"x.........x.....", "................", "x.x.x.x.x.x.x.x."};
    case DrumStyle::fourFloor:
        return high ? DrumPattern{"x...x...x...x...", "....x.......x...", "..x...x...x...x."}
                    : DrumPattern{"x...x...x...x...", "................", "..x...x...x...x."};
    case DrumStyle::breakbeat:
        return high ? DrumPattern{"x.........x.....", "....x..x.x..x...", "x.x.x.x.x.x.x.x."}
                    : DrumPattern{"x.........x.....", "....x.......x...", "x...x...x...x..."};
    case DrumStyle::backbeat:
        return high ? DrumPattern{"x.....x.x.......", "....x.......x...", "x.x.x.x.x.x.x.x."}
                    : DrumPattern{"x.......x.......", "................", "x.x.x.x.x.x.x.x."};
    case DrumStyle::afro:
        return high ? DrumPattern{"x..x..x...x..x..", "...x......x.....", "x.xxx.xxx.xxx.x."}
                    : DrumPattern{"x.....x...x.....", "................", "x.x.x.x.x.x.x.x."};
    case DrumStyle::sparse:
        return high ? DrumPattern{"x.......x.......", "........x.......", "x...x...x...x..."}
                    : DrumPattern{"x...............", "................", "........x......."};
    }
    return {"x...............", "................", "................"};
}

void renderDrums(Buffer &out, const RenderRequest &request, const Timing &timing, Random &random)
{
    // An outro is one final hit left to ring, so it ignores style, strength and pattern.
    if (request.outro) {
        kick(out, 0, 0.9);
        crash(out, 0, 0.6, random);
        return;
    }
    const DrumPattern pattern = patternFor(request.style, request.strength > 0);
    // Each loop of a style gets its own ghost notes, drawn once from its seed.
    Random variation(request.seed ^ 0xD1B54A32D192ED03ull);
    bool ghostKick[16] = {}, ghostSnare[16] = {};
    // The candidates are the last sixteenth of each beat. Both draws are made for each of them
    // whatever the strength, so a seed gives the same ghosts in all four bars.
    for (int step : {3, 7, 11, 15}) {
        ghostKick[step] = variation.uniform() < 0.3;
        ghostSnare[step] = variation.uniform() < 0.35;
    }
    for (int bar = 0; bar < 4; ++bar) {
        for (int step = 0; step < 16; ++step) {
            const long long at = timing.stepFrame(bar * 16 + step);
            if (pattern.kick[step] == 'x')
                kick(out, at, 0.9);
            if (pattern.snare[step] == 'x') {
                // Only the main backbeat becomes a clap in these two styles; ghost notes below use
                // the snare in every style.
                if (request.style == DrumStyle::fourFloor || request.style == DrumStyle::trap)
                    clap(out, at, 0.55, random);
                else
                    snare(out, at, 0.6, random);
            }
            // A ghost gives way to a written hit of the same drum, so the two never stack. The
            // high afro pattern, for instance, has a kick on step 3, and a ghost kick drawn there
            // stays silent.
            if (request.strength > 0 && ghostKick[step] && pattern.kick[step] != 'x')
                kick(out, at, 0.45);
            if (request.strength > 0 && ghostSnare[step] && pattern.snare[step] != 'x')
                snare(out, at, 0.15, random);
            if (pattern.hat[step] == 'x') {
                // The four-on-the-floor hats sit on steps 2, 6, 10 and 14, so in its stronger
                // versions every hat is open.
                const bool open = request.style == DrumStyle::fourFloor && step % 4 == 2 && request.strength > 0;
                // Hats on the beat are louder than those between beats, which gives the bar its
                // pulse.
                hat(out, at, step % 4 == 0 ? 0.35 : 0.22, random, open);
            }
        }
    }
    if (request.strength > 0)
        crash(out, 0, 0.35, random);
}

void renderFill(Buffer &out, const RenderRequest &request, const Timing &timing, Random &random)
{
    if (request.stem == "ff") {
        // A fill that opens the block: crash, and with more strength a kick and a pickup.
        crash(out, 0, 0.55, random);
        if (request.strength >= 1)
            kick(out, 0, 0.9);
        if (request.strength >= 2) {
            for (int step = 0; step < 4; ++step)
                tom(out, timing.stepFrame(4 + step), 0.5, 180.0 - 25.0 * step);
        }
        return;
    }
    // A fill that closes the block: a roll over the end of the last bar.
    const int firstStep = request.strength == 0 ? 56 : 48;
    for (int step = firstStep; step < 64; ++step) {
        // The gain climbs from 0.35 but does not quite reach 0.75, as the last step is one short
        // of 64: the short roll ends at 0.70, the long one at 0.725.
        const double rise = 0.35 + 0.4 * double(step - firstStep) / double(64 - firstStep);
        snare(out, timing.stepFrame(step), rise, random, step % 2 ? 0.2 : -0.2);
    }
    if (request.strength >= 2) {
        // Toms on steps 40, 42, 44 and 46 lead into the roll at 48, falling through 200, 176, 152
        // and 128 Hz.
        for (int step = 40; step < 48; step += 2)
            tom(out, timing.stepFrame(step), 0.55, 200.0 - 12.0 * (step - 40));
    }
}

// ---- tonal instruments ----

struct Note {
    long long start;
    long long length;
    double midi;
    double velocity;
};

enum class Instrument {
    piano,
    electricPiano,
    organ,
    pad,
    strings,
    guitar,
    bell,
    leadSynth,
    flute,
    subBass,
    synthBass,
    electricBass,
    eightOhEight,
    sine
};

// The match is exact and case-sensitive. An unknown or empty name falls back to a plain sine
// instead of failing, so a new instrument needs an entry here as well as a case in oscillator.
Instrument instrumentNamed(const std::string &name)
{
    static const std::pair<const char *, Instrument> names[] = {{"piano", Instrument::piano},
                                                                {"electric-piano", Instrument::electricPiano},
                                                                {"organ", Instrument::organ},
                                                                {"pad", Instrument::pad},
                                                                {"strings", Instrument::strings},
                                                                {"guitar", Instrument::guitar},
                                                                {"pluck", Instrument::guitar},
                                                                {"bell", Instrument::bell},
                                                                {"lead-synth", Instrument::leadSynth},
                                                                {"flute", Instrument::flute},
                                                                {"sub-bass", Instrument::subBass},
                                                                {"synth-bass", Instrument::synthBass},
                                                                {"electric-bass", Instrument::electricBass},
                                                                {"808", Instrument::eightOhEight}};
    for (const auto &[text, instrument] : names)
        if (name == text)
            return instrument;
    return Instrument::sine;
}

// The weights of the piano's partials, 1 / k^1.4.
const std::array<double, 7> kPianoPartials = [] {
    std::array<double, 7> weights{};
    for (int k = 1; k <= 6; ++k)
        weights[size_t(k)] = std::pow(k, 1.4);
    return weights;
}();

// Gives one sample at t seconds into a note, before attack, release and velocity. Everything is
// computed from t with no state between calls, and only the flute draws from `random`; playNotes
// depends on both when it reuses notes.
double oscillator(Instrument instrument, double t, double hz, Random &random)
{
    const double phase = 2.0 * kPi * hz * t;
    switch (instrument) {
    case Instrument::piano: {
        double sum = 0.0;
        // Higher partials start weaker and die sooner (decay rate 1.7 for the first, 6.2 for the
        // sixth), so the tone grows duller as it rings.
        for (int k = 1; k <= 6; ++k)
            sum += std::sin(phase * k) * std::exp(-t * (0.8 + 0.9 * k)) / kPianoPartials[size_t(k)];
        return sum;
    }
    case Instrument::electricPiano:
        // The inner sine modulates the phase at twice the pitch, and its depth fades from 1.6, so
        // a bright strike settles into nearly a pure tone.
        return std::sin(phase + 1.6 * std::exp(-t * 3.0) * std::sin(2.0 * phase)) * std::exp(-t * 1.2);
    case Instrument::organ:
        return 0.6 * std::sin(phase) + 0.3 * std::sin(2.0 * phase) + 0.15 * std::sin(3.0 * phase)
               + 0.08 * std::sin(4.0 * phase);
    case Instrument::pad:
    case Instrument::strings: {
        const double vibrato = instrument == Instrument::strings ? 0.003 * std::sin(2.0 * kPi * 5.0 * t) : 0.0;
        double sum = 0.0;
        // Three sawtooths, 0.4% apart, drift against each other and thicken the sound. The factor
        // 0.33 keeps their sum within about -1 to 1.
        for (double detune : {-0.004, 0.0, 0.004}) {
            const double p = std::fmod(hz * (1.0 + detune + vibrato) * t, 1.0);
            sum += (2.0 * p - 1.0) * 0.33;
        }
        return sum;
    }
    case Instrument::guitar: {
        double sum = 0.0;
        for (int k = 1; k <= 8; ++k)
            sum += std::sin(phase * k) * std::exp(-t * (2.0 + 1.5 * k)) / k;
        return sum;
    }
    case Instrument::bell:
        // The modulator runs at 3.5 times the pitch, which puts overtones between the harmonics
        // and makes the tone metallic.
        return std::sin(phase + 2.0 * std::exp(-t * 2.0) * std::sin(3.5 * phase)) * std::exp(-t * 2.5);
    // tanh flattens the peaks of the sine, giving a rounded square wave rich in odd harmonics.
    case Instrument::leadSynth: return std::tanh(3.0 * std::sin(phase)) * 0.7;
    case Instrument::flute: return std::sin(phase + 0.02 * std::sin(2.0 * kPi * 5.5 * t)) + 0.03 * random.noise();
    case Instrument::subBass: return std::sin(phase) + 0.15 * std::sin(2.0 * phase);
    case Instrument::synthBass: {
        const double p = std::fmod(hz * t, 1.0);
        return (2.0 * p - 1.0) * 0.6 + 0.4 * std::sin(phase);
    }
    case Instrument::electricBass: {
        double sum = 0.0;
        for (int k = 1; k <= 4; ++k)
            sum += std::sin(phase * k) * std::exp(-t * (1.0 + k)) / k;
        return sum;
    }
    case Instrument::eightOhEight: {
        // The multiplier falls from 1.6 to 1 within a fraction of a second, which gives the note
        // its punch.
        const double glide = hz * (1.0 + 0.6 * std::exp(-t * 25.0));
        return std::tanh(1.5 * std::sin(2.0 * kPi * glide * t));
    }
    case Instrument::sine: break;
    }
    return std::sin(phase);
}

// Seconds until full level. Even the default of 4 ms is a ramp, so that plucked and struck sounds
// start without a click.
double attackFor(Instrument instrument)
{
    switch (instrument) {
    case Instrument::pad: return 0.25;
    case Instrument::strings: return 0.18;
    case Instrument::flute: return 0.04;
    default: return 0.004;
    }
}

void playNotes(Buffer &out, const std::vector<Note> &notes, const std::string &name, double pan, Random &random)
{
    const Instrument instrument = instrumentNamed(name);
    const double attack = attackFor(instrument);
    const double release = 0.08;
    const bool smooth =
        instrument == Instrument::pad || instrument == Instrument::strings || instrument == Instrument::synthBass;
    // A note's sound before its velocity depends on its pitch and length alone, and a pattern
    // plays the same ones again and again: each is computed once per render. The flute's breath
    // draws on the generator sample by sample, so its notes are computed in turn.
    const bool noisy = instrument == Instrument::flute;
    // Keyed by frequency and length. Equal pitches yield bit-identical frequencies from midiHz, so
    // exact comparison of doubles works here. The shapes exclude velocity and the low-pass, which
    // differ from one playing to the next.
    std::map<std::pair<double, long long>, std::vector<double>> shapes;
    std::vector<double> scratch;
    // Declared outside the loop, so the filter's state carries from one note to the next in list
    // order; reordering the notes of a smoothed instrument changes the samples.
    double smoothed = 0.0;
    for (const Note &note : notes) {
        const double hz = midiHz(note.midi);
        const long long total = note.length + llround(release * kSampleRate);
        std::vector<double> *shape = &scratch;
        bool known = false;
        if (!noisy) {
            // Pointers to a std::map's elements stay valid when others are inserted. A new entry
            // begins as an empty vector and is filled below.
            auto [at, added] = shapes.try_emplace({hz, note.length});
            shape = &at->second;
            known = !added;
        }
        if (!known) {
            shape->resize(size_t(total));
            for (long long i = 0; i < total; ++i) {
                const double t = double(i) / kSampleRate;
                double env = std::min(1.0, t / attack);
                // After the held part the level falls in a straight line to zero over 0.08 s, or
                // 3528 frames. The attack factor still applies, so a note shorter than its attack
                // never reaches full level.
                if (i > note.length)
                    env *= std::max(0.0, 1.0 - double(i - note.length) / (release * kSampleRate));
                (*shape)[size_t(i)] = oscillator(instrument, t, hz, random) * env;
            }
        }
        for (long long i = 0; i < total; ++i) {
            double value = (*shape)[size_t(i)] * note.velocity;
            if (smooth) {
                smoothed += 0.18 * (value - smoothed); // a gentle low-pass takes the edge off the saws
                value = smoothed;
            }
            out.add(size_t(note.start + i), value, pan);
        }
    }
}

// The % 12 folds the root to less than an octave above octaveBase: a key root of 9 plus an offset
// of 5 gives 14, folded to 2, so base 36 yields 38. Fewer than four degrees repeat over the bars,
// and an empty list counts as degree 1 throughout.
int chordRootMidi(const RenderRequest &request, int bar, int octaveBase)
{
    const int degree = request.degrees.empty() ? 1 : request.degrees[size_t(bar) % request.degrees.size()];
    return octaveBase + (request.key.root + degreeOffset(request.key, degree)) % 12;
}

std::vector<int> chordTones(const RenderRequest &request, int bar, int octaveBase)
{
    const int degree = request.degrees.empty() ? 1 : request.degrees[size_t(bar) % request.degrees.size()];
    std::vector<int> tones;
    for (int step : {0, 2, 4}) // root, third and fifth along the scale
        tones.push_back(octaveBase + request.key.root + degreeOffset(request.key, degree + step)
                        + (degreeOffset(request.key, degree + step) < degreeOffset(request.key, degree) ? 12 : 0));
    return tones;
}

// Each 'x' starts a note that lasts until the next one or the bar's end. Strength 0 does not use
// the pattern; renderTonal then holds one note per bar.
const char *bassPattern(DrumStyle style)
{
    switch (style) {
    case DrumStyle::boomBap: return "x.....x...x.....";
    case DrumStyle::trap: return "x.........x.....";
    case DrumStyle::fourFloor: return "..x...x...x...x.";
    case DrumStyle::breakbeat: return "x.....x...x.....";
    case DrumStyle::backbeat: return "x.x.x.x.x.x.x.x.";
    case DrumStyle::afro: return "x..x..x...x.x...";
    case DrumStyle::sparse: return "x...............";
    }
    return "x...............";
}

const char *chordPattern(DrumStyle style)
{
    switch (style) {
    case DrumStyle::boomBap: return "x.........x.....";
    case DrumStyle::trap: return "x.......x.......";
    case DrumStyle::fourFloor: return "..x...x...x...x.";
    case DrumStyle::breakbeat: return "x.......x.......";
    case DrumStyle::backbeat: return "x...x...x...x...";
    case DrumStyle::afro: return "x..x..x...x..x..";
    case DrumStyle::sparse: return "x...............";
    }
    return "x...............";
}

// Steps from a note at `step` to the next 'x' or the end of the bar, without looking into the next
// bar. In "x.........x....." the note at 0 gets 10 steps and the one at 10 gets 6.
int patternLength(const char *pattern, int step)
{
    int length = 1;
    while (step + length < 16 && pattern[step + length] != 'x')
        ++length;
    return length;
}

void renderTonal(Buffer &out, const RenderRequest &request, const Timing &timing, Random &random)
{
    std::vector<Note> notes;
    const long long barFrames = llround(timing.framesPerStep * 16);
    // A note is held for 92% of its steps, which separates it from the next; at 5512.5 frames per
    // step, two steps give 10143 of 11025 frames. The minimum of 1 keeps the length positive.
    const auto span = [&](int steps) { return std::max<long long>(1, llround(steps * timing.framesPerStep * 0.92)); };
    double pan = 0.0;

    // An outro holds the first bar's harmony for two bars: the full chord for "bc", its root alone
    // for the other stems.
    if (request.outro) {
        const int octave = request.stem == "bs" ? 36 : (request.stem == "me" ? 72 : 60);
        if (request.stem == "bc") {
            for (int tone : chordTones(request, 0, octave))
                notes.push_back({0, barFrames * 2, double(tone), 0.3});
        } else {
            notes.push_back({0, barFrames * 2, double(chordRootMidi(request, 0, octave)), 0.5});
        }
        playNotes(out, notes, request.instrument, pan, random);
        return;
    }

    if (request.stem == "bs") {
        const char *pattern = bassPattern(request.style);
        for (int bar = 0; bar < 4; ++bar) {
            const int root = chordRootMidi(request, bar, 36);
            if (request.strength == 0) {
                notes.push_back({timing.stepFrame(bar * 16), span(16), double(root), 0.6});
                continue;
            }
            for (int step = 0; step < 16; ++step) {
                if (pattern[step] != 'x')
                    continue;
                // Of six equally likely draws, one plays the octave, one the fifth (7 semitones
                // up) and four the root. The draw is made only for steps that have a note.
                const int variation = random.below(6);
                const int note = variation == 0 ? root + 12 : (variation == 1 ? root + 7 : root);
                notes.push_back(
                    {timing.stepFrame(bar * 16 + step), span(patternLength(pattern, step)), double(note), 0.65});
            }
        }
    } else if (request.stem == "bc") {
        const char *pattern = chordPattern(request.style);
        pan = 0.0;
        for (int bar = 0; bar < 4; ++bar) {
            const std::vector<int> tones = chordTones(request, bar, 60);
            if (request.strength == 0) {
                // Three tones sound at once and add up in the buffer, hence velocities far below
                // those of the bass.
                for (int tone : tones)
                    notes.push_back({timing.stepFrame(bar * 16), span(16), double(tone), 0.18});
                continue;
            }
            for (int step = 0; step < 16; ++step) {
                if (pattern[step] != 'x')
                    continue;
                for (int tone : tones)
                    notes.push_back(
                        {timing.stepFrame(bar * 16 + step), span(patternLength(pattern, step)), double(tone), 0.22});
            }
            // The fuller version doubles the root an octave down.
            notes.push_back({timing.stepFrame(bar * 16), span(16), double(tones[0] - 12), 0.12});
        }
    } else { // melody
        // One motif per sample, repeated with the harmony, varied in the last bar.
        std::vector<int> rhythm;
        // Step 0 always belongs to the motif and costs no draw; each of the seven other eighths
        // joins with a chance of 55%.
        for (int step = 0; step < 16; step += 2) {
            if (step == 0 || random.uniform() < 0.55)
                rhythm.push_back(step);
        }
        std::vector<int> contour;
        // Rhythm and contour are drawn before strength is looked at, so the low and the fuller
        // version of a seed share one motif.
        for (size_t i = 0; i < rhythm.size(); ++i)
            contour.push_back(random.below(5));
        for (int bar = 0; bar < 4; ++bar) {
            const std::vector<int> tones = chordTones(request, bar, 72);
            for (size_t i = 0; i < rhythm.size(); ++i) {
                const int step = rhythm[i];
                // The low version keeps only the notes on the beat. Lengths still run to the next
                // step of the full rhythm, so a skipped note leaves a rest: with steps 0, 2 and 8,
                // the first note lasts two steps and silence follows until 8.
                if (request.strength == 0 && step % 4 != 0)
                    continue;
                const int next = i + 1 < rhythm.size() ? rhythm[i + 1] : 16;
                int note;
                // Beats land on chord tones, with the contour wrapping round the three of them (3
                // gives the root again, 4 the third); notes between beats move along the scale
                // from the chord's degree.
                if (step % 4 == 0) {
                    note = tones[size_t(contour[i]) % tones.size()];
                } else {
                    const int degree =
                        request.degrees.empty() ? 1 : request.degrees[size_t(bar) % request.degrees.size()];
                    note = 72 + request.key.root + degreeOffset(request.key, degree + contour[i]);
                }
                if (bar == 3 && i + 1 == rhythm.size())
                    note = 72 + request.key.root; // resolve to the tonic before the loop starts again
                notes.push_back(
                    {timing.stepFrame(bar * 16 + step), span(std::max(1, next - step)), double(note), 0.32});
            }
        }
    }
    playNotes(out, notes, request.instrument, pan, random);
}

} // namespace

// bpm must be above zero, as it is the divisor; renderAudio raises lower values to 1 first. At 120
// the block has 352800 frames.
long long blockFrames(int bpm)
{
    return llround(double(kBeatsPerBlock) * 60.0 * kSampleRate / double(bpm));
}

std::vector<std::int16_t> renderAudio(const RenderRequest &request)
{
    const long long frames = blockFrames(std::max(1, request.bpm));
    // Room for sounds that start near the end of the block and ring past it.
    const long long tail = kSampleRate * 2;
    Buffer buffer(size_t(frames + tail));
    Random random(request.seed);
    // The step comes from the rounded frame count, not from the tempo, so 64 steps fill the block
    // exactly.
    const Timing timing{double(frames) / 64.0, request.swing};

    if (request.stem == "dr")
        renderDrums(buffer, request, timing, random);
    else if (request.stem == "ff" || request.stem == "fe")
        renderFill(buffer, request, timing, random);
    else
        renderTonal(buffer, request, timing, random);

    // A loop's ringing tail continues at its start, so the block repeats without a click.
    if (!request.outro && request.stem != "ff" && request.stem != "fe") {
        for (long long i = frames; i < frames + tail; ++i) {
            buffer.left[size_t(i - frames)] += buffer.left[size_t(i)];
            buffer.right[size_t(i - frames)] += buffer.right[size_t(i)];
        }
    }

    std::vector<std::int16_t> pcm(size_t(frames) * 2);
    // A higher gain drives tanh harder, so the chord stem comes out louder and slightly more
    // compressed.
    const double gain = request.stem == "bc" ? 0.9 : 0.75;
    for (long long i = 0; i < frames; ++i) {
        // tanh bends loud sums smoothly towards 1 instead of clipping them. With the factor 0.89 a
        // sample stays within about 29163 either way, so the conversion to 16 bits cannot
        // overflow.
        const double l = std::tanh(buffer.left[size_t(i)] * gain) * 0.89;
        const double r = std::tanh(buffer.right[size_t(i)] * gain) * 0.89;
        pcm[size_t(i) * 2] = std::int16_t(std::lround(l * 32767.0));
        pcm[size_t(i) * 2 + 1] = std::int16_t(std::lround(r * 32767.0));
    }
    return pcm;
}

// Expects interleaved stereo at kSampleRate, as renderAudio returns it, because the header states
// those values. An empty input gives a bare 44-byte header.
std::string wavFile(const std::vector<std::int16_t> &pcm)
{
    // Two bytes per sample; the format stores sizes in 32 bits, so the data must stay below 4 GiB.
    // A block at 120 bpm takes 1411200 bytes.
    const std::uint32_t dataBytes = std::uint32_t(pcm.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    // WAV numbers are little-endian. Writing them byte by byte, lowest first, gives the same file
    // whatever the host's byte order.
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    out += "RIFF";
    // The RIFF size counts everything after this field: 36 more header bytes plus the samples.
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    // Size of the format chunk's body: the six fields that follow, up to the bits per sample.
    u32(16);
    u16(1); // PCM
    u16(2); // channels
    u32(kSampleRate);
    u32(kSampleRate * 2 * 2); // byte rate
    u16(4);                   // block align
    u16(16);                  // bits per sample
    out += "data";
    u32(dataBytes);
    for (std::int16_t sample : pcm)
        u16(std::uint16_t(sample));
    return out;
}

} // namespace devservice
