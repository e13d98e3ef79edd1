#include "app/Shell/ContentViewModel.h"

#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/CancellationScope.h"
#include "Core/Task/MainThread.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "app/Shell/SampleSelectionSession.h"
#include "app/Shell/ProjectEditorSession.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcContent, "com.melvaron.mac.ContentView")

ContentViewModel::ContentViewModel(QObject *parent)
    : QObject(parent)
    , m_tagSelection(new TagSelectionViewModel(this))
    , m_projectList(new MyProjectListViewModel(MyProjectPreviewAudio::live(), this))
{
    connect(m_tagSelection, &TagSelectionViewModel::selectedProjectChanged, this,
            &ContentViewModel::openCreatedProject);
    connect(m_projectList, &MyProjectListViewModel::sampleSelectionPresentationChanged, this,
            &ContentViewModel::openSavedProject);
    setProjectListRefresher([list = m_projectList] { return list->refresh(); });
    setEditorFactory([](std::shared_ptr<V3ProjectState> state) -> std::shared_ptr<ShellProjectEditorModel> {
        return std::make_shared<ProjectEditorSession>(std::move(state));
    });
    // Posted by the project list, which shows only under Projects with no project open.
    NotificationCenter::defaultCenter().observe(
        Notifications::navigateToCreateProjectTab, this, [this](const Notification &) {
            if (m_selectedItem == SidebarItem::projects && !hasOpenProject() && !isEditorOpen())
                setSelectedItem(SidebarItem::create);
        });
    // The store reports its first failure only, so this shows once.
    NotificationCenter::defaultCenter().observe(Notifications::localDataFailed, this, [this](const Notification &) {
        m_notifications.error(localDataFailedText());
    });
}

QString ContentViewModel::selectedItemRaw() const
{
    return m_selectedItem ? rawValue(*m_selectedItem) : QString();
}

ContentViewModel::Sidebar ContentViewModel::selectedSidebarItem() const
{
    if (!m_selectedItem)
        return Sidebar::None;
    switch (*m_selectedItem) {
    case SidebarItem::create: return Sidebar::Create;
    case SidebarItem::projects: return Sidebar::Projects;
    case SidebarItem::profile: return Sidebar::Profile;
    }
    return Sidebar::None;
}

QString ContentViewModel::saveFailedText()
{
    return Localization::localized(QStringLiteral("Could not save — please try again"),
                                   QStringLiteral("保存できませんでした。もう一度お試しください"));
}

QString ContentViewModel::saveFailedText(const std::exception_ptr &error)
{
    if (ProjectSaveHelper::isSessionExpired(error))
        return ProjectSaveHelper::sessionExpiredText();
    if (const auto refused = ProjectSaveHelper::refusalText(error))
        return Localization::localized(QStringLiteral("Could not save — "), QStringLiteral("保存できませんでした。"))
               + *refused;
    return saveFailedText();
}

QString ContentViewModel::localDataFailedText()
{
    return Localization::localized(
        QStringLiteral("Local data could not be read or written. Saving to the service still works."),
        QStringLiteral("ローカルデータを読み書きできませんでした。サービスへの保存は引き続き行えます。"));
}

QString ContentViewModel::appDisplayName()
{
    return QStringLiteral("MELVARON Vorl");
}

ProfileViewModel *ContentViewModel::profile()
{
    // Made on first use, so that content which never shows the profile reads none of its dependencies.
    if (!m_profile)
        m_profile = new ProfileViewModel(QStringLiteral(MELVARON_VERSION), this);
    return m_profile;
}

void ContentViewModel::select(const QString &rawItem)
{
    select(fromRawValue<SidebarItem>(rawItem));
}

void ContentViewModel::select(std::optional<SidebarItem> item)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (item == m_selectedItem)
        return;
    if (!requiresLeaveConfirmation()) {
        navigate(item);
        return;
    }
    // The sidebar keeps showing the old row until the dialog is answered.
    m_pendingNavigation = item;
    raiseLeaveDialog();
}

void ContentViewModel::raiseLeaveDialog()
{
    if (m_editor)
        m_editor->pausePlayback();
    if (m_sampleSelection)
        m_sampleSelection->pausePlaybackForNavigation();
    setShowUnsavedChangesAlert(true);
}

bool ContentViewModel::requiresLeaveConfirmation() const
{
    if (m_editor)
        return m_projectState ? m_projectState->hasUnsavedChanges() : true;
    if (m_sampleSelection)
        // A project never saved on the service asks even when unchanged.
        return m_sampleSelection->hasUnsavedChanges() || !m_sampleSelection->isPersistedProject();
    return false;
}

void ContentViewModel::navigate(std::optional<SidebarItem> item)
{
    closeOpenProject();
    setSelectedItem(item);
    if (item == SidebarItem::projects && m_refreshProjectList)
        m_refreshTask.start([refresher = m_refreshProjectList](CancellationToken cancellation) {
            return refresh(cancellation, refresher);
        });
}

void ContentViewModel::closeOpenProject()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_editor && !m_sampleSelection && !m_projectState)
        return;
    if (m_editor) {
        m_editor->leaveEditor(true, true);
        // Leaving does not wait for the audio to go down.
        shutDownAudio(m_editor);
        m_editor.reset();
    }
    if (m_sampleSelection) {
        // Lets the sample selection screen tear its model down.
        m_sampleSelection->setIsNavigatingToProjectEdit(false);
        m_sampleSelection.reset();
    }
    setProjectState(nullptr);
    // The created project is no longer the one shown.
    m_tagSelection->setSelectedProject(std::nullopt);
    emit openProjectChanged();
}

QCoro::Task<bool> ContentViewModel::saveOpenProject()
{
    // The editor holds the newest edits; sample selection underneath is not asked.
    if (auto editor = m_editor)
        co_return co_await editor->saveBeforeLeaving();
    if (auto sampleSelection = m_sampleSelection)
        co_return co_await sampleSelection->saveProject();
    co_return true;
}

void ContentViewModel::cancelLeave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Playback stays paused.
    m_pendingNavigation.reset();
    m_pendingQuit = false;
    setShowUnsavedChangesAlert(false);
}

void ContentViewModel::discardChangesAndLeave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setShowUnsavedChangesAlert(false);
    if (std::exchange(m_pendingQuit, false)) {
        m_quitting = true;
        m_saveTask.start([this](CancellationToken cancellation) { return quitAfterRunningSaves(cancellation); });
        return;
    }
    navigate(m_pendingNavigation);
    m_pendingNavigation.reset();
}

void ContentViewModel::saveAndLeave()
{
    MELVARON_ASSERT_MAIN_THREAD();
    const std::optional<SidebarItem> destination = m_pendingNavigation;
    const bool quit = std::exchange(m_pendingQuit, false);
    m_quitting = quit;
    m_pendingNavigation.reset();
    setShowUnsavedChangesAlert(false);
    m_saveTask.start([this, destination, quit](CancellationToken cancellation) {
        return saveAndLeave(cancellation, destination, quit);
    });
}

QCoro::Task<> ContentViewModel::saveAndLeave(CancellationToken cancellation, std::optional<SidebarItem> destination,
                                             bool quit)
{
    const std::shared_ptr<ShellSampleSelectionModel> saving = m_sampleSelection;
    // A save that fails tells the user why; one that throws has told nobody.
    std::exception_ptr thrown;
    bool saved = false;
    try {
        saved = co_await withCancellation(cancellation, [this] { return saveOpenProject(); });
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        qCWarning(lcContent) << "saving before leaving failed:" << e.what();
        thrown = std::current_exception();
    } catch (...) {
        qCWarning(lcContent) << "saving before leaving failed";
        thrown = std::current_exception();
    }
    cancellation.throwIfCancelled();
    if (!saved) {
        m_quitting = false; // the app stays open with the project
        if (thrown)
            m_notifications.error(saveFailedText(thrown));
        co_return;
    }
    // The user may have left and opened another project while this one saved;
    // that one must not be closed unasked.
    if (quit) {
        confirmQuit();
        co_return;
    }
    if (m_sampleSelection != saving)
        co_return;
    navigate(destination);
}

bool ContentViewModel::requestQuit()
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_quitConfirmed)
        return true;
    // Already asking, or already waiting to close.
    if (m_showUnsavedChangesAlert || m_quitting)
        return false;
    if (requiresLeaveConfirmation()) {
        m_pendingNavigation.reset();
        m_pendingQuit = true;
        raiseLeaveDialog();
        return false;
    }
    if (isSaveRunning()) {
        m_quitting = true;
        m_saveTask.start([this](CancellationToken cancellation) { return quitAfterRunningSaves(cancellation); });
        return false;
    }
    m_quitConfirmed = true;
    return true;
}

bool ContentViewModel::isSaveRunning() const
{
    return (m_editor && m_editor->isSaving()) || (m_sampleSelection && m_sampleSelection->isSaving());
}

QCoro::Task<> ContentViewModel::quitAfterRunningSaves(CancellationToken cancellation)
{
    // A save the user asked for finishes before the app goes; each has its own time-out.
    while (isSaveRunning())
        co_await cancellableSleep(std::chrono::milliseconds(50), cancellation);
    confirmQuit();
}

void ContentViewModel::confirmQuit()
{
    m_quitConfirmed = true;
    emit quitConfirmed();
}

void ContentViewModel::openProject(std::shared_ptr<V3ProjectState> state,
                                   std::shared_ptr<ShellSampleSelectionModel> sampleSelection)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!state || !sampleSelection) {
        qCWarning(lcContent) << "a project opens with its state and its sample selection";
        return;
    }
    // Not reached through the screens (no tab screen shows while a project is
    // open); a project still open goes as a sidebar change would drop it.
    closeOpenProject();
    setProjectState(std::move(state));
    m_editorAnalytics.reset();
    m_sampleSelection = std::move(sampleSelection);
    m_sampleSelection->onProjectEditRequested(
        this, [this, asking = std::weak_ptr<ShellSampleSelectionModel>(m_sampleSelection)] {
            if (const auto sampleSelection = asking.lock())
                handOverToEditor(sampleSelection);
        });
    m_editorAnalytics.trackLoopEditorShown();
    emit openProjectChanged();
}

void ContentViewModel::handOverToEditor(const std::shared_ptr<ShellSampleSelectionModel> &sampleSelection)
{
    // A project closed since, or replaced, hands over nothing.
    if (sampleSelection != m_sampleSelection)
        return;
    // Asked again while the editor is open (or still closing): it stays as it is.
    if (m_editor) {
        sampleSelection->clearProjectEditRequest();
        return;
    }
    // The screen keeps its model while it leaves the window for the editor, unless no
    // editor could be made.
    sampleSelection->setIsNavigatingToProjectEdit(true);
    sampleSelection->clearProjectEditRequest();
    if (!openEditor())
        sampleSelection->setIsNavigatingToProjectEdit(false);
}

void ContentViewModel::createProject()
{
    if (hasOpenProject()) {
        qCWarning(lcContent) << "a project is open: the Create screen's Next is ignored";
        return;
    }
    m_tagSelection->createProject();
}

void ContentViewModel::openCreatedProject()
{
    // Set back to none, or replaced by the next creation; only a new project opens.
    const std::optional<V3Project> &project = m_tagSelection->selectedProject();
    if (!project)
        return;
    // A creation that ends after another project was opened would drop that one's work unasked.
    if (hasOpenProject()) {
        qCWarning(lcContent) << "a created project arrived while another is open; it is not shown";
        return;
    }
    auto state = std::make_shared<V3ProjectState>(*project, true);
    auto session = std::make_shared<SampleSelectionSession>(
        state, m_tagSelection->genreTags(), m_tagSelection->instrumentTags(), m_tagSelection->selectedTagList());
    closeWhenTheScreenLeaves(session->viewModel().get());
    openProject(state, session);
}

void ContentViewModel::closeWhenTheScreenLeaves(SampleSelectionViewModel *model)
{
    // The screen's own leave (back, then save or discard) closes the project. Queued: the
    // close destroys the model, which is still inside the call that asked for it.
    connect(
        model, &SampleSelectionViewModel::shouldDismissSampleSelectionViewChanged, this,
        [this, model = QPointer<SampleSelectionViewModel>(model)] {
            if (model && model->shouldDismissSampleSelectionView() && m_sampleSelection
                && m_sampleSelection->screenModel() == model)
                navigate(m_selectedItem);
        },
        Qt::QueuedConnection);
}

void ContentViewModel::openSavedProject()
{
    // Consumed here and set back to none.
    const std::optional<SampleSelectionPresentation> presentation = m_projectList->sampleSelectionPresentation();
    if (!presentation)
        return;
    m_projectList->setSampleSelectionPresentation(std::nullopt);
    // An opening that ends after another project was opened would drop that one's work unasked.
    if (hasOpenProject()) {
        qCWarning(lcContent) << "a saved project arrived while another is open; it is not shown";
        return;
    }
    auto state =
        std::make_shared<V3ProjectState>(presentation->project, false, presentation->remoteId, presentation->etag);
    auto session = std::make_shared<SampleSelectionSession>(
        state, presentation->genreTags, presentation->instrumentTags, presentation->selectedGenreKeys);
    closeWhenTheScreenLeaves(session->viewModel().get());
    openProject(state, session);
}

bool ContentViewModel::showEditor(std::shared_ptr<ShellProjectEditorModel> editor)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!editor || !m_sampleSelection || !m_projectState)
        return false;
    m_editorAnalytics.trackSongEditorShown();
    m_editor = std::move(editor);
    emit openProjectChanged();
    return true;
}

bool ContentViewModel::openEditor()
{
    if (!m_projectState || m_editor)
        return false;
    // Reached from a model's notification: a failure to make the editor must not unwind
    // through the model that asked.
    std::shared_ptr<ShellProjectEditorModel> editor;
    try {
        editor = m_makeEditor(m_projectState);
    } catch (const std::exception &error) {
        qCWarning(lcContent) << "the song editor could not open:" << error.what();
        m_notifications.error(userText(std::current_exception()));
        return false;
    }
    return showEditor(std::move(editor));
}

ProjectEditViewModel *ContentViewModel::projectEditor() const
{
    const auto *session = dynamic_cast<const ProjectEditorSession *>(m_editor.get());
    return session ? session->viewModel() : nullptr;
}

void ContentViewModel::closeEditor(bool dismissPresentingFeature)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (!m_editor)
        return;
    if (m_sampleSelection)
        m_sampleSelection->setIsNavigatingToProjectEdit(false);
    m_closeEditorTask.start([this, editor = m_editor, dismissPresentingFeature](CancellationToken cancellation) {
        return closeEditorTask(cancellation, editor, dismissPresentingFeature);
    });
}

QCoro::Task<> ContentViewModel::closeEditorTask(CancellationToken cancellation,
                                                std::shared_ptr<ShellProjectEditorModel> editor,
                                                bool dismissPresentingFeature)
{
    if (!dismissPresentingFeature && editor->hasProjectState()) {
        // Only paused: sample selection takes the engine back.
        editor->leaveEditor(false, false);
    } else {
        // Not tied to the token: the audio goes down even when nobody waits for it.
        co_await shutDownAudio(editor);
        cancellation.throwIfCancelled();
    }
    // Leaving the project during the shut-down dropped it already; a newer
    // editor stays.
    if (m_editor != editor)
        co_return;
    if (!dismissPresentingFeature && m_sampleSelection)
        m_editorAnalytics.trackLoopEditorShown();
    m_editor.reset();
    emit openProjectChanged();
}

QCoro::Task<> ContentViewModel::shutDownAudio(std::shared_ptr<ShellProjectEditorModel> editor)
{
    try {
        co_await editor->shutDownAudio();
    } catch (const std::exception &e) {
        qCWarning(lcContent) << "editor audio shut-down failed:" << e.what();
    }
}

QCoro::Task<> ContentViewModel::refresh(CancellationToken cancellation, ProjectListRefresher refresher)
{
    // The list shows its own errors.
    try {
        co_await withCancellation(cancellation, [&] { return refresher(); });
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        qCWarning(lcContent) << "project list refresh failed:" << e.what();
    }
}

QString ContentViewModel::openProjectName() const
{
    return m_projectState ? m_projectState->project().name : QString();
}

void ContentViewModel::setSelectedItem(std::optional<SidebarItem> item)
{
    if (item == m_selectedItem)
        return;
    m_selectedItem = item;
    emit selectedItemChanged();
}

void ContentViewModel::setShowUnsavedChangesAlert(bool show)
{
    if (show == m_showUnsavedChangesAlert)
        return;
    m_showUnsavedChangesAlert = show;
    emit showUnsavedChangesAlertChanged();
}

void ContentViewModel::setProjectState(std::shared_ptr<V3ProjectState> state)
{
    if (state == m_projectState)
        return;
    disconnect(m_projectNameWatch);
    const QString oldName = openProjectName();
    m_projectState = std::move(state);
    if (m_projectState)
        m_projectNameWatch = connect(m_projectState.get(), &V3ProjectState::projectChanged, this,
                                     [this] { emit openProjectNameChanged(); });
    if (openProjectName() != oldName)
        emit openProjectNameChanged();
}
