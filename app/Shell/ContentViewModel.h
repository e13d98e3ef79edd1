#pragma once
// The main window content: the sidebar selection, the open project (its
// sample selection model, the editor model over it, and their shared editing
// state), and the "Leave project?" question asked before a sidebar change
// would drop unsaved work. Main thread only.
#include "Core/Client/NotificationClient.h"
#include "Core/Entity/RawValue.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/Cancellation.h"
#include "ProfileFeature/ProfileViewModel.h"
#include "MyProjectFeature/MyProjectListViewModel.h"
#include "TagSelectionFeature/TagSelectionViewModel.h"
#include "app/Shell/EditorViewAnalyticsCoordinator.h"
#include "app/Shell/ShellProjectModels.h"
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

enum class SidebarItem { create, projects, profile };
template <> struct RawValues<SidebarItem> {
    static constexpr std::array cases{std::pair{SidebarItem::create, "create"},
                                      std::pair{SidebarItem::projects, "projects"},
                                      std::pair{SidebarItem::profile, "profile"}};
};

class SampleSelectionViewModel;
class ProjectEditViewModel;

class ContentViewModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("ProjectEditFeature/ProjectEditViewModel.h")
    Q_MOC_INCLUDE("SampleSelectionFeature/SampleSelectionViewModel.h")
    // The selected item; None for no selection (shows Create).
    Q_PROPERTY(Sidebar selectedItem READ selectedSidebarItem NOTIFY selectedItemChanged)
    Q_PROPERTY(QString appDisplayName READ appDisplayName CONSTANT)
    Q_PROPERTY(bool showUnsavedChangesAlert READ showUnsavedChangesAlert NOTIFY showUnsavedChangesAlertChanged)
    Q_PROPERTY(bool hasOpenProject READ hasOpenProject NOTIFY openProjectChanged)
    Q_PROPERTY(bool isEditorOpen READ isEditorOpen NOTIFY openProjectChanged)
    // The song editor's model while the editor is open.
    Q_PROPERTY(ProjectEditViewModel *projectEditor READ projectEditor NOTIFY openProjectChanged)
    Q_PROPERTY(QString openProjectName READ openProjectName NOTIFY openProjectNameChanged)
    // The open project's sample selection view model, for its screen.
    Q_PROPERTY(SampleSelectionViewModel *sampleSelection READ sampleSelectionScreenModel NOTIFY openProjectChanged)
    // The Create screen's model, kept for the content's lifetime.
    Q_PROPERTY(TagSelectionViewModel *tagSelection READ tagSelection CONSTANT)
    // The Profile screen's model, made when the screen first shows and kept for the content's lifetime.
    Q_PROPERTY(ProfileViewModel *profile READ profile CONSTANT)
    // The Projects screen's model, kept for the content's lifetime.
    Q_PROPERTY(MyProjectListViewModel *projectList READ projectList CONSTANT)

public:
    // The sidebar selection as the screens compare it (SidebarItem, with None for no selection).
    enum class Sidebar { None, Create, Projects, Profile };
    Q_ENUM(Sidebar)

    // In the app language.
    static QString saveFailedText();
    // The shell's text for a save that failed with `error`: an expired sign-in says so.
    static QString saveFailedText(const std::exception_ptr &error);
    // The one toast for a local store that cannot be read or written.
    static QString localDataFailedText();

    explicit ContentViewModel(QObject *parent = nullptr);

    std::optional<SidebarItem> selectedItem() const { return m_selectedItem; }
    QString selectedItemRaw() const;
    Sidebar selectedSidebarItem() const;
    static QString appDisplayName();

    // A selection written by the sidebar; unknown raw values mean no selection.
    // Asks first when leaving would drop unsaved work.
    Q_INVOKABLE void select(const QString &rawItem);
    void select(std::optional<SidebarItem> item);

    // Whether a sidebar change now needs the leave dialog.
    bool requiresLeaveConfirmation() const;
    // Closes the open project without saving and selects `item`.
    void navigate(std::optional<SidebarItem> item);
    // Saves through the editor when it is open, else through sample selection.
    QCoro::Task<bool> saveOpenProject();

    // The leave dialog and the destination it holds.
    bool showUnsavedChangesAlert() const { return m_showUnsavedChangesAlert; }
    std::optional<SidebarItem> pendingNavigation() const { return m_pendingNavigation; }
    Q_INVOKABLE void cancelLeave();
    Q_INVOKABLE void discardChangesAndLeave();
    // Closes the dialog at once; leaves when the save succeeds, otherwise
    // shows an error toast and keeps the project open.
    Q_INVOKABLE void saveAndLeave();

    // The window is closing (its close button, or Quit): true when it may close
    // now. Otherwise the leave dialog asks first, or a save on its way is
    // awaited, and quitConfirmed() follows once the window may close.
    Q_INVOKABLE bool requestQuit();

    // Opens a project in sample selection, in place of the current tab's
    // screen. A project already open is replaced without any question: the
    // screens' own paths (a created project, one opened from Projects) open
    // nothing while a project is open.
    void openProject(std::shared_ptr<V3ProjectState> state, std::shared_ptr<ShellSampleSelectionModel> sampleSelection);
    // The editor made from the open sample selection takes over the detail
    // area; false (and nothing changes) when no project is open.
    bool showEditor(std::shared_ptr<ShellProjectEditorModel> editor);
    // The editor asked to be closed; sample selection underneath shows again.
    Q_INVOKABLE void closeEditor(bool dismissPresentingFeature);
    // Sample selection hands over: the song editor over the open project's state; false
    // (and the user told why) when none could be made.
    bool openEditor();
    // Makes the editor openEditor() shows; by default the song editor's session (tests
    // put their own).
    using EditorFactory = std::function<std::shared_ptr<ShellProjectEditorModel>(std::shared_ptr<V3ProjectState>)>;
    void setEditorFactory(EditorFactory factory) { m_makeEditor = std::move(factory); }
    ProjectEditViewModel *projectEditor() const;

    TagSelectionViewModel *tagSelection() const { return m_tagSelection; }
    ProfileViewModel *profile();
    MyProjectListViewModel *projectList() const { return m_projectList; }
    // The Create screen's "Next"; nothing while a project is open (the screen is
    // hidden then, and a press reaching it must not replace the open project).
    Q_INVOKABLE void createProject();

    bool hasOpenProject() const { return m_sampleSelection != nullptr; }
    bool isEditorOpen() const { return m_editor != nullptr; }
    QString openProjectName() const;
    const std::shared_ptr<V3ProjectState> &currentProjectState() const { return m_projectState; }
    const std::shared_ptr<ShellSampleSelectionModel> &sampleSelectionModel() const { return m_sampleSelection; }
    SampleSelectionViewModel *sampleSelectionScreenModel() const
    {
        return m_sampleSelection ? m_sampleSelection->screenModel() : nullptr;
    }
    const std::shared_ptr<ShellProjectEditorModel> &projectEditModel() const { return m_editor; }

    // Set once the project list exists; without one, switching to Projects
    // reloads nothing.
    void setProjectListRefresher(ProjectListRefresher refresher) { m_refreshProjectList = std::move(refresher); }

    // Reset when a project opens; told when either editor comes on screen.
    EditorViewAnalyticsCoordinator &editorAnalytics() { return m_editorAnalytics; }

signals:
    void selectedItemChanged();
    void showUnsavedChangesAlertChanged();
    void openProjectChanged();
    void openProjectNameChanged();
    // The window may close now; a close asked for again is let through.
    void quitConfirmed();

private:
    void setSelectedItem(std::optional<SidebarItem> item);
    void setShowUnsavedChangesAlert(bool show);
    // Playback pauses while the leave dialog asks.
    void raiseLeaveDialog();
    void setProjectState(std::shared_ptr<V3ProjectState> state);
    void closeOpenProject();
    // A project tag selection created opens, forced unsaved, without a remote id.
    void openCreatedProject();
    // A saved project the list fetched opens with its remote id and entity tag.
    void openSavedProject();
    void closeWhenTheScreenLeaves(SampleSelectionViewModel *model);
    // The open project's sample selection asked for the editor.
    void handOverToEditor(const std::shared_ptr<ShellSampleSelectionModel> &sampleSelection);
    QCoro::Task<> saveAndLeave(CancellationToken cancellation, std::optional<SidebarItem> destination, bool quit);
    bool isSaveRunning() const;
    QCoro::Task<> quitAfterRunningSaves(CancellationToken cancellation);
    void confirmQuit();
    QCoro::Task<> closeEditorTask(CancellationToken cancellation, std::shared_ptr<ShellProjectEditorModel> editor,
                                  bool dismissPresentingFeature);
    static QCoro::Task<> shutDownAudio(std::shared_ptr<ShellProjectEditorModel> editor);
    static QCoro::Task<> refresh(CancellationToken cancellation, ProjectListRefresher refresher);

    std::optional<SidebarItem> m_selectedItem = SidebarItem::create;
    std::optional<SidebarItem> m_pendingNavigation;
    NotificationClient m_notifications = Dependencies::current().get<NotificationClient>();
    // The leave dialog was raised by closing the window, not by the sidebar.
    bool m_pendingQuit = false;
    bool m_quitConfirmed = false;
    // Closing waits for a save; another close is ignored meanwhile.
    bool m_quitting = false;
    bool m_showUnsavedChangesAlert = false;
    std::shared_ptr<ShellSampleSelectionModel> m_sampleSelection;
    std::shared_ptr<ShellProjectEditorModel> m_editor;
    std::shared_ptr<V3ProjectState> m_projectState;
    QMetaObject::Connection m_projectNameWatch;
    ProjectListRefresher m_refreshProjectList;
    EditorFactory m_makeEditor;
    EditorViewAnalyticsCoordinator m_editorAnalytics;
    TagSelectionViewModel *m_tagSelection;
    ProfileViewModel *m_profile = nullptr;
    MyProjectListViewModel *m_projectList;

    // One stored task per concern; a new one replaces the old, and destroying
    // the model cancels them (last, so they go first).
    TaskHandle m_saveTask;
    TaskHandle m_closeEditorTask;
    TaskHandle m_refreshTask;
};
