// Saving the song editor's project, conflicts and renaming.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/WrappingError.h"
#include "Core/Notification/NotificationCenter.h"
#include "CoreUI/Component/ToastManager.h"

#include <QCoroSignal>
#include <QPointer>

QString ProjectEditViewModel::changesSavedText()
{
    return Localization::localized(QStringLiteral("Changes saved"), QStringLiteral("変更を保存しました"));
}

// Saves nothing itself: it picks the question to ask, and confirmSave() does the work after the
// answer.
void ProjectEditViewModel::requestSave()
{
    // One save at a time, and the user hears why nothing else starts.
    if (m_isSaving) {
        ToastManager::shared().show(Toast(Toast::Style::warning, ProjectSaveHelper::saveInProgressText()));
        return;
    }
    // A persisted project without a remote id has no counterpart on the server yet, so it gets a
    // question of its own.
    if (m_projectState && !m_projectState->remoteId() && m_projectState->isPersistedProject())
        setAlertState(ProjectEditAlertState::lazyMigrationConfirmation);
    else
        setAlertState(ProjectEditAlertState::saveConfirmation);
}

// Without a project state the save goes to the local store and finishes within this call. With one
// it goes through startSave() and ends later, in runSave().
void ProjectEditViewModel::confirmSave()
{
    if (!m_projectState) {
        try {
            if (m_v3Project)
                m_localStore->saveProject(*m_v3Project);
            else
                m_localStore->saveContext();
            ToastManager::shared().show(Toast(Toast::Style::success, changesSavedText()));
            trackProjectSaved();
        } catch (...) {
            reportSaveFailure(std::current_exception(), "confirmSave()");
        }
        // The question closes whether the local save worked or not; the toast tells which.
        setAlertState(std::nullopt);
        return;
    }
    startSave(false);
}

// Starts the save task, as a plain save from confirmSave() or a forced one from
// resolveConflictKeepMine(). The check for a running save is repeated here because one may have
// begun while the question was open.
void ProjectEditViewModel::startSave(bool force)
{
    if (m_isSaving) {
        setAlertState(std::nullopt);
        ToastManager::shared().show(Toast(Toast::Style::warning, ProjectSaveHelper::saveInProgressText()));
        return;
    }
    if (!m_projectState || !m_v3Project)
        return;
    // Set before the task starts, so a second request made in the meantime is turned away.
    setIsSaving(true);
    setAlertState(std::nullopt);
    // The task saves this snapshot. Edits made while it runs stay in m_v3Project and are not part
    // of this save.
    const V3Project copy = *m_v3Project;
    m_saveTask.start([this, copy, force](CancellationToken) { return runSave(copy, force); });
}

QCoro::Task<> ProjectEditViewModel::runSave(V3Project project, bool force)
{
    QPointer<ProjectEditViewModel> self(this);
    // The helpers receive plain references to the state and the store. Holding shared pointers
    // here keeps both alive until the save ends, even if the view model is destroyed first.
    const std::shared_ptr<V3ProjectState> state = m_projectState;
    const std::shared_ptr<LocalStore> store = m_localStore;
    std::optional<SaveOutcome> outcome;
    if (force)
        outcome = co_await ProjectSaveHelper::forceSave(std::move(project), *state, m_api);
    else
        outcome = co_await ProjectSaveHelper::save(std::move(project), *state, m_api, *store);
    if (!self)
        co_return;
    // Cleared before the signal below, because saveForLeaving() reads the flag again when that
    // signal wakes it.
    setIsSaving(false);
    if (force)
        handleForceSaveOutcome(*outcome);
    else
        handleSaveOutcome(*outcome);
    // Sent last, after the outcome has been shown, so a waiter has no need to repeat the message.
    emit saveEnded(std::holds_alternative<SaveOutcomes::SavedToServer>(*outcome));
}

// The callback, when set, takes the place of the notification; a save does not trigger both.
void ProjectEditViewModel::announceSaved(const V3PersistedProjectResponse &response)
{
    if (m_onProjectSaved)
        m_onProjectSaved(response);
    else
        NotificationCenter::defaultCenter().post(Notifications::projectSavedExternally);
    ToastManager::shared().show(Toast(Toast::Style::success, changesSavedText()));
}

// Gives each outcome of a plain save its own reaction. handleForceSaveOutcome() is the counterpart
// for forced saves and reacts differently to several of them.
void ProjectEditViewModel::handleSaveOutcome(const SaveOutcome &outcome)
{
    std::visit(
        [this](const auto &result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, SaveOutcomes::SavedToServer>) {
                announceSaved(result.response);
                trackProjectSaved();
            } else if constexpr (std::is_same_v<T, SaveOutcomes::Conflict>) {
                // Stored before the alert appears, because loadServerVersion() does nothing
                // without it.
                setPendingConflictResponse(result.serverResponse);
                setAlertState(ProjectEditAlertState::conflictResolution);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::ProjectLimitReached>) {
                handleProjectLimitReached(result.current, result.limit);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::Failed>) {
                reportSaveFailure(result.error, "confirmSave()");
            } else if constexpr (std::is_same_v<T, SaveOutcomes::DeletedOnServer>) {
                setAlertState(ProjectEditAlertState::deletedOnServer);
            } else {
                // What remains is a project the server no longer has, and the user is asked how to
                // go on.
                setAlertState(ProjectEditAlertState::projectGoneConfirmation);
            }
        },
        outcome);
}

void ProjectEditViewModel::trackProjectSaved()
{
    sendAnalytics(AnalyticsEvent::ProjectSaved{AnalyticsEvent::Editor::song, std::nullopt,
                                               m_v3Project ? std::optional<qint64>(m_v3Project->analyticsTrackCount())
                                                           : std::nullopt});
    // The first-save event needs a getter that answers false. The flag is then set through the
    // setter, so later saves send just the ordinary event.
    if (m_userDefaults.hasCompletedFirstSave && !m_userDefaults.hasCompletedFirstSave()) {
        sendAnalytics(AnalyticsEvent::FirstProjectSaved{});
        if (m_userDefaults.setHasCompletedFirstSave)
            m_userDefaults.setHasCompletedFirstSave(true);
    }
}

// Shared by the normal save and the save on leaving, so both show the same warning and send the
// same event.
void ProjectEditViewModel::handleProjectLimitReached(qint64 current, qint64 limit)
{
    sendAnalytics(AnalyticsEvent::LimitReached{AnalyticsEvent::LimitSnapshot::projects(current, limit),
                                               AnalyticsScreen::songEditor});
    ToastManager::shared().show(Toast(Toast::Style::warning, ProjectSaveHelper::projectLimitText()));
}

void ProjectEditViewModel::reportSaveFailure(std::exception_ptr error, const char *function)
{
    // Logged for us, and said to the user: a save that ends quietly reads as done.
    // A save called off (its caller went, or started another) failed at nobody's hand.
    const bool cancelled = findWrapped<CancelledError>(error).has_value();
    // The text is taken before the error is moved into report() on the next line, since the
    // pointer must not be relied on after that.
    const QString text = ProjectSaveHelper::failedSaveText(error);
    report(std::move(error), function);
    if (!cancelled)
        ToastManager::shared().show(Toast(Toast::Style::error, text));
}

// Saves the project again as a new one, for when its record on the server is gone. Refused while a
// save is running, since that save uses the same state.
void ProjectEditViewModel::saveNewCopy()
{
    if (!m_projectState || !m_v3Project || m_isSaving)
        return;
    // The service knows the old id as gone: the copy is a new project under a new id.
    V3Project copy = *m_v3Project;
    copy.id = QUuid::createUuid();
    // The etag belongs to the old remote record, so it is dropped together with the id.
    m_projectState->setRemoteId(std::nullopt);
    m_projectState->setEtag(std::nullopt);
    setV3Project(copy);
    // The player is handed the copy too, so that it does not go on holding the project under the
    // old id.
    if (copy.composition)
        m_player->updateComposition(*copy.composition, copy);
    confirmSave();
}

// Reduces the result to whether the project reached the server; saveForLeaving() also tells
// whether a failure has been dealt with.
QCoro::Task<bool> ProjectEditViewModel::saveBeforeLeaving()
{
    co_return (co_await saveForLeaving()).saved;
}

// Saves before the editor closes and returns the outcome to the caller. It waits for a running
// save first, and starts its own if that one failed or edits were made meanwhile.
QCoro::Task<ProjectEditViewModel::LeaveSave> ProjectEditViewModel::saveForLeaving()
{
    if (!m_projectState || !m_v3Project)
        co_return LeaveSave{};
    // The user's own Save may be on its way: its outcome stands, already shown.
    while (m_isSaving) {
        // An empty result ends the wait at once, without reading another member.
        if (!co_await qCoro(this, &ProjectEditViewModel::saveEnded))
            co_return LeaveSave{false, true};
        // If the finished save left nothing unsaved, a second one is not needed. If yet another
        // save has begun by now, the loop waits again.
        if (!m_isSaving && !m_projectState->hasUnsavedChanges())
            co_return LeaveSave{true};
    }
    QPointer<ProjectEditViewModel> self(this);
    const std::shared_ptr<V3ProjectState> state = m_projectState;
    const std::shared_ptr<LocalStore> store = m_localStore;
    // Taken here too, so requestSave() and startSave() refuse to run beside this save.
    setIsSaving(true);
    const SaveOutcome outcome = co_await ProjectSaveHelper::save(*m_v3Project, *state, m_api, *store);
    const bool saved = std::holds_alternative<SaveOutcomes::SavedToServer>(outcome);
    // The caller still learns the result when the view model has gone; just the messages are left
    // out.
    if (!self)
        co_return LeaveSave{saved};
    setIsSaving(false);
    const LeaveSave result = reportLeaveSaveOutcome(outcome);
    // The result is already in a local, so nothing of this object is read after listeners have
    // run.
    emit saveEnded(saved);
    co_return result;
}

// Shows what the user needs to know about a save on leaving and sets the second field where it did
// so. A conflict or a project deleted on the server shows nothing here and returns the default
// value, which leaves the next step to the caller.
ProjectEditViewModel::LeaveSave ProjectEditViewModel::reportLeaveSaveOutcome(const SaveOutcome &outcome)
{
    if (std::holds_alternative<SaveOutcomes::SavedToServer>(outcome))
        return LeaveSave{true};
    if (const auto *limit = std::get_if<SaveOutcomes::ProjectLimitReached>(&outcome)) {
        handleProjectLimitReached(limit->current, limit->limit);
        return LeaveSave{false, true};
    }
    if (std::holds_alternative<SaveOutcomes::ProjectGone>(outcome)) {
        setAlertState(ProjectEditAlertState::projectGoneConfirmation);
        return LeaveSave{false, true};
    }
    if (const auto *failed = std::get_if<SaveOutcomes::Failed>(&outcome)) {
        reportSaveFailure(failed->error, "saveBeforeLeaving()");
        return LeaveSave{false, true};
    }
    return LeaveSave{};
}

// Saves the local project with force, which makes runSave() call forceSave() and pass the result
// to handleForceSaveOutcome().
void ProjectEditViewModel::resolveConflictKeepMine()
{
    startSave(true);
}

void ProjectEditViewModel::handleForceSaveOutcome(const SaveOutcome &outcome)
{
    // Cleared before the outcome is handled, because a new conflict stores a newer response below;
    // clearing afterwards would wipe it.
    setPendingConflictResponse(std::nullopt);
    const char *function = "resolveConflictKeepMine()";
    std::visit(
        [this, function](const auto &result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, SaveOutcomes::SavedToServer>) {
                announceSaved(result.response);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::Conflict>) {
                setPendingConflictResponse(result.serverResponse);
                setAlertState(ProjectEditAlertState::conflictResolution);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::DeletedOnServer>) {
                setAlertState(ProjectEditAlertState::deletedOnServer);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::ProjectGone>) {
                // This outcome carries no error of its own, so one is made for it and takes the
                // same route of log and toast as other failures.
                reportSaveFailure(std::make_exception_ptr(V3APIError(V3APIError::Case::projectGone)), function);
            } else if constexpr (std::is_same_v<T, SaveOutcomes::ProjectLimitReached>) {
                reportSaveFailure(std::make_exception_ptr(V3APIError(V3APIError::Case::unknown)), function);
            } else {
                reportSaveFailure(result.error, function);
            }
        },
        outcome);
}

// Replaces the local project with the server's version that came with the conflict. Local edits
// are dropped, and so are the undo steps that could have brought them back.
QCoro::Task<> ProjectEditViewModel::loadServerVersion()
{
    if (!m_projectState || !m_pendingConflictResponse)
        co_return;
    const V3PersistedProjectResponse response = *m_pendingConflictResponse;
    // The remote id and etag are replaced along with the project, so the state describes the
    // version just taken over.
    m_projectState->replaceWithSyncedProject(response.project, response.remoteId, response.etag);
    setPendingConflictResponse(std::nullopt);
    setAlertState(std::nullopt);
    // Old steps would apply onto a project they were not made on.
    m_undoManager.removeAllActions();
    QPointer<ProjectEditViewModel> self(this);
    ToastManager::shared().show(
        Toast(Toast::Style::success, Localization::localized(QStringLiteral("Loaded server version"),
                                                              QStringLiteral("サーバーのバージョンを読み込みました"))));
    // The state's own copy, normalised; the player, outro switches and mutes follow it.
    co_await adoptProject(m_projectState->project(), "loadServerVersion()");
}

// Closes the question and forgets the server's answer. The local project and its etag stay as they
// are, so the next save can meet the same conflict.
void ProjectEditViewModel::cancelConflict()
{
    setPendingConflictResponse(std::nullopt);
    setAlertState(std::nullopt);
}

void ProjectEditViewModel::commitRename()
{
    // Compared before the new name is written, since afterwards the two would be equal. Confirming
    // the same name therefore sends no rename event.
    const bool unchanged = m_v3Project && m_v3Project->name == m_renameProjectName;
    if (m_v3Project) {
        V3Project project = *m_v3Project;
        project.name = m_renameProjectName;
        setV3Project(project);
    }
    if (!unchanged)
        sendAnalytics(AnalyticsEvent::ProjectRenamed{AnalyticsEvent::Editor::song});
    setAlertState(std::nullopt);
}
