#pragma once

// The shell's side of an open song editor: the editor model over the project's shared
// state, as the content area sees it (ShellProjectEditorModel). Main thread only.

#include "Core/Client/NotificationClient.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "app/Shell/ShellProjectModels.h"

#include <memory>

class ProjectEditorSession : public ShellProjectEditorModel {
public:
    // The editor of the state's current project, entered from sample selection.
    explicit ProjectEditorSession(std::shared_ptr<V3ProjectState> state);
    // Over a model made elsewhere (tests).
    explicit ProjectEditorSession(std::unique_ptr<ProjectEditViewModel> model);
    ~ProjectEditorSession() override;

    ProjectEditViewModel *viewModel() const { return m_model.get(); }

    bool hasProjectState() const override { return m_model->hasProjectState(); }
    void pausePlayback() override { m_model->pausePlayback(); }
    void leaveEditor(bool stopPlayback, bool leavingProject) override
    {
        m_model->leaveEditor(stopPlayback, leavingProject);
    }
    QCoro::Task<> shutDownAudio() override;
    QCoro::Task<bool> saveBeforeLeaving() override;
    bool isSaving() const override { return m_model->isSaving(); }

private:
    std::unique_ptr<ProjectEditViewModel> m_model;
    NotificationClient m_notifications = Dependencies::current().get<NotificationClient>();
};
