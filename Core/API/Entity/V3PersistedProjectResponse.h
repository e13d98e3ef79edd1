#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QDateTime>
#include <QString>

#include <optional>

// A project as stored on the service, with its id there and its entity tag.
struct V3PersistedProjectResponse {
    V3Project project;
    QString remoteId;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> etag;

    bool operator==(const V3PersistedProjectResponse &) const = default;
};
