/*
 * Holds a free-text sample search and its answer as plain value types. Only the query text and the
 * sample list with its count are always present; the other search fields are optional.
 */
#pragma once

#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"

#include <QList>
#include <QString>

#include <optional>

// A filter with neither list set is still unequal to having no filter at all.
struct V3StemSearchProgressionFilter {
    std::optional<QList<qint64>> progressionDegrees;
    std::optional<QList<qint64>> chordsPerBlock;

    bool operator==(const V3StemSearchProgressionFilter &) const = default;
};

// A free-text search for samples, optionally of one stem.
struct V3StemSearchQueryRequest {
    QString query;
    std::optional<qint64> topK;
    std::optional<V3Stem> stem;
    std::optional<qint64> bpm;
    std::optional<QList<qint64>> keyDegrees;
    std::optional<V3StemSearchProgressionFilter> progression;

    bool operator==(const V3StemSearchQueryRequest &) const = default;
};

struct V3StemSearchQueryResponse {
    QList<V3Sample> samples;
    qint64 count = 0;

    bool operator==(const V3StemSearchQueryResponse &) const = default;
};
