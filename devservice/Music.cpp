/*
 * Does the arithmetic of keys and chords on pitch classes, the numbers 0 to 11 counted in
 * semitones from C. Names are looked up in fixed tables in both directions, and sums are taken
 * modulo 12 so that they wrap at the octave. Chord names combine the scale offset of a degree, its
 * triad quality and a choice between sharp and flat spelling that depends on the key.
 */
#include "devservice/Music.h"

#include <array>

namespace devservice {
namespace {

struct NamedKey {
    const char *name;
    MusicalKey key;
};

// Two spellings may share a pitch: "C#" and "Db" are both root 1. A spelling that is not listed,
// such as "D#", does not parse.
constexpr std::array<NamedKey, 28> kNamedKeys{{
    {"C", {0, false}},   {"C#", {1, false}},  {"Db", {1, false}},  {"D", {2, false}},  {"Eb", {3, false}},
    {"E", {4, false}},   {"F", {5, false}},   {"F#", {6, false}},  {"Gb", {6, false}}, {"G", {7, false}},
    {"Ab", {8, false}},  {"A", {9, false}},   {"Bb", {10, false}}, {"B", {11, false}}, {"Cm", {0, true}},
    {"C#m", {1, true}},  {"Dm", {2, true}},   {"D#m", {3, true}},  {"Ebm", {3, true}}, {"Em", {4, true}},
    {"Fm", {5, true}},   {"F#m", {6, true}},  {"Gm", {7, true}},   {"G#m", {8, true}}, {"Am", {9, true}},
    {"A#m", {10, true}}, {"Bbm", {10, true}}, {"Bm", {11, true}},
}};

// The names in these two tables also occur in kNamedKeys, so the result of keyName parses back to
// the same key.
constexpr std::array<const char *, 12> kMajorNames{"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
constexpr std::array<const char *, 12> kMinorNames{"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                                   "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};
constexpr std::array<const char *, 12> kSharpNotes{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr std::array<const char *, 12> kFlatNotes{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

constexpr std::array<int, 7> kMajorScale{0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinorScale{0, 2, 3, 5, 7, 8, 10};
constexpr std::array<bool, 7> kMajorMinorTriads{false, true, true, false, false, true, true};
constexpr std::array<bool, 7> kMinorMinorTriads{true, true, false, true, true, false, false};

bool prefersFlats(MusicalKey key)
{
    const std::string name = keyName(key);
    // The search is for a lower-case b, the flat sign, so "B" and "Bm" keep sharps. The keys named
    // one by one have flats in their signature but not in their name.
    return name.find('b') != std::string::npos || name == "F" || name == "Dm" || name == "Gm" || name == "Cm"
           || name == "Fm";
}

} // namespace

std::optional<MusicalKey> parseKeyName(const std::string &name)
{
    for (const NamedKey &entry : kNamedKeys) {
        if (name == entry.name)
            return entry.key;
    }
    return std::nullopt;
}

std::string keyName(MusicalKey key)
{
    // The second modulo handles negative roots: -1 becomes 11.
    const int pc = ((key.root % 12) + 12) % 12;
    return key.minor ? kMinorNames[pc] : kMajorNames[pc];
}

// The root must be 0 to 11 because it is used as an index without wrapping. A minor sets 9, 0 and
// 4.
std::vector<int> triadVector(MusicalKey key)
{
    std::vector<int> vector(12, 0);
    vector[key.root] = 1;
    vector[(key.root + (key.minor ? 3 : 4)) % 12] = 1;
    vector[(key.root + 7) % 12] = 1;
    return vector;
}

// Compares against the 24 major and minor triads. Any nonzero entry counts as set, and as the
// triads all differ, at most one can match.
std::optional<MusicalKey> keyFromTriadVector(const std::vector<long long> &vector)
{
    if (vector.size() != 12)
        return std::nullopt;
    for (int root = 0; root < 12; ++root) {
        for (bool minor : {false, true}) {
            const std::vector<int> candidate = triadVector({root, minor});
            bool same = true;
            for (int i = 0; i < 12 && same; ++i)
                same = (vector[i] != 0) == (candidate[i] != 0);
            if (same)
                return MusicalKey{root, minor};
        }
    }
    return std::nullopt;
}

int degreeOffset(MusicalKey key, int degree)
{
    // Degrees outside 1 to 7 wrap around: 8 gives index 0 and 0 gives index 6.
    const int index = ((degree - 1) % 7 + 7) % 7;
    return key.minor ? kMinorScale[index] : kMajorScale[index];
}

bool degreeIsMinor(MusicalKey key, int degree)
{
    const int index = ((degree - 1) % 7 + 7) % 7;
    return key.minor ? kMinorMinorTriads[index] : kMajorMinorTriads[index];
}

// In D minor, degree 6 is 2 + 8 = 10; the key prefers flats and the triad is major, so the name is
// "Bb" and not "A#".
std::string chordName(MusicalKey key, int degree)
{
    const int pc = (key.root + degreeOffset(key, degree)) % 12;
    std::string name = prefersFlats(key) ? kFlatNotes[pc] : kSharpNotes[pc];
    if (degreeIsMinor(key, degree))
        name += "m";
    return name;
}

int semitoneDistance(int a, int b)
{
    // For 11 and 0 the difference is 11, more than half the circle, so the distance is 1.
    const int d = (((a - b) % 12) + 12) % 12;
    return d > 6 ? 12 - d : d;
}

} // namespace devservice
