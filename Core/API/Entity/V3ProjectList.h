#pragma once

#include "Core/Entity/RawValue.h"
#include "Core/Entity/ScaleKey.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Json {
class Reader;
}

// Paging data of a list response: page is the number of the page returned
// (the first is 1), pages the number of pages, total the items on all pages.
struct V3Pagination {
    qint64 total = 0;
    qint64 page = 0;
    qint64 limit = 0;
    qint64 pages = 0;

    bool operator==(const V3Pagination &) const = default;

    QJsonObject toJson() const;
    static V3Pagination fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

// One row of the project list, identified by remoteId.
struct V3ProjectSummary {
    QString remoteId; // the project's id on the service
    QString name;
    QString version; // the entity tag under which the row was last listed or saved
    ScaleKey key;
    qint64 bpm = 0;
    qint64 trackCount = 0;
    qint64 sampleCount = 0;
    bool hasComposition = false;
    std::optional<QString> primaryGenre;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const V3ProjectSummary &) const = default;
};

struct V3ProjectListResponse {
    QList<V3ProjectSummary> projects; // in the service's order
    V3Pagination pagination;

    bool operator==(const V3ProjectListResponse &) const = default;
};

enum class ProjectSortField { createdAt, updatedAt, name };
enum class ProjectSortOrder { ascending, descending };

template <> struct RawValues<ProjectSortField> {
    static constexpr std::array cases{
        std::pair{ProjectSortField::createdAt, "created_at"},
        std::pair{ProjectSortField::updatedAt, "updated_at"},
        std::pair{ProjectSortField::name, "name"},
    };
};

template <> struct RawValues<ProjectSortOrder> {
    static constexpr std::array cases{
        std::pair{ProjectSortOrder::ascending, "asc"},
        std::pair{ProjectSortOrder::descending, "desc"},
    };
};
