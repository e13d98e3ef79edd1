#pragma once

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Task/TaskScope.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class LocalStore;
class V3ProjectState;

// Saving the project an editor has open, and what each way a save ends comes
// to: stored (announced, said, counted), a conflict with its three answers
// (keep mine, load the service's version, cancel), deleted on the service,
// gone, the project limit, a failure. Edits made while a save is out stay in
// the state as unsaved (ProjectSaveHelper). One save at a time: the flow keeps
// isSaving, the conflict's service copy and the running save; the editor keeps
// its questions (alerts) and its own copy of the project, and hands both over
// through `Editor`. The user is told through the notification client. Main
// thread only.
class ProjectSaveFlow : public QObject {
    Q_OBJECT

public:
    // Which of the editor's questions a save's end opens.
    enum class Question { conflict, deletedOnServer, projectGone };
    // The editor's save that a failure came from.
    enum class Route { save, keepMine, leaving };

    struct LeaveSave {
        bool saved = false;
        // The user was told why not (a reached limit, a gone project, a refused save,
        // the outcome of a save it waited for); of any other failure the caller tells.
        bool failureShown = false;
    };

    // What the editor gives the flow; what it leaves empty does nothing.
    struct Editor {
        AnalyticsEvent::Editor analyticsEditor = AnalyticsEvent::Editor::song;
        // Where a reached project limit is counted; none counts nothing.
        std::optional<AnalyticsScreen> limitScreen;
        // What a stored save says (in the current language).
        std::function<QString()> savedText;
        // A save for leaving opens the conflict question too, as the user's own
        // save does; otherwise it ends quietly on it. The deleted question is always
        // opened: its "Save New Copy" is the one way left to keep the work.
        bool leavingAsks = false;
        // A save that has started runs to its end when the editor goes (its
        // outcome then reaches nobody); otherwise the editor's going cancels it.
        bool outlivesEditor = false;

        // The project a save starting now stores, read after waiting for a
        // running one (the editor may first hand it to the state).
        std::function<V3Project()> projectToSave;
        // Whether anything is left to save once a running save ended.
        std::function<bool()> hasUnsavedChanges;
        std::function<void(Question)> ask;
        // The editor's copy of the project becomes the new copy (a new id) that
        // "Save New Copy" is about to store.
        std::function<void(const V3Project &)> adoptNewCopy;
        // A stored save brought the state up to date; before it is announced.
        std::function<void()> synced;
        // Logs a failure where the editor logs its errors.
        std::function<void(const std::exception_ptr &, Route)> report;
        // Told of a save stored; without it, the app's notification centre is.
        std::function<void(const V3PersistedProjectResponse &)> onProjectSaved;
    };

    // Without a state, nothing is saved on the service (savedLocally() and
    // failedLocally() still tell and count).
    ProjectSaveFlow(std::shared_ptr<V3ProjectState> state, V3APIClient api, std::shared_ptr<LocalStore> localStore,
                    Editor editor, QObject *parent = nullptr);
    ~ProjectSaveFlow() override;

    bool isSaving() const { return m_isSaving; }
    // The service's copy a conflict found, until it is answered.
    const std::optional<V3PersistedProjectResponse> &pendingConflictResponse() const { return m_pendingConflict; }

    // While a save runs, tells the user a new one must wait, and returns true.
    bool refusesWhileSaving();
    // Starts the user's save (forced: an overwrite past the service's entity
    // tag, the answer "keep mine" to a conflict); returns at once. False when
    // nothing started: no state, or a save already runs (the user is told).
    // `thenSaved` runs after a stored save was announced.
    bool start(bool forced, std::function<void()> thenSaved = {});
    // "Save New Copy", the answer to a project deleted on the service (or whose
    // save key is gone there): the work is kept as a second project. It takes a
    // new id (the service may refuse the old one as deleted), the state holds no
    // remote id or entity tag and is neither persisted nor saved until the copy is
    // stored, and the ordinary save creates it. (A save that finds the project deleted has already left the state
    // without the service's copy: not persisted, unsaved, so that any later save
    // creates it too.) Returns as start().
    bool startNewCopy(std::function<void()> thenSaved = {});
    // A running save is waited for and its outcome taken; then what was edited
    // since is saved. Quiet when stored; carries the caller's cancellation.
    QCoro::Task<LeaveSave> saveForLeaving();

    // The conflict answered "load the service's version": the state takes it
    // and the user is told. Returns it; none when no conflict is open.
    std::optional<V3PersistedProjectResponse> takeServerVersion();
    // The conflict answered "cancel": the local version stays, unsaved.
    void dropConflict();

    // A save without the service (an editor without a shared state).
    void savedLocally(std::optional<qint64> trackCount);
    void failedLocally(std::exception_ptr error);

    static QString loadedServerVersionText();

signals:
    void isSavingChanged();
    void pendingConflictResponseChanged();
    // Any route's save is over and its outcome shown; `saved` when the service stored it.
    void saveEnded(bool saved);

private:
    QCoro::Task<> run(V3Project project, bool forced, CancellationToken alive, std::function<void()> thenSaved);
    QCoro::Task<SaveOutcome> send(V3Project project, bool forced, CancellationToken token);
    void setIsSaving(bool saving);
    void setPendingConflict(std::optional<V3PersistedProjectResponse> response);
    void endSave(const SaveOutcome &outcome, bool forced);
    LeaveSave endLeaveSave(const SaveOutcome &outcome);
    void forgetDeletedProject();
    void announce(const V3PersistedProjectResponse &response);
    void countSaved(std::optional<qint64> trackCount);
    void projectLimitReached(qint64 current, qint64 limit);
    void fail(std::exception_ptr error, Route route);
    void ask(Question question);
    void tell(Notice::Style style, const QString &text);

    const std::shared_ptr<V3ProjectState> m_state;
    const V3APIClient m_api;
    const std::shared_ptr<LocalStore> m_localStore;
    const AnalyticsClient m_analytics;
    const UserDefaultsClient m_userDefaults;
    const NotificationClient m_notifications;
    const Editor m_editor;
    bool m_isSaving = false;
    std::optional<V3PersistedProjectResponse> m_pendingConflict;
    TaskScope m_tasks;
};
