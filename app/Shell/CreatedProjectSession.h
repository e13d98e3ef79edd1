#pragma once
// What the shell holds for a project that tag selection created, while no sample
// selection screen is built over it: the leave rule reads its state, and "Save and
// leave" stores it on the service. Nothing plays, so there is nothing to pause.
// Main thread only.
#include "Core/ProjectState/V3ProjectState.h"
#include "V3APIClient/V3APIClient.h"
#include "app/Shell/ShellProjectModels.h"

#include <memory>

class LocalStore;

class CreatedProjectSession : public ShellSampleSelectionModel {
public:
    // Reads the service client and the local store once, here.
    explicit CreatedProjectSession(std::shared_ptr<V3ProjectState> state);

    bool hasUnsavedChanges() const override { return m_state->hasUnsavedChanges(); }
    bool isPersistedProject() const override { return m_state->isPersistedProject(); }
    void pausePlaybackForNavigation() override {}
    void setNavigatingToProjectEdit(bool navigating) override { m_navigatingToProjectEdit = navigating; }
    bool isNavigatingToProjectEdit() const { return m_navigatingToProjectEdit; }
    QCoro::Task<bool> saveProject() override;

private:
    std::shared_ptr<V3ProjectState> m_state;
    V3APIClient m_api;
    std::shared_ptr<LocalStore> m_localStore;
    bool m_navigatingToProjectEdit = false;
};
