#pragma once
// What the main window content calls on the models of an open project. The
// sample selection and editor view models implement these; the shell keeps
// them only while the project is open. Main thread only.
#include <QCoroTask>
#include <functional>

class QObject;
class SampleSelectionViewModel;

class ShellSampleSelectionModel {
public:
    virtual ~ShellSampleSelectionModel() = default;

    virtual bool hasUnsavedChanges() const = 0;
    // Saved on the service at least once.
    virtual bool isPersistedProject() const = 0;
    virtual void pausePlaybackForNavigation() = 0;
    // While true, the screen keeps its model when it leaves the window (the
    // editor is taking over).
    virtual void setIsNavigatingToProjectEdit(bool navigating) = 0;
    // The screen asks for the song editor ("Go to Song Editor"): `asked` runs each time it
    // asks, while `context` lives. The request stands until clearProjectEditRequest().
    virtual void onProjectEditRequested(QObject *context, std::function<void()> asked) = 0;
    virtual void clearProjectEditRequest() = 0;
    // True when saved; every other outcome is false, and the user has been told why
    // (a toast or an alert): the shell adds nothing.
    virtual QCoro::Task<bool> saveProject() = 0;
    // A save of the model's own is on its way to the service.
    virtual bool isSaving() const { return false; }
    // What the screen binds to; none for a model without a screen.
    virtual SampleSelectionViewModel *screenModel() const { return nullptr; }
};

class ShellProjectEditorModel {
public:
    virtual ~ShellProjectEditorModel() = default;

    // The editor works on the shared project state.
    virtual bool hasProjectState() const = 0;
    virtual void pausePlayback() = 0;
    // Returns at once; with both false the player is only paused, otherwise
    // it is stopped.
    virtual void leaveEditor(bool stopPlayback, bool leavingProject) = 0;
    virtual QCoro::Task<> shutDownAudio() = 0;
    // True when saved; every other outcome is false, and the user has been told why.
    virtual QCoro::Task<bool> saveBeforeLeaving() = 0;
    // A save of the model's own is on its way to the service.
    virtual bool isSaving() const { return false; }
};

// Reloads the project list; switching to Projects starts one.
using ProjectListRefresher = std::function<QCoro::Task<>()>;
