#pragma once
// Stand-ins for the sample selection and editor models of an open project:
// they answer as told and record what the window content asked of them. A
// save suspends briefly, as a real one waits for the service.
#include "Core/Task/Cancellation.h"
#include "Core/Client/NotificationClient.h"
#include "V3APIClient/V3APIError.h"
#include "app/Shell/ShellProjectModels.h"

#include <QPointer>
#include <QStringList>
#include <stdexcept>

struct FakeSampleSelection : ShellSampleSelectionModel {
    bool unsaved = false;
    bool persisted = true;
    bool saveResult = true;
    bool saveThrows = false;
    bool throwsUnauthorised = false; // the thrown error is the service's refusal of the sign-in
    // A failed save shows this, as the real model says why it failed; empty: nothing.
    QString failureToast;
    int pauses = 0;
    int saves = 0;
    bool saving = false; // a save of the model's own is on its way
    QList<bool> navigatingToProjectEdit;
    QPointer<QObject> projectEditContext;
    std::function<void()> projectEditAsked;

    bool isSaving() const override { return saving; }

    bool hasUnsavedChanges() const override { return unsaved; }
    bool isPersistedProject() const override { return persisted; }
    void pausePlaybackForNavigation() override { ++pauses; }
    void setIsNavigatingToProjectEdit(bool navigating) override { navigatingToProjectEdit << navigating; }
    // "Go to Song Editor" on the screen: the request stands until the shell takes it back.
    bool projectEditRequested = false;
    void requestProjectEdit()
    {
        projectEditRequested = true;
        if (projectEditContext && projectEditAsked)
            projectEditAsked();
    }
    void onProjectEditRequested(QObject *context, std::function<void()> asked) override
    {
        projectEditContext = context;
        projectEditAsked = std::move(asked);
    }
    void clearProjectEditRequest() override { projectEditRequested = false; }
    QCoro::Task<bool> saveProject() override
    {
        ++saves;
        co_await cancellableSleep(std::chrono::milliseconds(5), CancellationToken());
        if (saveThrows && throwsUnauthorised)
            throw V3APIError(V3APIError::Case::unauthorized);
        if (saveThrows)
            throw std::runtime_error("service unreachable");
        if (!saveResult && !failureToast.isEmpty())
            Dependencies::current().get<NotificationClient>().error(failureToast);
        co_return saveResult;
    }
};

struct FakeProjectEditor : ShellProjectEditorModel {
    bool projectState = true;
    bool saveResult = true;
    QString failureToast; // as FakeSampleSelection's
    int pauses = 0;
    int saves = 0;
    int shutDownsStarted = 0;
    int shutDownsFinished = 0;
    bool saving = false; // as FakeSampleSelection's
    QList<std::pair<bool, bool>> leaves;

    bool isSaving() const override { return saving; }

    bool hasProjectState() const override { return projectState; }
    void pausePlayback() override { ++pauses; }
    void leaveEditor(bool stopPlayback, bool leavingProject) override
    {
        leaves << std::pair{stopPlayback, leavingProject};
    }
    QCoro::Task<> shutDownAudio() override
    {
        ++shutDownsStarted;
        co_await cancellableSleep(std::chrono::milliseconds(5), CancellationToken());
        ++shutDownsFinished;
    }
    QCoro::Task<bool> saveBeforeLeaving() override
    {
        ++saves;
        co_await cancellableSleep(std::chrono::milliseconds(5), CancellationToken());
        if (!saveResult && !failureToast.isEmpty())
            Dependencies::current().get<NotificationClient>().error(failureToast);
        co_return saveResult;
    }
};
