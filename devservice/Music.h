#pragma once

// Keys, scales and chord spelling for the generated catalogue.

#include <optional>
#include <string>
#include <vector>

namespace devservice {

struct MusicalKey {
    int root = 0; // pitch class, 0 = C
    bool minor = false;
    bool operator==(const MusicalKey &) const = default;
};

// One of the 28 key names the client knows ("C", "Bb", "F#m", ...).
std::optional<MusicalKey> parseKeyName(const std::string &name);
std::string keyName(MusicalKey key);

// Twelve 0/1 entries, one per pitch class from C: root, third and fifth.
std::vector<int> triadVector(MusicalKey key);
std::optional<MusicalKey> keyFromTriadVector(const std::vector<long long> &vector);

// Semitones of a scale degree (1...7) above the key's root.
int degreeOffset(MusicalKey key, int degree);
// Whether the diatonic triad on a degree is minor (diminished counts as minor here).
bool degreeIsMinor(MusicalKey key, int degree);
std::string chordName(MusicalKey key, int degree);

// Circular distance in semitones, 0...6.
int semitoneDistance(int a, int b);

} // namespace devservice
