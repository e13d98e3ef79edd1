// Saving the song editor's project, conflicts and renaming.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"

QString ProjectEditViewModel::changesSavedText()
{
    return Localization::localized(QStringLiteral("Changes saved"), QStringLiteral("変更を保存しました"));
}

// Builds the callbacks through which the save flow reads and changes this view model. They hold a
// bare this, so whoever keeps the Editor must not call them once the view model is destroyed.
ProjectSaveFlow::Editor ProjectEditViewModel::saveFlowEditor(OnProjectSaved onProjectSaved)
{
    ProjectSaveFlow::Editor editor;
    editor.analyticsEditor = AnalyticsEvent::Editor::song;
    editor.limitScreen = AnalyticsScreen::songEditor;
    editor.savedText = &ProjectEditViewModel::changesSavedText;
    // Dereferences m_v3Project unchecked and hands out a copy. It leans on startSave, saveNewCopy
    // and saveForLeaving, which turn away a missing project or state before a new save begins.
    editor.projectToSave = [this] { return *m_v3Project; };
    editor.hasUnsavedChanges = [this] { return m_projectState->hasUnsavedChanges(); };
    editor.ask = [this](ProjectSaveFlow::Question question) {
        switch (question) {
        case ProjectSaveFlow::Question::conflict: setAlertState(ProjectEditAlertState::conflictResolution); break;
        case ProjectSaveFlow::Question::deletedOnServer: setAlertState(ProjectEditAlertState::deletedOnServer); break;
        case ProjectSaveFlow::Question::projectGone:
            setAlertState(ProjectEditAlertState::projectGoneConfirmation);
            break;
        }
    };
    editor.adoptNewCopy = [this](const V3Project &copy) {
        setV3Project(copy);
        if (copy.composition)
            m_player->updateComposition(*copy.composition, copy);
    };
    // The route decides just the name passed to report, so a failure is reported under the entry
    // point it came through.
    editor.report = [this](const std::exception_ptr &error, ProjectSaveFlow::Route route) {
        switch (route) {
        case ProjectSaveFlow::Route::save: return report(error, "confirmSave()");
        case ProjectSaveFlow::Route::keepMine: return report(error, "resolveConflictKeepMine()");
        case ProjectSaveFlow::Route::leaving: return report(error, "saveBeforeLeaving()");
        }
    };
    editor.onProjectSaved = std::move(onProjectSaved);
    return editor;
}

void ProjectEditViewModel::requestSave()
{
    // One save at a time, and the user hears why nothing else starts.
    if (m_saveFlow.refusesWhileSaving())
        return;
    // A stored project that has a state but no remote id gets the cloud question. No state at all
    // gets the ordinary one, and confirmSave then writes locally.
    if (m_projectState && !m_projectState->remoteId() && m_projectState->isPersistedProject())
        setAlertState(ProjectEditAlertState::lazyMigrationConfirmation);
    else
        setAlertState(ProjectEditAlertState::saveConfirmation);
}

void ProjectEditViewModel::confirmSave()
{
    // Without a state the local store is written directly. Either outcome is told to the flow, so
    // a throwing store ends in failedLocally, and the question closes both ways.
    if (!m_projectState) {
        try {
            if (m_v3Project)
                m_localStore->saveProject(*m_v3Project);
            else
                m_localStore->saveContext();
            m_saveFlow.savedLocally(m_v3Project ? std::optional<qint64>(m_v3Project->analyticsTrackCount())
                                                : std::nullopt);
        } catch (...) {
            m_saveFlow.failedLocally(std::current_exception());
        }
        setAlertState(std::nullopt);
        return;
    }
    startSave(false);
}

void ProjectEditViewModel::startSave(bool force)
{
    // A refused start still closes the question, and says why.
    if (!m_saveFlow.isSaving() && (!m_projectState || !m_v3Project))
        return;
    m_saveFlow.start(force);
    setAlertState(std::nullopt);
}

void ProjectEditViewModel::saveNewCopy()
{
    if (!m_projectState || !m_v3Project)
        return;
    m_saveFlow.startNewCopy();
    setAlertState(std::nullopt);
}

QCoro::Task<bool> ProjectEditViewModel::saveBeforeLeaving()
{
    co_return (co_await saveForLeaving()).saved;
}

QCoro::Task<ProjectEditViewModel::LeaveSave> ProjectEditViewModel::saveForLeaving()
{
    // This function is no coroutine itself, so the early answer needs a lambda that is one. It
    // captures nothing, so the task does not depend on the temporary closure.
    if (!m_projectState || !m_v3Project)
        return []() -> QCoro::Task<LeaveSave> { co_return LeaveSave{}; }();
    return m_saveFlow.saveForLeaving();
}

void ProjectEditViewModel::resolveConflictKeepMine()
{
    startSave(true);
}

QCoro::Task<> ProjectEditViewModel::loadServerVersion()
{
    // The state is tested first, so the flow is not asked to take the server version when there is
    // no state to read it from. A refusal leaves the question open.
    if (!m_projectState || !m_saveFlow.takeServerVersion())
        co_return;
    setAlertState(std::nullopt);
    // Old steps would apply onto a project they were not made on.
    m_undoManager.removeAllActions();
    // The state's own copy, normalised; the player, outro switches and mutes follow it.
    co_await adoptProject(m_projectState->project(), "loadServerVersion()");
}

void ProjectEditViewModel::cancelConflict()
{
    m_saveFlow.dropConflict();
    setAlertState(std::nullopt);
}

void ProjectEditViewModel::commitRename()
{
    // Compared before the write, which would make both names equal: saving "Mix" over "Mix" still
    // goes through setV3Project but sends no event.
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
