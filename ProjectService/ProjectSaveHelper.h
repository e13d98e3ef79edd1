#pragma once

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Task/CancellationScope.h"
#include "V3APIClient/V3APIClient.h"
#include "V3APIClient/V3APIError.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <variant>

class LocalStore;
class V3ProjectState;

// What a save of the open project came to.
namespace SaveOutcomes {
// Saved; the project state is marked synced.
struct SavedToServer {
    V3PersistedProjectResponse response;
};
// The service's copy changed since the state's entity tag; nothing was written.
struct Conflict {
    V3PersistedProjectResponse serverResponse;
};
// A first save refused: the account is at its project limit.
struct ProjectLimitReached {
    qint64 current = 0;
    qint64 limit = 0;
    std::optional<QString> billingSource;
};
struct Failed {
    std::exception_ptr error;
    // The V3APIError in the error, bare or wrapped by the HTTP layer.
    std::optional<V3APIError> apiError() const;
};
// An overwrite found nothing to overwrite.
struct DeletedOnServer {};
// The service reports the project deleted (answer to a first save).
struct ProjectGone {};
} // namespace SaveOutcomes

using SaveOutcome = std::variant<SaveOutcomes::SavedToServer, SaveOutcomes::Conflict, SaveOutcomes::ProjectLimitReached,
                                 SaveOutcomes::Failed, SaveOutcomes::DeletedOnServer, SaveOutcomes::ProjectGone>;

// Stores the open project on the service: a first save, or an overwrite under
// the state's entity tag, then brings the state up to date. Never fails: every
// failure is an outcome. Main thread; one save of a state at a time is the
// caller's to keep.
namespace ProjectSaveHelper {

// The pause before the one repeat of a first save the service calls a
// duplicate. Called a duplicate again, the save was made by an earlier send
// under the same key, and the project it stored is looked up on the service.
constexpr std::chrono::milliseconds duplicateRepeatDelay{2000};

// `project` is the one to store, normally the one just put into the state.
// Every call to the service carries the token (by default the caller's scope):
// cancelling it aborts the pending request or ends the repeat wait, with a
// failed outcome.
QCoro::Task<SaveOutcome> save(V3Project project, V3ProjectState &state, V3APIClient client, LocalStore &localStore,
                              CancellationToken token = TaskCancellation::current());

// Overwrites the service's copy whatever its entity tag (the user kept the
// local version after a conflict).
QCoro::Task<SaveOutcome> forceSave(V3Project project, V3ProjectState &state, V3APIClient client,
                                   CancellationToken token = TaskCancellation::current());

// What every screen that saves tells the user when a save fails, or the
// account has no room for another project.
QString saveFailedText();
QString projectLimitText();
// A save the service refused as unauthorised: the sign-in has expired.
QString sessionExpiredText();
// Whether a save failed because the service refused the sign-in.
bool isSessionExpired(const std::exception_ptr &error);
// What a failed save (its `Failed::error`) tells the user.
QString failedSaveText(const std::exception_ptr &error);
// What the service refused in the request (a 422), in its words; nothing for other failures.
std::optional<QString> refusalText(const std::exception_ptr &error);
// A Save asked for while one is on its way.
QString saveInProgressText();

} // namespace ProjectSaveHelper
