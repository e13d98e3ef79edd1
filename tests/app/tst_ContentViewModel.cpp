// The main window content: the sidebar selection, the open project and the
// "Leave project?" question before a sidebar change drops unsaved work.
#include "Core/Notification/NotificationCenter.h"
#include "Core/Error/UserText.h"
#include "tests/support/Notices.h"
#include "app/Shell/ContentViewModel.h"
#include "tests/app/FakeProjectModels.h"
#include "tests/app/RecordedAnalytics.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Item = std::optional<SidebarItem>;

// The state and the fakes behind one open project, shared with the model under test. A test sets
// up results and reads counters through these pointers, and can still read them after the model
// has closed the project or been destroyed.
struct OpenProject {
    std::shared_ptr<V3ProjectState> state;
    std::shared_ptr<FakeSampleSelection> sampleSelection;
    std::shared_ptr<FakeProjectEditor> editor;
};

// The name is the only field set, so two songs differ only by it. Tests that need a changed
// project put one with another name into the state.
V3Project song(const QString &name)
{
    V3Project project;
    project.name = name;
    return project;
}

// A saved project opened in sample selection, and in the editor when asked.
OpenProject open(ContentViewModel &model, bool withEditor = false)
{
    // The state starts with the name "Night Drive", which later edits replace with another. The
    // editor pointer stays null unless it is asked for, and tests branch on that to tell which
    // screen is in front.
    OpenProject p{std::make_shared<V3ProjectState>(song(QStringLiteral("Night Drive")), false, QStringLiteral("r1"),
                                                   QStringLiteral("e1")),
                  std::make_shared<FakeSampleSelection>(), nullptr};
    // The project has to be open before the editor is shown: showEditor() refuses an editor when
    // no project is open, as editorAnalyticsAcrossOpenAndClose() checks.
    model.openProject(p.state, p.sampleSelection);
    if (withEditor) {
        p.editor = std::make_shared<FakeProjectEditor>();
        model.showEditor(p.editor);
    }
    return p;
}

// Turns the raw text of a data row into the value the model reports. Text that names no item, such
// as the empty string, gives an empty optional, which stands for no selection.
Item item(const QString &raw)
{
    return fromRawValue<SidebarItem>(raw);
}
} // namespace

// Drives the real ContentViewModel with fake screen models. Most tests open a project with open(),
// set flags on the fakes, change the sidebar or ask to quit, then compare the model's state with
// what the fakes, the notice recorder and the analytics list have collected. Saves and audio
// shutdowns finish later, so their results are awaited with QTRY_ checks.
class tst_ContentViewModel : public QObject {
    Q_OBJECT

    QStringList m_events;
    // Raised by the refresher that makeModel() installs. A test that builds its ContentViewModel
    // directly leaves it at zero.
    int m_refreshes = 0;
    // Keeps the recording analytics client in force while a test runs. It is declared after
    // m_events and so destroyed before it, which means the list the client was given outlives the
    // override.
    std::optional<Dependencies::Scope> m_scope;

    // Builds a model whose project list refresh only counts. The lambda captures the test object,
    // so the model must not outlive it; each test holds the model in a local pointer.
    std::unique_ptr<ContentViewModel> makeModel()
    {
        auto model = std::make_unique<ContentViewModel>();
        model->setProjectListRefresher([this]() -> QCoro::Task<> {
            // A QCoro task runs at once up to its first suspension, and this one has none. The
            // count is therefore up to date as soon as the model has called the refresher, and
            // tests read it without waiting.
            ++m_refreshes;
            co_return;
        });
        return model;
    }

    // Checks that nothing of a project is left: both flags are off and all three model pointers
    // are null. QVERIFY returns from the function it stands in, so a failure here is recorded but
    // the calling test goes on.
    static void verifyClosed(const ContentViewModel &model)
    {
        QVERIFY(!model.hasOpenProject());
        QVERIFY(!model.isEditorOpen());
        QVERIFY(!model.currentProjectState());
        QVERIFY(!model.sampleSelectionModel());
        QVERIFY(!model.projectEditModel());
    }

private slots:
    // Recording is switched on once for the whole run; init() then empties the list before each
    // test.
    void initTestCase() { notices::record(); }

    // Qt Test calls this before every test function and again for each data row, so counts such as
    // one refresh or one notice belong to that row alone.
    void init()
    {
        m_events.clear();
        m_refreshes = 0;
        notices::clear();
        // The override must be in place before a test opens a project, because opening already
        // reports "loop_editor_viewed".
        m_scope.emplace(
            Dependencies::override([&](Dependencies &d) { d.set<AnalyticsClient>(recordingAnalytics(m_events)); }));
    }
    // Ends the override after each row, so that the next init() sets its own over the normal
    // dependencies and not over the previous row's.
    void cleanup() { m_scope.reset(); }

    // Follows the selection through its three forms: the optional item, the raw text and the enum
    // property for QML. All three have to agree after each change, including the change to no
    // selection.
    void selection()
    {
        ContentViewModel model;
        // What the screens compare: the property QML reads.
        const auto shown = [&model] { return model.property("selectedItem").value<ContentViewModel::Sidebar>(); };
        // A new model starts on "create". Later tests count on this when they expect the sidebar
        // to have kept its old row.
        QCOMPARE(model.selectedItemRaw(), QStringLiteral("create"));
        QCOMPARE(shown(), ContentViewModel::Sidebar::Create);
        // The spy is attached before the first select(), so it also proves that choosing the
        // current row sends no signal.
        QSignalSpy changed(&model, &ContentViewModel::selectedItemChanged);
        model.select(QStringLiteral("create")); // the row already selected
        QCOMPARE(changed.count(), 0);
        model.select(QStringLiteral("profile"));
        QCOMPARE(model.selectedItem(), std::optional(SidebarItem::profile));
        QCOMPARE(shown(), ContentViewModel::Sidebar::Profile);
        model.select(QStringLiteral("projects"));
        QCOMPARE(shown(), ContentViewModel::Sidebar::Projects);
        model.select(QStringLiteral("Projects")); // raw values match exactly; anything else is no selection
        QCOMPARE(model.selectedItem(), std::nullopt);
        QCOMPARE(model.selectedItemRaw(), QString());
        QCOMPARE(shown(), ContentViewModel::Sidebar::None);
        // Create to profile, profile to projects and projects to none make three changes; the
        // repeated "create" at the start adds nothing.
        QCOMPARE(changed.count(), 3);
    }

    // The request moves the sidebar only when it stands on projects with no project open. In the
    // last two rows an open project keeps both the row and the project as they are.
    void createRequestSwitchesOnlyFromProjects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("projectOpen");
        QTest::addColumn<QString>("after");
        QTest::newRow("projects") << "projects" << false << "create";
        QTest::newRow("profile") << "profile" << false << "profile";
        QTest::newRow("none") << "" << false << "";
        QTest::newRow("project opened from the list") << "projects" << true << "projects";
        QTest::newRow("project opened from create") << "create" << true << "create";
    }
    void createRequestSwitchesOnlyFromProjects()
    {
        QFETCH(QString, from);
        QFETCH(bool, projectOpen);
        QFETCH(QString, after);
        ContentViewModel model;
        // Selected before the project is opened, since with a project open a change of row could
        // raise the leave question instead.
        model.select(from);
        OpenProject p;
        if (projectOpen)
            p = open(model);
        // The results are read straight after the post with no waiting, so the model has to react
        // before post() returns.
        NotificationCenter::defaultCenter().post(Notifications::navigateToCreateProjectTab);
        QCOMPARE(model.selectedItemRaw(), after);
        QCOMPARE(model.hasOpenProject(), projectOpen);
        QVERIFY(!model.showUnsavedChangesAlert());
    }

    // Without the editor, unsaved work or a project that was never saved is enough to ask. With
    // the editor open only the project state counts: the "editor, state unchanged" row has unsaved
    // set and persisted false and still leaves freely, while "editor, state changed" asks with
    // both of those looking saved.
    void leaveRule_data()
    {
        QTest::addColumn<bool>("projectOpen");
        QTest::addColumn<bool>("withEditor");
        QTest::addColumn<bool>("sampleSelectionUnsaved");
        QTest::addColumn<bool>("persisted");
        QTest::addColumn<bool>("stateChanged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asks");
        QTest::newRow("no project") << false << false << false << true << false << "profile" << false;
        QTest::newRow("saved, unchanged") << true << false << false << true << false << "profile" << false;
        QTest::newRow("saved, changed") << true << false << true << true << false << "projects" << true;
        QTest::newRow("never saved, unchanged") << true << false << false << false << false << "profile" << true;
        QTest::newRow("deselecting with changes") << true << false << true << true << false << "" << true;
        QTest::newRow("editor, state unchanged") << true << true << true << false << false << "profile" << false;
        QTest::newRow("editor, state changed") << true << true << false << true << true << "profile" << true;
    }
    void leaveRule()
    {
        QFETCH(bool, projectOpen);
        QFETCH(bool, withEditor);
        QFETCH(bool, sampleSelectionUnsaved);
        QFETCH(bool, persisted);
        QFETCH(bool, stateChanged);
        QFETCH(QString, target);
        QFETCH(bool, asks);
        // The same rule is checked twice: first as the plain answer of
        // requiresLeaveConfirmation(), then as what select() does with it.
        auto model = makeModel();
        OpenProject p;
        if (projectOpen) {
            p = open(*model, withEditor);
            // The flags are set after opening and before the first question, because the rule
            // reads them when it is asked. With no project these pointers are null, hence the
            // enclosing check.
            p.sampleSelection->unsaved = sampleSelectionUnsaved;
            p.sampleSelection->persisted = persisted;
            if (stateChanged)
                p.state->setProject(song(QStringLiteral("Night Drive II")));
        }
        QCOMPARE(model->requiresLeaveConfirmation(), asks);

        model->select(target);
        QCOMPARE(model->showUnsavedChangesAlert(), asks);
        if (asks) {
            // In the deselecting row the wanted item is itself empty, so pendingNavigation() looks
            // the same as with no question at all. The alert flag is what tells the two apart.
            QCOMPARE(model->pendingNavigation(), item(target));
            QCOMPARE(model->selectedItem(), Item(SidebarItem::create)); // the sidebar keeps the old row
            QVERIFY(model->currentProjectState() == p.state);
            // Asking pauses the screen models, once each. With the editor open the sample
            // selection beneath it is paused as well.
            QCOMPARE(p.sampleSelection->pauses, 1);
            if (p.editor)
                QCOMPARE(p.editor->pauses, 1);
        } else {
            // With nothing to lose, select() goes the whole way in one call: the row changes, the
            // project is closed and no pause is sent.
            QCOMPARE(model->pendingNavigation(), std::nullopt);
            QCOMPARE(model->selectedItem(), item(target));
            verifyClosed(*model);
            if (p.sampleSelection)
                QCOMPARE(p.sampleSelection->pauses, 0);
        }
    }

    // Choosing the row already selected must not count as leaving, whichever screen is in front.
    void sameRowDoesNothing_data()
    {
        QTest::addColumn<bool>("withEditor");
        QTest::newRow("sample selection") << false;
        QTest::newRow("editor") << true;
    }
    void sameRowDoesNothing()
    {
        QFETCH(bool, withEditor);
        auto model = makeModel();
        OpenProject p = open(*model, withEditor);
        // Both kinds of change are set, so a real change of row would raise the question with or
        // without the editor. The quiet result can then come only from the row being the same.
        p.sampleSelection->unsaved = true;
        p.state->setForceUnsavedChanges(true);
        model->select(SidebarItem::create);
        QVERIFY(!model->showUnsavedChangesAlert());
        QCOMPARE(p.sampleSelection->pauses, 0);
        QVERIFY(model->currentProjectState() == p.state);
        QCOMPARE(model->isEditorOpen(), withEditor);
        if (p.editor)
            QCOMPARE(p.editor->pauses, 0);
    }

    // Cancelling must give back the same objects and not equal copies, so the pointers are
    // compared. The fakes must also have recorded no leave, no shutdown and no change of the
    // editor hold.
    void cancelKeepsEverything()
    {
        auto model = makeModel();
        OpenProject p = open(*model, true);
        // Marks the state as changed without touching the project itself, which is what the rule
        // looks at while the editor is open.
        p.state->setForceUnsavedChanges(true);
        model->select(SidebarItem::projects);
        QVERIFY(model->showUnsavedChangesAlert());
        model->cancelLeave();
        QVERIFY(!model->showUnsavedChangesAlert());
        QCOMPARE(model->pendingNavigation(), std::nullopt);
        QCOMPARE(model->selectedItem(), Item(SidebarItem::create));
        QVERIFY(model->currentProjectState() == p.state);
        QVERIFY(model->sampleSelectionModel() == p.sampleSelection);
        QVERIFY(model->projectEditModel() == p.editor);
        QVERIFY(p.editor->leaves.isEmpty());
        QCOMPARE(p.editor->shutDownsStarted, 0);
        QVERIFY(p.sampleSelection->navigatingToProjectEdit.isEmpty());
        QCOMPARE(m_refreshes, 0);
        // Asked again on the next change.
        model->select(SidebarItem::projects);
        QVERIFY(model->showUnsavedChangesAlert());
    }

    // Discarding closes the project from either screen and then moves to the chosen row, which may
    // be no row.
    void discardLeaves_data()
    {
        QTest::addColumn<bool>("withEditor");
        QTest::addColumn<QString>("destination");
        QTest::newRow("sample selection to profile") << false << "profile";
        QTest::newRow("editor to projects") << true << "projects";
        QTest::newRow("editor to no selection") << true << "";
    }
    void discardLeaves()
    {
        QFETCH(bool, withEditor);
        QFETCH(QString, destination);
        auto model = makeModel();
        OpenProject p = open(*model, withEditor);
        // The first setting makes the sample selection row ask, the second makes the editor rows
        // ask, so one setup serves all three.
        p.sampleSelection->persisted = false;
        p.state->setForceUnsavedChanges(true);
        model->select(destination);
        QVERIFY(model->showUnsavedChangesAlert());
        model->discardChangesAndLeave();

        QVERIFY(!model->showUnsavedChangesAlert());
        QCOMPARE(model->pendingNavigation(), std::nullopt);
        QCOMPARE(model->selectedItem(), item(destination));
        QCOMPARE(model->selectedItemRaw(), destination);
        verifyClosed(*model);
        // The hold for the editor is released exactly once, and nothing is saved on the way out.
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, QList<bool>{false});
        QCOMPARE(p.sampleSelection->saves, 0);
        // The list is reloaded only when it is the destination: one refresh for "projects", none
        // for "profile" or for no selection.
        QCOMPARE(m_refreshes, destination == QLatin1String("projects") ? 1 : 0);
        if (withEditor) {
            // Leaving for good passes true twice to the editor and starts its shutdown, unlike a
            // return to the sample selection, which passes false twice and shuts nothing down.
            QCOMPARE(p.editor->leaves, (QList<std::pair<bool, bool>>{{true, true}}));
            QCOMPARE(p.editor->shutDownsStarted, 1);
            QCOMPARE(p.editor->saves, 0);
            QTRY_COMPARE(p.editor->shutDownsFinished, 1); // the model outlives the shell's hold on it
        }
    }

    // The first two rows end with the project closed and the new row selected. The other four keep
    // the project open and show one error, whose text depends on how the save failed.
    void saveAndLeave_data()
    {
        QTest::addColumn<bool>("withEditor");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("unauthorised");
        QTest::newRow("sample selection saves") << false << true << false << "projects" << false;
        QTest::newRow("editor saves") << true << true << false << "profile" << false;
        QTest::newRow("sample selection fails") << false << false << false << "profile" << false;
        QTest::newRow("sample selection throws") << false << false << true << "profile" << false;
        QTest::newRow("sample selection throws unauthorised") << false << false << true << "profile" << true;
        QTest::newRow("editor fails") << true << false << false << "projects" << false;
    }
    void saveAndLeave()
    {
        QFETCH(bool, withEditor);
        QFETCH(bool, saved);
        QFETCH(bool, throws);
        QFETCH(QString, destination);
        QFETCH(bool, unauthorised);
        auto model = makeModel();
        OpenProject p = open(*model, withEditor);
        p.sampleSelection->persisted = false;
        // The same outcome is given to both fakes where an editor exists, but with different
        // failure texts. The text that arrives therefore shows which of the two was asked to save.
        p.sampleSelection->saveResult = saved;
        p.sampleSelection->saveThrows = throws;
        p.sampleSelection->throwsUnauthorised = unauthorised;
        p.sampleSelection->failureToast = QStringLiteral("Failed to save project");
        p.state->setForceUnsavedChanges(true);
        if (p.editor) {
            p.editor->saveResult = saved;
            p.editor->failureToast = QStringLiteral("The editor could not save");
        }
        model->select(destination);
        model->saveAndLeave();

        // Closed at once; the project stays on screen while it saves.
        QVERIFY(!model->showUnsavedChangesAlert());
        QCOMPARE(model->pendingNavigation(), std::nullopt);
        QVERIFY(model->hasOpenProject());
        // saveAndLeave() returns before the save is done, so the counter is awaited on whichever
        // model is in front. The parentheses keep the conditional expression together as one macro
        // argument.
        QTRY_COMPARE((p.editor ? p.editor->saves : p.sampleSelection->saves), 1);
        QCOMPARE(p.sampleSelection->saves, withEditor ? 0 : 1); // the editor holds the newest edits

        if (saved) {
            // The row changes only after the save has succeeded, so this wait marks the end of the
            // whole sequence. The checks that follow can then read their values at once.
            QTRY_COMPARE(model->selectedItem(), item(destination));
            verifyClosed(*model);
            QCOMPARE(m_refreshes, destination == QLatin1String("projects") ? 1 : 0);
            QCOMPARE(notices::count(), 0);
            return;
        }
        // One message: the model's, which says why, or the shell's when the save threw.
        QTRY_COMPARE(notices::count(), 1);
        // The first message has arrived by now. The short wait gives a second one, from the other
        // source, time to show up before the count is checked again.
        QTest::qWait(30);
        QCOMPARE(notices::count(), 1);
        const Notice first = notices::all().first();
        QCOMPARE(first.style, Notice::Style::error);
        // The order of the cases matters: the unauthorised row also has throws set, so it must be
        // tested first or it would expect the general text. A save that only returns false falls
        // through to the text of the model that was asked.
        QCOMPARE(first.text, unauthorised ? QStringLiteral("Your sign-in has expired. Please sign in again.")
                             : throws     ? QStringLiteral("Could not save — please try again")
                             : withEditor ? QStringLiteral("The editor could not save")
                                          : QStringLiteral("Failed to save project"));
        // A failed save leaves the user where they were, with the same state and the same screen,
        // and without the question still showing.
        QCOMPARE(model->selectedItem(), Item(SidebarItem::create));
        QVERIFY(model->currentProjectState() == p.state);
        QCOMPARE(model->isEditorOpen(), withEditor);
        QVERIFY(!model->showUnsavedChangesAlert());
        QCOMPARE(m_refreshes, 0);

        // Choosing the item again asks again; a second failure is a new toast.
        model->select(destination);
        QVERIFY(model->showUnsavedChangesAlert());
        QCOMPARE(model->pendingNavigation(), item(destination));
        model->saveAndLeave();
        QTRY_COMPARE(notices::count(), 2);
        // The repeat is a second entry equal to the first. An equal message is thus posted again
        // and not swallowed as a duplicate.
        QCOMPARE(notices::all().last(), first);
        QVERIFY(model->hasOpenProject());
    }

    // A save still running when the user has moved on to another project
    // must not close that one.
    // Closing the window (or Quit) with a project open asks as leaving does.
    void closingTheWindow_data()
    {
        QTest::addColumn<QString>("open"); // "", "sample selection" or "editor"
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("saveRunning"); // a save of the screen's own is on its way
        QTest::addColumn<QString>("answer");   // to the leave dialog
        QTest::addColumn<bool>("saveWorks");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("saves"); // by the dialog's Save and leave
        QTest::addColumn<bool>("quits");
        QTest::newRow("nothing open") << "" << false << false << "" << true << false << 0 << true;
        QTest::newRow("sample selection, nothing edited")
            << "sample selection" << false << false << "" << true << false << 0 << true;
        QTest::newRow("sample selection edited, cancel")
            << "sample selection" << true << false << "cancel" << true << true << 0 << false;
        QTest::newRow("sample selection edited, discard")
            << "sample selection" << true << false << "discard" << true << true << 0 << true;
        QTest::newRow("sample selection edited, save")
            << "sample selection" << true << false << "save" << true << true << 1 << true;
        QTest::newRow("sample selection edited, save fails")
            << "sample selection" << true << false << "save" << false << true << 1 << false;
        QTest::newRow("editor edited, cancel") << "editor" << true << false << "cancel" << true << true << 0 << false;
        QTest::newRow("editor edited, discard") << "editor" << true << false << "discard" << true << true << 0 << true;
        QTest::newRow("editor edited, save") << "editor" << true << false << "save" << true << true << 1 << true;
        QTest::newRow("save in flight") << "sample selection" << false << true << "" << true << false << 0 << true;
        QTest::newRow("save in flight, edited, discard")
            << "editor" << true << true << "discard" << true << true << 0 << true;
    }
    void closingTheWindow()
    {
        QFETCH(QString, open);
        QFETCH(bool, edited);
        QFETCH(bool, saveRunning);
        QFETCH(QString, answer);
        QFETCH(bool, saveWorks);
        QFETCH(bool, asks);
        QFETCH(int, saves);
        QFETCH(bool, quits);
        // Built directly and not through makeModel(), as none of these rows looks at the project
        // list.
        ContentViewModel model;
        OpenProject p;
        // The fetched column hides the helper of the same name, so the helper has to be called
        // with the global qualifier. With nothing to open, all three pointers in p stay null.
        if (!open.isEmpty())
            p = ::open(model, open == "editor");
        // Changes both the sample selection's flag and the state, since which of them counts
        // depends on whether the editor is open.
        if (edited) {
            p.sampleSelection->unsaved = true;
            p.state->setProject(song(QStringLiteral("Edited")));
        }
        // Only the screen in front has the running save: with the editor open the sample
        // selection's flag stays false.
        if (p.sampleSelection) {
            p.sampleSelection->saving = saveRunning && !p.editor;
            p.sampleSelection->saveResult = saveWorks;
        }
        if (p.editor) {
            p.editor->saving = saveRunning;
            p.editor->saveResult = saveWorks;
        }
        // requestQuit() answers true when the window may close now. Otherwise a later
        // quitConfirmed says so, and the spy counts those.
        QSignalSpy confirmed(&model, &ContentViewModel::quitConfirmed);

        const bool closesAtOnce = model.requestQuit();
        // A question or a running save each hold the close back. For "save in flight" nothing is
        // asked, yet the answer is false and the confirmation comes later.
        QCOMPARE(closesAtOnce, !asks && !saveRunning);
        QCOMPARE(model.showUnsavedChangesAlert(), asks);
        if (asks) {
            QVERIFY(!model.requestQuit()); // a second close while asking changes nothing
            if (answer == "cancel")
                model.cancelLeave();
            else if (answer == "discard")
                model.discardChangesAndLeave();
            else
                model.saveAndLeave();
            QVERIFY(!model.showUnsavedChangesAlert());
        }
        // Even after discarding, a save already under way holds the quit back. The flags are
        // cleared by hand to play the end of that save, and only then may the confirmation come.
        if (saveRunning) {
            QTest::qWait(120);
            QCOMPARE(confirmed.count(), 0); // waits for the save on its way
            if (p.sampleSelection)
                p.sampleSelection->saving = false;
            if (p.editor)
                p.editor->saving = false;
        }
        // A close allowed at once sends no signal, so there is nothing to wait for. "Edited,
        // discard" expects one confirmation, "nothing open" expects none, and the pause after this
        // catches one too many.
        if (quits && !closesAtOnce)
            QTRY_COMPARE(confirmed.count(), 1);
        QTest::qWait(30);
        QCOMPARE(confirmed.count(), quits && !closesAtOnce ? 1 : 0);
        // Asks once more after everything has settled. After cancel or a failed save the edits are
        // still there and the answer is false again; in the other rows nothing stands in the way
        // and it is true.
        QCOMPARE(model.requestQuit(), quits || !asks);
        const int saved = (p.sampleSelection ? p.sampleSelection->saves : 0) + (p.editor ? p.editor->saves : 0);
        QCOMPARE(saved, saves);
        if (p.editor)
            QCOMPARE(p.sampleSelection->saves, 0); // the editor holds the newest edits
        if (!quits)
            QVERIFY(model.hasOpenProject());
    }

    // The first save is meant to end on profile, but before it finishes the user discards that
    // project, goes to projects and opens a second one. When the save ends, the second project
    // must still be open and the row still projects, so the old destination has been dropped.
    void lateSaveLeavesANewerProjectOpen()
    {
        auto model = makeModel();
        OpenProject first = open(*model);
        first.sampleSelection->unsaved = true;
        model->select(SidebarItem::profile);
        model->saveAndLeave();
        model->select(SidebarItem::projects);
        model->discardChangesAndLeave();
        OpenProject second = open(*model);
        QTRY_COMPARE(first.sampleSelection->saves, 1);
        QTest::qWait(30);
        QVERIFY(model->sampleSelectionModel() == second.sampleSelection);
        QCOMPARE(model->selectedItem(), Item(SidebarItem::projects));
    }

    // The model is destroyed while its save is still running. The save was made to fail, yet no
    // notice may appear once the model is gone.
    void windowGoneDuringSave()
    {
        auto model = makeModel();
        OpenProject p = open(*model);
        p.sampleSelection->saveResult = false;
        p.sampleSelection->unsaved = true;
        model->select(SidebarItem::profile);
        model->saveAndLeave();
        // The fake stays alive through p, so its save counter can still be read after this.
        model.reset();
        QTest::qWait(30);
        QCOMPARE(p.sampleSelection->saves, 1);
        QCOMPARE(notices::count(), 0);
    }

    // A refresh belongs to arriving at projects from another row. Leaving it, or choosing it while
    // already there, gives none.
    void switchingRefreshesOnlyTheProjectList_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("create to projects") << "create"
                                            << "projects" << 1;
        QTest::newRow("profile to projects") << "profile"
                                             << "projects" << 1;
        QTest::newRow("projects to create") << "projects"
                                            << "create" << 0;
        QTest::newRow("projects to profile") << "projects"
                                             << "profile" << 0;
        QTest::newRow("projects again") << "projects"
                                        << "projects" << 0;
    }
    void switchingRefreshesOnlyTheProjectList()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, refreshes);
        auto model = makeModel();
        model->select(from);
        // Getting to the starting row may itself have refreshed the list, as it does when that row
        // is projects. The counter starts again so only the second change is measured.
        m_refreshes = 0;
        model->select(to);
        QCOMPARE(m_refreshes, refreshes);
        QCOMPARE(model->selectedItemRaw(), to);
    }

    // No refresher was set on this model, so arriving at projects has nothing to call and must
    // still change the row.
    void withoutAListNothingRefreshes()
    {
        ContentViewModel model;
        model.select(SidebarItem::projects);
        QCOMPARE(model.selectedItem(), Item(SidebarItem::projects));
    }

    // "Go to Song Editor" on the open project's screen: the screen keeps its model while the
    // editor takes over, the request is taken back before the editor is made, and an editor
    // that cannot be made undoes the hold and says why.
    void handOverToTheEditor_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("opens") << false;
        QTest::newRow("the editor cannot be made") << true;
    }
    void handOverToTheEditor()
    {
        QFETCH(bool, fails);
        auto model = makeModel();
        OpenProject p = open(*model);
        // The hold and the request as the editor is made.
        QList<std::pair<QList<bool>, bool>> atMaking;
        std::shared_ptr<FakeProjectEditor> made;
        // The factory checks the state it is given and throws on another one. In the "opens" row
        // that would leave the editor closed and fail the checks below.
        model->setEditorFactory([&](std::shared_ptr<V3ProjectState> state) -> std::shared_ptr<ShellProjectEditorModel> {
            atMaking << std::pair{p.sampleSelection->navigatingToProjectEdit, p.sampleSelection->projectEditRequested};
            if (state != p.state)
                throw std::logic_error("the editor is made over another state");
            if (fails)
                throw std::runtime_error("no audio device");
            return made = std::make_shared<FakeProjectEditor>();
        });
        // Attached after the project is open, so the opening itself is not counted.
        QSignalSpy changed(model.get(), &ContentViewModel::openProjectChanged);

        p.sampleSelection->requestProjectEdit();
        // One entry means the factory ran once. At that moment the hold had been set to true and
        // the request was already back to false.
        QCOMPARE(atMaking, (QList<std::pair<QList<bool>, bool>>{{{true}, false}}));
        QVERIFY(!p.sampleSelection->projectEditRequested);
        QVERIFY(model->hasOpenProject());
        if (fails) {
            // The hold is set and then released, so the fake has recorded true followed by false.
            // No signal is sent, since the open project has not changed.
            QCOMPARE(p.sampleSelection->navigatingToProjectEdit, (QList<bool>{true, false}));
            QVERIFY(!model->isEditorOpen());
            QCOMPARE(changed.count(), 0);
            // The expected text comes from userText() for the same exception, so the check does
            // not depend on its exact wording. Comparing the whole list also rules out a second
            // notice.
            QCOMPARE(notices::all(),
                     (QList<Notice>{{Notice::Style::error,
                                     userText(std::make_exception_ptr(std::runtime_error("no audio device")))}}));
            QCOMPARE(m_events, QStringList{"loop_editor_viewed"});
            return;
        }
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, QList<bool>{true});
        QVERIFY(model->isEditorOpen());
        QVERIFY(model->projectEditModel() == made);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(notices::count(), 0);
        QCOMPARE(m_events, (QStringList{"loop_editor_viewed", "song_editor_viewed"}));
    }

    // Asked again with the editor open, the open editor stays and the hold with it; once
    // closed, the next request opens a new one; a project no longer open hands over nothing.
    void repeatedHandOverRequests()
    {
        auto model = makeModel();
        OpenProject p = open(*model);
        QList<std::shared_ptr<FakeProjectEditor>> made;
        // Every editor made is kept, so the size of the list tells how often the factory ran and
        // its last entry is the newest editor.
        model->setEditorFactory([&](std::shared_ptr<V3ProjectState>) -> std::shared_ptr<ShellProjectEditorModel> {
            made << std::make_shared<FakeProjectEditor>();
            return made.last();
        });
        p.sampleSelection->requestProjectEdit();
        QCOMPARE(made.size(), 1);
        p.sampleSelection->requestProjectEdit();
        QCOMPARE(made.size(), 1);
        // The second request is taken back even though no editor is made for it, so it does not
        // stay pending.
        QVERIFY(!p.sampleSelection->projectEditRequested);
        QVERIFY(model->projectEditModel() == made.first());
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, QList<bool>{true});

        model->closeEditor(false);
        QTRY_VERIFY(!model->isEditorOpen());
        p.sampleSelection->requestProjectEdit();
        QCOMPARE(made.size(), 2);
        QVERIFY(model->projectEditModel() == made.last());
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, (QList<bool>{true, false, true}));

        // navigate() changes the row without the leave question and closes the project. The
        // history is copied after it, so the comparison below covers only the late request.
        model->navigate(SidebarItem::projects);
        const QList<bool> left = p.sampleSelection->navigatingToProjectEdit;
        p.sampleSelection->requestProjectEdit();
        QCOMPARE(made.size(), 2);
        QVERIFY(!model->hasOpenProject());
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, left);
        // The next project hands over its own editor, not the closed one's.
        OpenProject next = open(*model);
        next.sampleSelection->requestProjectEdit();
        QCOMPARE(made.size(), 3);
        QVERIFY(model->isEditorOpen());
        QCOMPARE(next.sampleSelection->navigatingToProjectEdit, QList<bool>{true});
    }

    // The first view of each screen in a project has its own event, and later moves between the
    // two are reported as switches. Closing with false goes back to the sample selection at once
    // and leaves the audio running.
    void editorAnalyticsAcrossOpenAndClose()
    {
        auto model = makeModel();
        QVERIFY(!model->showEditor(std::make_shared<FakeProjectEditor>())); // no project open
        QVERIFY(m_events.isEmpty());

        OpenProject p = open(*model);
        QCOMPARE(m_events, QStringList{"loop_editor_viewed"});
        auto editor = std::make_shared<FakeProjectEditor>();
        QVERIFY(model->showEditor(editor));
        QVERIFY(model->isEditorOpen());
        QCOMPARE(m_events, (QStringList{"loop_editor_viewed", "song_editor_viewed"}));

        model->closeEditor(false);
        QCOMPARE(editor->leaves, (QList<std::pair<bool, bool>>{{false, false}}));
        QCOMPARE(editor->shutDownsStarted, 0);
        QVERIFY(!model->isEditorOpen());
        QVERIFY(model->sampleSelectionModel() == p.sampleSelection);
        // Showing an editor directly records no hold; only the close adds its release, so the
        // history holds a single false.
        QCOMPARE(p.sampleSelection->navigatingToProjectEdit, QList<bool>{false});
        QCOMPARE(m_events.last(), QStringLiteral("switch_song_to_loop"));

        QVERIFY(model->showEditor(std::make_shared<FakeProjectEditor>()));
        QCOMPARE(m_events.last(), QStringLiteral("switch_loop_to_song"));

        // A second project starts the first views again.
        model->navigate(SidebarItem::projects);
        // Drops whatever was reported up to here, so the list shows only what opening the second
        // project adds.
        m_events.clear();
        open(*model);
        QCOMPARE(m_events, QStringList{"loop_editor_viewed"});
    }

    // Either condition alone sends the close through the audio shutdown instead of a plain leave.
    // With the presenting flag set no switch is reported; without a project state it is.
    void editorCloseThatShutsDownAudio_data()
    {
        QTest::addColumn<bool>("dismissPresentingFeature");
        QTest::addColumn<bool>("projectState");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("presenting feature flag set") << true << true << QStringList{};
        QTest::newRow("editor without a project state") << false << false << QStringList{"switch_song_to_loop"};
    }
    void editorCloseThatShutsDownAudio()
    {
        QFETCH(bool, dismissPresentingFeature);
        QFETCH(bool, projectState);
        QFETCH(QStringList, events);
        auto model = makeModel();
        OpenProject p = open(*model, true);
        p.editor->projectState = projectState;
        // Opening the project and the editor has already reported two views, which are not part of
        // this check.
        m_events.clear();
        model->closeEditor(dismissPresentingFeature);
        QVERIFY(p.editor->leaves.isEmpty());
        QCOMPARE(p.editor->shutDownsStarted, 1);
        // The editor has to stay open while its shutdown runs, so this is read before any waiting
        // lets the event loop finish it.
        QVERIFY(model->isEditorOpen()); // until the audio is down
        QTRY_VERIFY(!model->isEditorOpen());
        QCOMPARE(p.editor->shutDownsFinished, 1);
        QCOMPARE(m_events, events);
        QVERIFY(model->sampleSelectionModel() == p.sampleSelection);
    }
};

// A core application without a GUI is enough here. It provides the event loop that QTRY_ checks
// and qWait() run while saves and shutdowns finish.
QTEST_GUILESS_MAIN(tst_ContentViewModel)
#include "tst_ContentViewModel.moc"
