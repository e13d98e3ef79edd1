#include "ProjectService/ProjectSaveHelper.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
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
QCoro::Task<std::optional<V3PersistedProjectResponse>> withEntityTag(V3PersistedProjectResponse answer,
                                                                     V3APIClient &client, std::exception_ptr &error)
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

// The same project in what the service keeps of it: name, key, tempo, the
// tracks with their samples by id, and the arrangement. Audio addresses are
// left out, as the service may hand them back rewritten.
QStringList contentOf(const V3Project &project)
{
    QStringList content{project.name, project.key.name(), QString::number(project.bpm)};
    for (const V3Track &track : project.trackData.tracks) {
        // The service keeps volumes in single precision.
        content << track.id + u':' + rawValue(track.stem) + u':' + QString::number(float(track.volume));
        for (const V3Sample &sample : track.samples)
            content << sample.id;
    }
    for (const auto *composition : {&project.composition, &project.compositionForExtension}) {
        content << QStringLiteral("|");
        const V3Composition blocks = composition->value_or(V3Composition{});
        for (auto it = blocks.cbegin(); it != blocks.cend(); ++it) {
            content << it.key();
            for (const V3CompositionEntry &entry : it.value())
                content << QString::number(rawValue(entry.strength)) + u'/' + QString::number(entry.sampleIndex);
        }
    }
    return content;
}

// How far before the save's start the service's clock may date the project.
constexpr qint64 clockAllowanceSeconds = 300;

// The project that an earlier send under the same key stored, after the service
// answered every send as a duplicate: among the newest projects, one created
// since the save began (allowing for clock drift) holding what was sent. None
// found leaves the duplicate a failure.
QCoro::Task<V3PersistedProjectResponse> storedUnderTheKey(V3APIClient client, V3Project sent, QDateTime startedAt)
{
    const QDateTime since = startedAt.addSecs(-clockAllowanceSeconds);
    const QStringList wanted = contentOf(sent);
    const V3ProjectListResponse newest =
        co_await client.listProjects(1, 20, ProjectSortField::createdAt, ProjectSortOrder::descending, std::nullopt);
    for (const V3ProjectSummary &row : newest.projects) {
        if (row.createdAt < since)
            break;
        if (row.name != sent.name || row.trackCount != sent.trackData.tracks.size())
            continue;
        V3PersistedProjectResponse candidate = co_await client.getProject(row.remoteId);
        if (contentOf(candidate.project) == wanted)
            co_return candidate;
    }
    qCWarning(lcProjectSave) << "the service reports the save done before, but no such project was found";
    throw V3APIError(Case::duplicateRequest);
}

QCoro::Task<SaveOutcome> firstSave(V3Project project, QPointer<V3ProjectState> state, V3APIClient client,
                                   LocalStore &localStore, CancellationToken token)
{
    const V3Project atStart = state->project();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    // The idempotency key is the id of the project sent: one fresh id per save,
    // so an edited project saved again is not answered with an earlier result;
    // the automatic repeat below sends the same one.
    V3Project sent = project;
    sent.id = QUuid::createUuid();

    try {
        const V3PersistedProjectResponse answer = co_await DuplicateRequest::repeatedOnce<V3PersistedProjectResponse>(
            [&] { return client.saveProject(sent); }, [&] { return storedUnderTheKey(client, sent, startedAt); },
            duplicateRepeatDelay, token);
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
                localStore.reportFailure();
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

QCoro::Task<SaveOutcome> overwrite(V3Project project, QPointer<V3ProjectState> state, V3APIClient client,
                                   QString remoteId, QString etag, bool force)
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

QCoro::Task<SaveOutcome> forceSave(V3Project project, V3ProjectState &state, V3APIClient client,
                                   CancellationToken token)
{
    if (!state.remoteId() || !state.etag())
        co_return failed(V3APIError(Case::invalidRequest));
    co_return co_await overwrite(std::move(project), &state, V3APICancellation::bind(std::move(client), token),
                                 *state.remoteId(), *state.etag(), true);
}

QString saveFailedText()
{
    return Localization::localized(QStringLiteral("Failed to save project"),
                                   QStringLiteral("プロジェクトの保存に失敗しました"));
}

QString sessionExpiredText()
{
    return Localization::localized(
        QStringLiteral("Your sign-in has expired. Please sign in again."),
        QStringLiteral("サインインの有効期限が切れました。もう一度サインインしてください。"));
}

bool isSessionExpired(const std::exception_ptr &error)
{
    const std::optional<V3APIError> apiError = SaveOutcomes::Failed{error}.apiError();
    return apiError && apiError->kind() == Case::unauthorized;
}

QString failedSaveText(const std::exception_ptr &error)
{
    if (isSessionExpired(error))
        return sessionExpiredText();
    return causeText(error).value_or(saveFailedText());
}

std::optional<QString> refusalText(const std::exception_ptr &error)
{
    const std::optional<V3APIError> apiError = SaveOutcomes::Failed{error}.apiError();
    if (!apiError || apiError->serviceMessage().isEmpty())
        return std::nullopt;
    return apiError->serviceMessage();
}

QString projectLimitText()
{
    return Localization::localized(QStringLiteral("You've reached your project limit. Upgrade to save more."),
                                   QStringLiteral("プロジェクトの保存上限に達しました。アップグレードしてください。"));
}

QString saveInProgressText()
{
    return Localization::localized(QStringLiteral("The project is being saved. Please wait."),
                                   QStringLiteral("プロジェクトを保存しています。しばらくお待ちください。"));
}

} // namespace ProjectSaveHelper
