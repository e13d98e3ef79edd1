#pragma once

// The one interface through which every feature talks to the service: a record
// of nineteen asynchronous operations over domain values. Each operation may
// fail; the live ones fail with V3APIError for the outcomes they classify.
// Any field can be replaced on its own (tests swap one operation, keep the rest).

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3ProjectList.h"
#include "Core/API/Entity/V3ProjectRequests.h"
#include "Core/API/Entity/V3Samples.h"
#include "Core/API/Entity/V3StemSearch.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/API/Entity/V3TokenRequest.h"
#include "Core/API/Entity/V3TokenResponse.h"
#include "Core/API/Entity/V3UserResponse.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Dependencies/Dependencies.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct V3APIClient {
    template <typename T> using Op = QCoro::Task<T>;

    std::function<Op<V3TagsResponse>()> getTags;
    std::function<Op<V3ProjectResponse>(V3ProjectCreateRequest)> createProject;
    std::function<Op<V3ProjectResponse>(V3ProjectUpdateRequest)> updateProject;
    // request, page number, page size
    std::function<Op<V3SamplesResponse>(V3SamplesRequest, std::optional<qint64>, std::optional<qint64>)> getSamples;
    std::function<Op<V3StemSearchQueryResponse>(V3StemSearchQueryRequest)> searchStemsByQuery;
    std::function<Op<V3UserResponse>()> getUserStatus;
    std::function<Op<V3VorlDownloadUsageResponse>()> getVorlDownloadUsage;
    // kind, credits, idempotency key
    std::function<Op<V3VorlDownloadUsageResponse>(V3VorlDownloadKind, qint64, std::optional<QString>)>
        recordVorlDownload;
    std::function<Op<V3TokenResponse>(V3TokenRequest)> token;
    std::function<Op<void>()> logout;
    std::function<Op<QList<V3GenreGroupBpmRange>>()> getGenreGroupsBpmsKeys;
    // page number, page size, sort field, sort order, updated since
    std::function<Op<V3ProjectListResponse>(std::optional<qint64>, std::optional<qint64>,
                                            std::optional<ProjectSortField>, std::optional<ProjectSortOrder>,
                                            std::optional<QDateTime>)>
        listProjects;
    std::function<Op<V3PersistedProjectResponse>(V3Project)> saveProject;
    // remote id
    std::function<Op<V3PersistedProjectResponse>(QString)> getProject;
    // remote id, project, entity tag
    std::function<Op<V3PersistedProjectResponse>(QString, V3Project, QString)> replaceProject;
    std::function<Op<V3PersistedProjectResponse>(QString, V3Project, QString)> forceReplaceProject;
    // remote id, entity tag
    std::function<Op<void>(QString, QString)> deleteProject;
    std::function<Op<void>(QString, QString)> forceDeleteProject;
    std::function<Op<void>(QString, QString)> permanentlyDeleteProject;

    // Every operation fails with "Unimplemented: 'V3APIClient.<operation>'" and sends nothing.
    static V3APIClient unimplemented();
    // Previews get no live service: the same as the test value.
    static V3APIClient preview() { return unimplemented(); }
};

// The live value comes from the live module, which the application registers at start.
template <> struct DependencyKey<V3APIClient> {
    using Value = V3APIClient;
    static V3APIClient liveValue() { return V3APIClient::unimplemented(); }
    static V3APIClient testValue() { return V3APIClient::unimplemented(); }
};
