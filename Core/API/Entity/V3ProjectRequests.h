#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QStringList>

#include <optional>

// Body of the create-project request.
struct V3ProjectCreateRequest {
    std::optional<QStringList> genres;
    std::optional<qint64> packPoolSize;
    std::optional<QStringList> excludedPacks;

    bool operator==(const V3ProjectCreateRequest &) const = default;
};

// Body of the update-project request.
struct V3ProjectUpdateRequest {
    V3Project project;

    bool operator==(const V3ProjectUpdateRequest &) const = default;
};

// Answer of the create-project and update-project requests.
struct V3ProjectResponse {
    V3Project project;

    bool operator==(const V3ProjectResponse &) const = default;
};
