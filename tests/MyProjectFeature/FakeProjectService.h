/*
 * Builds sample projects and serves them through a client whose six replaced calls all work on one
 * in-memory list. The builder's projects are wrapped in responses with an id and an entity tag.
 * Each replaced call first passes a common entry step that logs it, may hold it and may throw, so
 * the list is read or changed only after the gate opens and no failure was raised. The client's
 * functions capture the service by pointer, so it must stay in place and outlive every client made
 * from it.
 */
#pragma once
// Fakes for the project list model: a service holding saved projects in memory
// (newest first) whose calls can be held at a gate or made to fail, and a
// call-recording preview sequencer.

#include "Core/Entity/RawValue.h"
#include "MyProjectFeature/MyProjectListTypes.h"
#include "V3APIClient/V3APIClient.h"
#include "V3APIClient/V3APIError.h"
#include "tests/support/FakeSequencer.h"
#include "tests/support/Gate.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// For example, "A" with 2 tracks gives tracks t0 and t1, with samples s0 and s1 on "A/low-0.wav"
// and "A/low-1.wav". Zero tracks gives a project with an empty track list.
inline V3Project makeProject(const QString &name, int tracks = 1)
{
    V3Project project;
    project.name = name;
    project.bpm = 100;
    project.key = ScaleKey::fromName(QStringLiteral("Am"));
    for (int t = 0; t < tracks; ++t) {
        V3Track track;
        track.id = QStringLiteral("t%1").arg(t);
        track.stem = V3Stem::melody;
        track.volume = 0.5;
        V3Sample sample;
        sample.id = QStringLiteral("s%1").arg(t);
        sample.paths = {QStringLiteral("%1/low-%2.wav").arg(name).arg(t)};
        sample.originalBpm = 90;
        sample.genres = {{QStringLiteral("house"), QStringLiteral("House")}};
        track.samples = {sample};
        project.trackData.tracks.append(track);
    }
    return project;
}

struct FakeProjectService {
    QList<V3PersistedProjectResponse> stored; // newest first
    // Shared by add() and saveProject and never turned back, so an id isn't given out again after
    // a delete.
    int nextId = 1;
    QStringList calls;
    // Per call name ("listProjects 2", "getProject p3", "getTags", ...): a gate to wait at,
    // a failure to throw after it.
    QHash<QString, Gate *> gates;
    // An entry stays in force for every later call of that name until it is removed. A function
    // that returns without throwing lets the call go on.
    QHash<QString, std::function<void()>> failures;
    // getProject answers without the entity tag this many times.
    int getWithoutTag = 0;
    // Only the answer loses its tag: the copy in the list was stored before the reset and keeps
    // it.
    bool saveWithoutTag = false;

    // The first call returns "p1" and stores the tag "v1-p1" with the double quotes as part of the
    // string.
    QString add(const QString &name, int tracks = 1)
    {
        V3PersistedProjectResponse response;
        response.project = makeProject(name, tracks);
        response.remoteId = QStringLiteral("p%1").arg(nextId++);
        response.etag = QStringLiteral("\"v1-%1\"").arg(response.remoteId);
        stored.prepend(response);
        return response.remoteId;
    }
    static V3ProjectSummary summaryOf(const V3PersistedProjectResponse &r) { return *MyProjectSummary::makeSummary(r); }
    std::optional<V3PersistedProjectResponse> find(const QString &id) const
    {
        for (const auto &r : stored)
            if (r.remoteId == id)
                return r;
        return std::nullopt;
    }

    QCoro::Task<> enter(QString call)
    {
        // Logged before the wait, so a test can see that a call has arrived while its gate still
        // holds it.
        calls << call;
        if (Gate *gate = gates.value(call))
            co_await gate->wait();
        // Looked up after the wait, so a failure set while the call is held still takes effect.
        if (auto fail = failures.value(call))
            fail();
    }

    V3APIClient client()
    {
        V3APIClient api = V3APIClient::unimplemented();
        api.listProjects = [this](std::optional<qint64> page, std::optional<qint64> limit,
                                  std::optional<ProjectSortField>, std::optional<ProjectSortOrder>,
                                  std::optional<QDateTime>) -> QCoro::Task<V3ProjectListResponse> {
            const qint64 p = page.value_or(1), l = limit.value_or(20);
            co_await enter(QStringLiteral("listProjects %1").arg(p));
            V3ProjectListResponse response;
            // Sorting and the date argument are ignored. With 25 stored, page 2 of 20 covers
            // indexes 20 to 24; a page past the end comes back empty.
            for (qint64 i = (p - 1) * l; i < std::min<qint64>(stored.size(), p * l); ++i)
                response.projects.append(summaryOf(stored.at(i)));
            // Pages are rounded up: (25 + 19) / 20 = 2, and an empty list has 0. The limit must
            // not be 0, as it is the divisor.
            response.pagination = {stored.size(), p, l, (stored.size() + l - 1) / l};
            co_return response;
        };
        api.getProject = [this](QString id) -> QCoro::Task<V3PersistedProjectResponse> {
            co_await enter(QStringLiteral("getProject ") + id);
            std::optional<V3PersistedProjectResponse> found = find(id);
            if (!found)
                throw V3APIError(V3APIError::Case::notFound);
            // Counts down only for projects that were found; an unknown id has already thrown. The
            // tag is cleared on a copy, so later answers carry it again.
            if (getWithoutTag > 0) {
                --getWithoutTag;
                found->etag.reset();
            }
            co_return *found;
        };
        api.saveProject = [this](V3Project project) -> QCoro::Task<V3PersistedProjectResponse> {
            co_await enter(QStringLiteral("saveProject ") + project.name);
            V3PersistedProjectResponse response;
            response.project = project;
            response.remoteId = QStringLiteral("p%1").arg(nextId++);
            response.etag = QStringLiteral("\"v1-%1\"").arg(response.remoteId);
            stored.prepend(response);
            if (saveWithoutTag)
                response.etag.reset();
            co_return response;
        };
        api.deleteProject = [this](QString id, QString etag) -> QCoro::Task<void> {
            // The tag is part of the call's name but isn't compared with the stored one. A test
            // gets a conflict by adding a failure under the full name, tag and its quotes
            // included.
            co_await enter(QStringLiteral("deleteProject ") + id + u' ' + etag);
            // An unknown id removes nothing and the call still succeeds.
            stored.removeIf([&](const auto &r) { return r.remoteId == id; });
        };
        api.forceDeleteProject = [this](QString id, QString etag) -> QCoro::Task<void> {
            co_await enter(QStringLiteral("forceDeleteProject ") + id + u' ' + etag);
            stored.removeIf([&](const auto &r) { return r.remoteId == id; });
        };
        api.getTags = [this]() -> QCoro::Task<V3TagsResponse> {
            co_await enter(QStringLiteral("getTags"));
            V3TagsResponse tags;
            tags.genres = {{QStringLiteral("house"), QStringLiteral("House")}};
            co_return tags;
        };
        return api;
    }
};
