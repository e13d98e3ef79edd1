/*
 * Answers the three service calls of tag selection from plain fields that a test fills in and may
 * change between calls. clientOver binds those calls to a shared FakeService; each one first notes
 * the caller's cancellation token, then sleeps, and then throws or answers. The calls share
 * ownership of the service, so a late answer is still valid after the test has dropped its own
 * pointer. Because the failure switches are read after the sleep, a test can also change the
 * outcome of a call already under way.
 */
#pragma once
// The service as the tag selection tests set it up: what each call answers, after
// how long, and what it was asked.
#include "Core/Task/Cancellation.h"
#include "Core/Task/CancellationScope.h"
#include "V3APIClient/V3APIClient.h"
#include "V3APIClient/V3APIError.h"

#include <chrono>
#include <exception>
#include <memory>

struct FakeService {
    QList<V3TagsResponse> tagAnswers; // one per call; the last repeats
    QList<QList<V3GenreGroupBpmRange>> rangeAnswers;
    std::chrono::milliseconds tagsDelay{0};
    std::chrono::milliseconds rangesDelay{0};
    bool tagsFail = false;
    bool rangesFail = false;
    std::chrono::milliseconds createDelay{0};
    std::exception_ptr createError;
    V3Project createdProject;
    int tagCalls = 0;
    int rangeCalls = 0;
    QList<V3ProjectCreateRequest> createRequests;
    // The caller's token at each call, by operation name.
    QList<std::pair<QString, CancellationToken>> tokens;
};

inline V3APIClient clientOver(std::shared_ptr<FakeService> service)
{
    V3APIClient client = V3APIClient::unimplemented();
    client.getTags = [service]() -> QCoro::Task<V3TagsResponse> {
        service->tokens << std::pair{QStringLiteral("getTags"), TaskCancellation::current()};
        // Taken before the sleep, so answers belong to calls in the order they were made, even
        // when two overlap.
        const int call = service->tagCalls++;
        // An empty token: the sleep runs to its end although the caller has cancelled, which lets
        // tests see what a late answer does.
        co_await cancellableSleep(service->tagsDelay, CancellationToken());
        if (service->tagsFail)
            throw V3APIError(V3APIError::Case::networkError);
        // With two answers, calls 0, 1 and 2 get answers 0, 1 and 1. With none the index is -1,
        // and value() returns a default response instead of failing.
        co_return service->tagAnswers.value(std::min<qsizetype>(call, service->tagAnswers.size() - 1));
    };
    client.getGenreGroupsBpmsKeys = [service]() -> QCoro::Task<QList<V3GenreGroupBpmRange>> {
        service->tokens << std::pair{QStringLiteral("getGenreGroupsBpmsKeys"), TaskCancellation::current()};
        const int call = service->rangeCalls++;
        co_await cancellableSleep(service->rangesDelay, CancellationToken());
        if (service->rangesFail)
            throw V3APIError(V3APIError::Case::serverError);
        co_return service->rangeAnswers.value(std::min<qsizetype>(call, service->rangeAnswers.size() - 1));
    };
    client.createProject = [service](V3ProjectCreateRequest request) -> QCoro::Task<V3ProjectResponse> {
        service->tokens << std::pair{QStringLiteral("createProject"), TaskCancellation::current()};
        service->createRequests << request;
        co_await cancellableSleep(service->createDelay, CancellationToken());
        if (service->createError)
            std::rethrow_exception(service->createError);
        co_return V3ProjectResponse{service->createdProject};
    };
    return client;
}

inline V3TagsResponse tags(std::initializer_list<std::pair<QString, QString>> genres)
{
    V3TagsResponse response;
    for (const auto &[key, name] : genres)
        response.genres.insert(key, name);
    response.instruments.me.insert(QStringLiteral("piano"), QStringLiteral("Piano"));
    return response;
}
