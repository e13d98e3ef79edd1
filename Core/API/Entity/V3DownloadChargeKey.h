#pragma once

#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>

struct V3Project;

// One charged unit of a download: a track and the sample it plays.
struct V3DownloadChargeKey {
    QString trackId;
    QString sampleId;

    bool operator==(const V3DownloadChargeKey &) const = default;
};

// Track id first, then sample id.
inline size_t qHash(const V3DownloadChargeKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.trackId, key.sampleId);
}

template <> struct std::hash<V3DownloadChargeKey> {
    size_t operator()(const V3DownloadChargeKey &key) const noexcept { return qHash(key); }
};

using V3DownloadChargeKeySet = QSet<V3DownloadChargeKey>;

namespace V3DownloadChargeKeys {

// Each non-fill track that has samples, with its first sample.
V3DownloadChargeKeySet trackKeys(const V3Project &project);

// The samples that audible blocks (not mute, index within the track's samples)
// play on non-fill tracks; empty without a composition.
V3DownloadChargeKeySet compositionKeys(const V3Project &project);

// As compositionKeys, over all tracks, fill tracks included; without a
// composition, each track that has samples with its first sample.
V3DownloadChargeKeySet compositionSampleKeys(const V3Project &project);

} // namespace V3DownloadChargeKeys

namespace VorlDownloadCredits {

// Non-fill tracks that have at least one sample, but at least 1.
qint64 trackCount(const V3Project &project);

// Distinct track-and-sample pairs of audible blocks on non-fill tracks, but at least 1.
qint64 usedSampleCount(const V3Project &project);

} // namespace VorlDownloadCredits
