/*
 * Holds the query for one stem's samples and the answer to it, as value types compared member by
 * member. A request names its stem and may add filters, which are all optional; the answer
 * combines a page of samples with paging data and facets. The answer and its facets convert to and
 * from JSON here, while the request types carry data only.
 */
#pragma once

#include "Core/API/Entity/V3ProjectList.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Json {
class Reader;
}

struct V3KeyRange {
    QString key;
    QList<qint64> keyDegrees;

    bool operator==(const V3KeyRange &) const = default;
};

// Nothing in the type ties chordsCount or the lengths of the lists together, so code that fills it
// sets each one itself.
struct V3Progression {
    QString progressionKey;
    QList<qint64> progressionKeyDegrees;
    QString progression;
    QList<qint64> progressionDegrees;
    QList<qint64> chordsPerBlock;
    qint64 chordsCount = 0;

    bool operator==(const V3Progression &) const = default;
};

struct V3BpmData {
    QList<qint64> bpmRange;
    std::optional<QList<qint64>> drBpms;

    bool operator==(const V3BpmData &) const = default;
};

// The query of one stem's samples.
struct V3SamplesRequest {
    V3Stem stem = V3Stem::melody;
    // For this and the filters below, absent and empty are different values: two requests that
    // differ only in that are unequal.
    std::optional<QList<V3KeyRange>> keyRange;
    std::optional<V3Progression> progression;
    std::optional<V3BpmData> bpm;
    std::optional<QStringList> genres;
    std::optional<QStringList> instruments;
    std::optional<QStringList> packs;

    bool operator==(const V3SamplesRequest &) const = default;
};

// The search facets returned with a stem's samples.
struct V3SamplesFacets {
    QStringList genres;
    QStringList instruments;
    QStringList genreGroups;
    QStringList instrumentGroups;

    bool operator==(const V3SamplesFacets &) const = default;

    QJsonObject toJson() const;
    static V3SamplesFacets fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

// The samples are those of one page, while pagination.total counts all pages, so the total can
// exceed samples.size().
struct V3SamplesResponse {
    QList<V3Sample> samples;
    V3Pagination pagination;
    V3SamplesFacets facets;

    bool operator==(const V3SamplesResponse &) const = default;

    QJsonObject toJson() const;
    static V3SamplesResponse fromJson(const Json::Reader &reader); // throws Json::DecodingError
    static V3SamplesResponse fromJson(const QByteArray &document); // throws Json::DecodingError
};
