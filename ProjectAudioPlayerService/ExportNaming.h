#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>

// Longest UTF-8 stem that sanitizeFileName gives: leaves room under the usual
// 255-byte file-name limit for every suffix an export adds ("_Fill Start 2.wav",
// Japanese stem names, "-<UUID>.caf", "_sample_stems.zip").
constexpr qsizetype maximumFileNameStemBytes = 160;

// The stem of every exported file name, made from a project's name: each of
// / \ ? % * | " < > : becomes "_", control characters go, the result is cut to
// maximumFileNameStemBytes at a character boundary, and a result that is empty
// or only dots becomes "untitled". It never names a path outside its folder.
QString sanitizeFileName(const QString &name);

// The identity under which a delivered sample is counted once.
struct BillableSampleKey {
    QString trackId;
    int sampleIndex = 0;

    bool operator==(const BillableSampleKey &) const = default;
};

inline size_t qHash(const BillableSampleKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.trackId, key.sampleIndex);
}
