#include "app/Shell/ProjectEditorSession.h"

#include "Core/Client/NotificationClient.h"
#include "app/Shell/ContentViewModel.h"

ProjectEditorSession::ProjectEditorSession(std::shared_ptr<V3ProjectState> state)
    : m_model(std::make_unique<ProjectEditViewModel>(state->project(), true, state))
{
}

ProjectEditorSession::ProjectEditorSession(std::unique_ptr<ProjectEditViewModel> model)
    : m_model(std::move(model))
{
}

// The screen may still hold the model for a moment; QML sees it go through its pointer.
ProjectEditorSession::~ProjectEditorSession() = default;

QCoro::Task<> ProjectEditorSession::shutDownAudio()
{
    // The model outlives the await: the session holds it and the caller holds the session.
    co_await m_model->shutDownAudio();
}

QCoro::Task<bool> ProjectEditorSession::saveBeforeLeaving()
{
    const ProjectEditViewModel::LeaveSave result = co_await m_model->saveForLeaving();
    // The editor says why itself where it can (failureShown); the rest is said here.
    if (!result.saved && !result.failureShown)
        m_notifications.error(ContentViewModel::saveFailedText());
    co_return result.saved;
}
