/*
 * Carries an editor's saves to the service and turns each outcome into notices, questions,
 * analytics and changes of the shared state. The user's save goes through start(), run(), send()
 * and endSave(); a save on leaving goes through saveForLeaving(), send() and endLeaveSave(). Both
 * routes share m_isSaving: start() refuses while it is set, saveForLeaving() waits. A conflict
 * keeps the service's copy in m_pendingConflict until a forced save ends, the copy is taken or the
 * conflict is dropped. Unless the flow was cancelled, a route clears m_isSaving, handles the
 * outcome and then emits saveEnded, which wakes a waiting saveForLeaving().
 */
#include "ProjectService/ProjectSaveFlow.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/CancellationScope.h"
#include "Core/Task/MainThread.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QUuid>

Q_LOGGING_CATEGORY(lcProjectSaveFlow, "com.melvaron.core.ProjectSaveFlow")

ProjectSaveFlow::ProjectSaveFlow(std::shared_ptr<V3ProjectState> state, V3APIClient api,
                                 std::shared_ptr<LocalStore> localStore, Editor editor, QObject *parent)
    : QObject(parent)
    , m_state(std::move(state))
    , m_api(std::move(api))
    , m_localStore(std::move(localStore))
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_userDefaults(Dependencies::current().get<UserDefaultsClient>())
    , m_notifications(Dependencies::current().get<NotificationClient>())
    , m_editor(std::move(editor))
    , m_tasks(&lcProjectSaveFlow)
{
}

// Both routes check the flow's own token after their send and return before they touch a member. A
// send that outlives the editor holds an empty token, so this cancel does not reach it.
ProjectSaveFlow::~ProjectSaveFlow()
{
    // First: a save that ends while the members go finds the flow gone.
    m_tasks.cancel();
}

QString ProjectSaveFlow::loadedServerVersionText()
{
    return Localization::localized(QStringLiteral("Loaded server version"),
                                   QStringLiteral("サーバーのバージョンを読み込みました"));
}

void ProjectSaveFlow::setIsSaving(bool saving)
{
    if (m_isSaving == saving)
        return;
    m_isSaving = saving;
    emit isSavingChanged();
}

void ProjectSaveFlow::setPendingConflict(std::optional<V3PersistedProjectResponse> response)
{
    // Clearing a conflict that is already empty emits nothing, so endSave() can clear it after
    // every forced save.
    if (m_pendingConflict == response)
        return;
    m_pendingConflict = std::move(response);
    emit pendingConflictResponseChanged();
}

bool ProjectSaveFlow::refusesWhileSaving()
{
    if (m_isSaving)
        tell(Notice::Style::warning, ProjectSaveHelper::saveInProgressText());
    return m_isSaving;
}

bool ProjectSaveFlow::start(bool forced, std::function<void()> thenSaved)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (refusesWhileSaving() || !m_state || !m_editor.projectToSave)
        return false;
    // Set before the editor's callback runs: a start() reached from inside projectToSave is then
    // refused instead of sending a second save.
    setIsSaving(true);
    // The request works on this snapshot; edits made from here on are not part of it.
    const V3Project project = m_editor.projectToSave();
    m_tasks.start([this, project, forced, thenSaved = std::move(thenSaved)](CancellationToken alive) {
        return run(project, forced, alive, thenSaved);
    });
    return true;
}

bool ProjectSaveFlow::startNewCopy(std::function<void()> thenSaved)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // start() makes the same checks, but they must pass here first: the steps below already
    // rewrite the state, and a refused copy must leave it as it was.
    if (refusesWhileSaving() || !m_state || !m_editor.projectToSave)
        return false;
    V3Project copy = m_editor.projectToSave();
    copy.id = QUuid::createUuid();
    // Until the copy is stored it is kept nowhere: a save of it that fails leaves the work
    // unsaved, and the next Save a plain one (not the move of a local project to the service).
    forgetDeletedProject();
    // start() asks projectToSave again, so the editor's copy and the state must both hold the new
    // id by then; otherwise the save would run on the project with its old id.
    if (m_editor.adoptNewCopy)
        m_editor.adoptNewCopy(copy);
    m_state->setProject(copy);
    return start(false, std::move(thenSaved));
}

QCoro::Task<SaveOutcome> ProjectSaveFlow::send(V3Project project, bool forced, CancellationToken token)
{
    // Held here: the save may end after the editor, and this flow, went.
    const std::shared_ptr<V3ProjectState> state = m_state;
    // The helper takes the state and the store by reference, so these two pointers must live in
    // this coroutine until the awaited save is over. No member is read after the wait.
    const std::shared_ptr<LocalStore> store = m_localStore;
    if (forced)
        co_return co_await ProjectSaveHelper::forceSave(std::move(project), *state, m_api, std::move(token));
    co_return co_await ProjectSaveHelper::save(std::move(project), *state, m_api, *store, std::move(token));
}

QCoro::Task<> ProjectSaveFlow::run(V3Project project, bool forced, CancellationToken alive,
                                   std::function<void()> thenSaved)
{
    // Two tokens with two jobs: this one can stop the request, while `alive` tells whether the
    // flow may still be touched afterwards.
    const CancellationToken token = m_editor.outlivesEditor ? CancellationToken{} : alive;
    const SaveOutcome outcome = co_await send(std::move(project), forced, token);
    if (alive.isCancelled())
        co_return;
    // Cleared before the outcome is handled, so that an answer to a question, or thenSaved, can
    // start the next save at once.
    setIsSaving(false);
    endSave(outcome, forced);
    const bool saved = std::holds_alternative<SaveOutcomes::SavedToServer>(outcome);
    if (saved && thenSaved)
        thenSaved();
    // Comes last, so a waiting saveForLeaving() finds the outcome already shown. If thenSaved
    // started another save, m_isSaving is true again here and the waiter goes on waiting.
    emit saveEnded(saved);
}

QCoro::Task<ProjectSaveFlow::LeaveSave> ProjectSaveFlow::saveForLeaving()
{
    // Read before the first wait: the caller's scope ends there.
    const CancellationToken token = m_editor.outlivesEditor ? CancellationToken{} : TaskCancellation::current();
    if (!m_state || !m_editor.projectToSave)
        co_return LeaveSave{};
    // The caller's token cannot tell whether the flow still exists after a wait; this one can.
    const CancellationToken alive = m_tasks.token();
    // The user's own Save may be on its way: its outcome stands, already shown.
    while (m_isSaving) {
        // The signal carries whether the save was stored. False ends the leaving here with
        // failureShown set, because the route that emitted it has dealt with the failure.
        if (!co_await qCoro(this, &ProjectSaveFlow::saveEnded))
            co_return LeaveSave{false, true};
        if (alive.isCancelled())
            co_return LeaveSave{};
        // After a stored save there are three ways on: nothing left to save ends the leaving as
        // saved, another save already running is waited for in turn, and newer edits leave the
        // loop to be saved below. Without hasUnsavedChanges, nothing counts as left.
        if (!m_isSaving && !(m_editor.hasUnsavedChanges && m_editor.hasUnsavedChanges()))
            co_return LeaveSave{true};
    }
    setIsSaving(true);
    const SaveOutcome outcome = co_await send(m_editor.projectToSave(), false, token);
    const bool saved = std::holds_alternative<SaveOutcomes::SavedToServer>(outcome);
    // The flow is gone, so nothing can be shown; the caller still learns whether the service
    // stored the project.
    if (alive.isCancelled())
        co_return LeaveSave{saved};
    setIsSaving(false);
    const LeaveSave result = endLeaveSave(outcome);
    emit saveEnded(saved);
    co_return result;
}

void ProjectSaveFlow::endSave(const SaveOutcome &outcome, bool forced)
{
    // An overwrite is the answer to the conflict, so the conflict closes however the overwrite
    // ends. After a failed one, takeServerVersion() returns none.
    if (forced)
        setPendingConflict(std::nullopt);
    const Route route = forced ? Route::keepMine : Route::save;
    std::visit(
        [this, forced, route](const auto &result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, SaveOutcomes::SavedToServer>) {
                announce(result.response);
                // Only a plain save is counted; an overwrite sends neither the saved event nor the
                // first-save event.
                if (!forced)
                    countSaved(m_state->project().analyticsTrackCount());
            } else if constexpr (std::is_same_v<T, SaveOutcomes::Conflict>) {
                // Stored before the question opens, so that an answer given at once finds the
                // service's copy.
                setPendingConflict(result.serverResponse);
                ask(Question::conflict);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::DeletedOnServer>) {
                forgetDeletedProject();
                ask(Question::deletedOnServer);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::Failed>) {
                fail(result.error, route);
            } else if (forced) {
                // An overwrite never creates a project: a limit or a gone project is no answer to it.
                const auto kind = std::is_same_v<T, SaveOutcomes::ProjectGone> ? V3APIError::Case::projectGone
                                                                               : V3APIError::Case::unknown;
                // These outcomes carry no exception, so one is made for fail() to report and put
                // into words: a gone project keeps its own kind, a reached limit becomes unknown.
                fail(std::make_exception_ptr(V3APIError(kind)), route);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::ProjectLimitReached>) {
                projectLimitReached(result.current, result.limit);
            } else {
                ask(Question::projectGone);
            }
        },
        outcome);
}

ProjectSaveFlow::LeaveSave ProjectSaveFlow::endLeaveSave(const SaveOutcome &outcome)
{
    // A stored save on leaving only updates the editor: no notice, no count and no onProjectSaved,
    // unlike announce() after the user's own save.
    if (std::holds_alternative<SaveOutcomes::SavedToServer>(outcome)) {
        if (m_editor.synced)
            m_editor.synced();
        return LeaveSave{true};
    }
    if (const auto *limit = std::get_if<SaveOutcomes::ProjectLimitReached>(&outcome)) {
        projectLimitReached(limit->current, limit->limit);
        return LeaveSave{false, true};
    }
    if (std::holds_alternative<SaveOutcomes::ProjectGone>(outcome)) {
        ask(Question::projectGone);
        return LeaveSave{false, true};
    }
    if (const auto *failed = std::get_if<SaveOutcomes::Failed>(&outcome)) {
        fail(failed->error, Route::leaving);
        return LeaveSave{false, true};
    }
    // Another try of the same save could never succeed: the question offers the new copy.
    if (std::holds_alternative<SaveOutcomes::DeletedOnServer>(outcome)) {
        forgetDeletedProject();
        ask(Question::deletedOnServer);
        return LeaveSave{false, true};
    }
    // Only a conflict gets this far, which is why the std::get below cannot throw. Without
    // leavingAsks both result fields stay false, which leaves it to the caller to tell the user.
    if (!m_editor.leavingAsks)
        return LeaveSave{};
    setPendingConflict(std::get<SaveOutcomes::Conflict>(outcome).serverResponse);
    ask(Question::conflict);
    return LeaveSave{false, true};
}

void ProjectSaveFlow::forgetDeletedProject()
{
    // Nothing is left on the service to replace: the next save creates the project anew, and
    // until one is stored the work exists only here.
    m_state->setRemoteId(std::nullopt);
    // The helper chooses between creating and replacing by the remote id alone. A tag without an
    // id would be ignored, but an id without a tag makes every save fail as an invalid request.
    m_state->setEtag(std::nullopt);
    // The creating save deletes a local copy only for a persisted project, so with this false it
    // leaves the local store alone.
    m_state->setIsPersistedProject(false);
    m_state->setForceUnsavedChanges(true);
}

void ProjectSaveFlow::announce(const V3PersistedProjectResponse &response)
{
    if (m_editor.synced)
        m_editor.synced();
    if (m_editor.onProjectSaved)
        m_editor.onProjectSaved(response);
    else
        NotificationCenter::defaultCenter().post(Notifications::projectSavedExternally);
    tell(Notice::Style::success, m_editor.savedText ? m_editor.savedText() : QString());
}

void ProjectSaveFlow::countSaved(std::optional<qint64> trackCount)
{
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::ProjectSaved{m_editor.analyticsEditor, std::nullopt, trackCount});
    // The first-save event goes out while the stored flag still reads false. The flag is then set
    // even if there was no analytics client to send to, and local saves count towards it too.
    if (m_userDefaults.hasCompletedFirstSave && !m_userDefaults.hasCompletedFirstSave()) {
        if (m_analytics.track)
            m_analytics.track(AnalyticsEvent::FirstProjectSaved{});
        if (m_userDefaults.setHasCompletedFirstSave)
            m_userDefaults.setHasCompletedFirstSave(true);
    }
}

void ProjectSaveFlow::projectLimitReached(qint64 current, qint64 limit)
{
    // A missing screen only skips the count; the warning is shown either way.
    if (m_editor.limitScreen && m_analytics.track)
        m_analytics.track(AnalyticsEvent::LimitReached{AnalyticsEvent::LimitSnapshot::projects(current, limit),
                                                       *m_editor.limitScreen});
    tell(Notice::Style::warning, ProjectSaveHelper::projectLimitText());
}

void ProjectSaveFlow::fail(std::exception_ptr error, Route route)
{
    // Logged for us, and said to the user: a save that ends quietly reads as done.
    // A save called off (its caller went, or started another) failed at nobody's hand.
    const bool cancelled = isCancellation(error);
    const QString text = ProjectSaveHelper::failedSaveText(error);
    // The editor's report also receives cancelled saves; only the notice is held back for them.
    if (m_editor.report)
        m_editor.report(error, route);
    if (!cancelled)
        tell(Notice::Style::error, text);
}

void ProjectSaveFlow::ask(Question question)
{
    if (m_editor.ask)
        m_editor.ask(question);
}

void ProjectSaveFlow::tell(Notice::Style style, const QString &text)
{
    if (m_notifications.show)
        m_notifications.show(Notice{style, text});
}

std::optional<V3PersistedProjectResponse> ProjectSaveFlow::takeServerVersion()
{
    if (!m_state || !m_pendingConflict)
        return std::nullopt;
    // A copy, because clearing the conflict below destroys the original while its project is still
    // to be returned.
    const V3PersistedProjectResponse server = *m_pendingConflict;
    // The state takes the service's entity tag along with the project, so the next save replaces
    // this version instead of meeting the same conflict.
    m_state->replaceWithSyncedProject(server.project, server.remoteId, server.etag);
    setPendingConflict(std::nullopt);
    tell(Notice::Style::success, loadedServerVersionText());
    return server;
}

void ProjectSaveFlow::dropConflict()
{
    // The state keeps its old entity tag, so the next plain save sends that tag again and can run
    // into the same conflict.
    setPendingConflict(std::nullopt);
}

void ProjectSaveFlow::savedLocally(std::optional<qint64> trackCount)
{
    // Neither m_isSaving nor saveEnded is involved, and synced and onProjectSaved are not called:
    // the editor has stored the project itself and needs only the notice and the count.
    tell(Notice::Style::success, m_editor.savedText ? m_editor.savedText() : QString());
    countSaved(trackCount);
}

void ProjectSaveFlow::failedLocally(std::exception_ptr error)
{
    // Reported under the same route as the user's own save, and a cancellation stays without a
    // notice here too.
    fail(std::move(error), Route::save);
}
