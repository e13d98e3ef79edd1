/*
 * Saves the project state shared with the shell through ProjectSaveHelper and reduces the outcome
 * to the yes or no that a leave waits for.
 */
#include "app/Shell/CreatedProjectSession.h"

#include "Core/CoreData/LocalStore.h"
#include "ProjectService/ProjectSaveHelper.h"

#include <variant>

CreatedProjectSession::CreatedProjectSession(std::shared_ptr<V3ProjectState> state)
    : m_state(std::move(state)), m_api(Dependencies::current().get<V3APIClient>()),
      m_localStore(Dependencies::current().get<LocalStore>())
{
}

QCoro::Task<bool> CreatedProjectSession::saveProject()
{
    // Held by the frame: the shell may drop the session while the save runs.
    const std::shared_ptr<V3ProjectState> state = m_state;
    const std::shared_ptr<LocalStore> store = m_localStore;
    const SaveOutcome outcome = co_await ProjectSaveHelper::save(state->project(), *state, m_api, *store);
    // Any outcome other than SavedToServer gives false, on which ContentViewModel::saveAndLeave
    // keeps the project open.
    co_return std::holds_alternative<SaveOutcomes::SavedToServer>(outcome);
}
