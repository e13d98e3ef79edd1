#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/Entity/ScaleKey.h"

#include <QList>

#include <optional>

// Fresh projects and the completion of a chosen sample's paths. Pure.
namespace V3ProjectFactory {

// A sample with exactly one path gets one per strength (low, high) and an
// outro path by the service's naming rules; any other sample is unchanged.
V3Sample normalizeSamplePaths(const V3Sample &sample);

// A project "My Project" of a chords and a drums track (either left out when
// its list is empty), fill tracks derived and both arrangements generated.
V3Project makeProject(const QList<V3Sample> &chordSamples, const QList<V3Sample> &drumSamples, qint64 bpm,
                      const ScaleKey &key);

// The given tempo, else the first primary sample's, else the first secondary's, else 120.
qint64 resolvedBPM(std::optional<qint64> bpm, const QList<V3Sample> &primarySamples,
                   const QList<V3Sample> &secondarySamples);

// The given key, else the first sample's chord progression key, else C major.
ScaleKey resolvedKey(const std::optional<ScaleKey> &key, const QList<V3Sample> &samples);

} // namespace V3ProjectFactory
