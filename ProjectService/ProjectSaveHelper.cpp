#include "ProjectService/ProjectSaveHelper.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Error/WrappingError.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "ProjectService/DuplicateRequest.h"
#include "V3APIClient/V3APICancellation.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcProjectSave, "com.melvaron.core.ProjectSaveHelper")

using Case = V3APIError::Case;

std::optional<V3APIError> SaveOutcomes::Failed::apiError() const
{
    // Bare, or inside the HTTP layer's client error (400, 401, 426, transport failures).
    return findWrapped<V3APIError>(error);
}

namespace ProjectSaveHelper {

namespace {

SaveOutcome failed(std::exception_ptr error)
{
    return SaveOutcomes::Failed{std::move(error)};
}

SaveOutcome failed(const V3APIError &error)
{
    return failed(std::make_exception_ptr(error));
}

// An answer without an entity tag would leave the project unsavable (an
// overwrite needs the tag): the tag is read back from the service, or the
// save counts as failed.
QCoro::Task<std::optional<V3PersistedProjectResponse>> withEntityTag(V3PersistedProjectResponse answer, V3APIClient &client,
                                                                    std::exception_ptr &error)
{
    if (answer.etag)
        co_return answer;
    try {
        const V3PersistedProjectResponse current = co_await client.getProject(answer.remoteId);
        if (!current.etag)
            throw V3APIError(Case::noData);
        answer.etag = current.etag;
        co_return answer;
    } catch (...) {
        qCWarning(lcProjectSave) << "saved without an entity tag, and none could be read back";
        error = std::current_exception();
    }
    co_return std::nullopt;
}

// Marks the state synced with the answer; edits made since `sent` stay unsaved.
SaveOutcome synced(V3ProjectState &state, const V3Project &project, const V3Project &sent,
                   const V3PersistedProjectResponse &answer)
{
    state.markSynced(project, answer.remoteId, answer.etag, sent);
    return SaveOutcomes::SavedToServer{answer};
}

QCoro::Task<SaveOutcome> firstSave(V3Project project, QPointer<V3ProjectState> state, V3APIClient client,
                                   LocalStore &localStore, CancellationToken token)
{
    const V3Project atStart = state->project();
    // The idempotency key is the id of the project sent: one fresh id per save,
    // so an edited project saved again is not answered with an earlier result;
    // the automatic repeat below sends the same one.
    V3Project sent = project;
    sent.id = QUuid::createUuid();

    try {
        const V3PersistedProjectResponse answer = co_await DuplicateRequest::repeatedOnce<V3PersistedProjectResponse>(
            [&] { return client.saveProject(sent); }, duplicateRepeatDelay, token);
        std::exception_ptr tagError;
        const auto tagged = co_await withEntityTag(answer, client, tagError);
        if (!tagged)
            co_return failed(tagError);
        if (!state)
            co_return failed(std::make_exception_ptr(CancelledError()));
        if (state->isPersistedProject() && state->coreDataProjectId()) {
            try {
                localStore.deleteProject(*state->coreDataProjectId());
            } catch (const std::exception &e) {
                qCWarning(lcProjectSave) << "could not delete the local copy:" << e.what();
            }
        }
        co_return synced(*state, project, atStart, *tagged);
    } catch (const V3APIError &e) {
        if (e.kind() == Case::projectLimitReached) {
            const auto *limit = e.asProjectLimitReached();
            co_return SaveOutcomes::ProjectLimitReached{limit->current, limit->limit, limit->billingSource};
        }
        if (e.kind() == Case::projectGone)
            co_return SaveOutcomes::ProjectGone{};
        co_return failed(std::current_exception());
    } catch (...) {
        co_return failed(std::current_exception());
    }
}

QCoro::Task<SaveOutcome> overwrite(V3Project project, QPointer<V3ProjectState> state, V3APIClient client, QString remoteId,
                                   QString etag, bool force)
{
    const V3Project atStart = state->project();
    try {
        // Two plain awaits: g++ 12 mishandles co_await inside a conditional expression.
        std::optional<V3PersistedProjectResponse> answer;
        if (force)
            answer = co_await client.forceReplaceProject(remoteId, project, etag);
        else
            answer = co_await client.replaceProject(remoteId, project, etag);
        std::exception_ptr tagError;
        const auto tagged = co_await withEntityTag(*answer, client, tagError);
        if (!tagged)
            co_return failed(tagError);
        if (!state)
            co_return failed(std::make_exception_ptr(CancelledError()));
        co_return synced(*state, project, atStart, *tagged);
    } catch (const V3APIError &e) {
        if (e.kind() == Case::notFound)
            co_return SaveOutcomes::DeletedOnServer{};
        if (!force && e.kind() == Case::conflict && e.asConflict()->serverProject)
            co_return SaveOutcomes::Conflict{*e.asConflict()->serverProject};
        co_return failed(std::current_exception());
    } catch (...) {
        co_return failed(std::current_exception());
    }
}

} // namespace

// The client is bound to the token: the calls after the first await (the repeat,
// the entity-tag read-back) are cancelled with it too.
QCoro::Task<SaveOutcome> save(V3Project project, V3ProjectState &state, V3APIClient client, LocalStore &localStore,
                              CancellationToken token)
{
    V3APIClient api = V3APICancellation::bind(std::move(client), token);
    if (!state.remoteId())
        co_return co_await firstSave(std::move(project), &state, std::move(api), localStore, token);
    if (!state.etag())
        co_return failed(V3APIError(Case::invalidRequest));
    co_return co_await overwrite(std::move(project), &state, std::move(api), *state.remoteId(), *state.etag(), false);
}

QCoro::Task<SaveOutcome> forceSave(V3Project project, V3ProjectState &state, V3APIClient client, CancellationToken token)
{
    if (!state.remoteId() || !state.etag())
        co_return failed(V3APIError(Case::invalidRequest));
    co_return co_await overwrite(std::move(project), &state, V3APICancellation::bind(std::move(client), token),
                                 *state.remoteId(), *state.etag(), true);
}

} // namespace ProjectSaveHelper
