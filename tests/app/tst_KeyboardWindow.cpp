// The keyboard in the shell's real window after a browser sign-in against the
// development service: Tab from a screen's first control meets every control once,
// in reading order, and each draws the focus ring; Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y
// undo and redo in both editors as their buttons do; Escape and Enter in the alerts.
// MELVARON_SCREENSHOT_DIR keeps the pictures.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "CoreUI/AppStyle.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "ProjectEditFeature/TimelineViewContext.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/WindowTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>

// These plugins are linked into the test statically, so nothing registers their QML types unless
// they are imported by name here. Without a plugin's line, QML that imports its module fails to
// load at run time though the test still builds.
Q_IMPORT_QML_PLUGIN(Melvaron_CoreUIPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_TagSelectionPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_ProjectEditPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_ProjectEditTimelinePlugin)

using namespace windowtest;

namespace {

// The name a focused item goes by: its own, or its nearest named ancestor's (a key
// handler or ring inside a control).
QString nameOf(QQuickItem *item)
{
    // The parameter itself climbs the parent chain, so the nearest named item wins. A null item
    // skips the loop and gets the same placeholder as a chain without names, which lets callers
    // pass activeFocusItem() without checking it.
    for (; item; item = item->parentItem())
        if (!item->objectName().isEmpty())
            return item->objectName();
    return QStringLiteral("<unnamed>");
}

// Widens a rectangle by four pixels on each side, so that a ring drawn just outside the control is
// counted with it. A control of 100 by 40 at (10, 10) becomes 108 by 48 at (6, 6).
QRect grown(QRect rect)
{
    return rect.adjusted(-4, -4, 4, 4);
}

// The first shown item under `root` whose name starts with `prefix`.
QQuickItem *firstNamed(QQuickItem *root, const QString &prefix)
{
    // A hidden item ends the search for its whole branch, so a match inside a closed panel is not
    // returned. The null check lets a failed lookup be passed straight in.
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName().startsWith(prefix))
        return root;
    // The search goes depth first through the children in their own order, and a parent is tested
    // before its children. The result is therefore the earliest match in declaration order, not
    // the one nearest the root.
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = firstNamed(child, prefix))
            return found;
    return nullptr;
}

// The stops of Tab under `scope`, in the order the items are declared: shown, enabled
// and taking the focus by Tab.
void collectStops(QQuickItem *item, QList<QQuickItem *> &stops)
{
    // A hidden or disabled item takes its children out of the result with it, as Qt Quick hides
    // and disables a parent's children too.
    if (!item->isVisible() || !item->isEnabled())
        return;
    // The item is added before its children are visited, so a container that takes the focus comes
    // ahead of the controls inside it. The walk goes on below it, since a stop may hold further
    // stops.
    if (item->activeFocusOnTab())
        stops << item;
    for (QQuickItem *child : item->childItems())
        collectStops(child, stops);
}

// Collects from the children and not from `scope` itself, so a scope that accepts Tab is not
// counted among its own stops. An empty or fully disabled scope gives an empty list.
QList<QQuickItem *> stopsUnder(QQuickItem *scope)
{
    QList<QQuickItem *> stops;
    for (QQuickItem *child : scope->childItems())
        collectStops(child, stops);
    return stops;
}

// An item counts as inside itself, because the comparison comes before the step to the parent. A
// null item, such as a lost focus, gives false.
bool isInside(const QQuickItem *scope, const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (item == scope)
            return true;
    return false;
}

// Whether a prompt search under `root` still waits for its results (a list that grows
// while Tab walks it would change the stops).
bool searchLoading(QQuickItem *root)
{
    if (!root->isVisible())
        return false;
    // The controller is recognised by its properties and not by its type: an item without one
    // gives a null pointer, and a controller without `resultsState` is passed over. A
    // `resultsState` of 0 or a true `isSearching` counts as waiting; otherwise the search goes on
    // into the children.
    if (auto *controller = root->property("controller").value<QObject *>())
        if (controller->property("resultsState").isValid()
            && (controller->property("resultsState").toInt() == 0 || controller->property("isSearching").toBool()))
            return true;
    for (QQuickItem *child : root->childItems())
        if (searchLoading(child))
            return true;
    return false;
}

} // namespace

// Runs each data row against a shell of its own. The helpers build on one another in a fixed
// order: openWindow() sets the window and content model, openComposedProject() adds the selection
// model and screen, and openEditor() starts from that screen. The Qt Test macros leave just the
// function they stand in, so callers look at QTest::currentTestFailed() after a helper and return
// themselves.
class tst_KeyboardWindow : public WindowTestBase {
    Q_OBJECT
    std::shared_ptr<AudioPlayerService> m_player;
    // Optional, so that a shell can be built in place for a row and destroyed in cleanup(). The
    // raw pointers below are borrowed from its window and must not be used after that.
    std::optional<AppShell> m_shell;
    // URLs the shell asked to have opened. They are recorded here, not handed to a browser, and
    // the list is passed to the sign-in helper together with the shell.
    QList<QUrl> m_opened;
    QQuickWindow *m_window = nullptr;
    ContentViewModel *m_content = nullptr;
    SampleSelectionViewModel *m_selection = nullptr;
    QQuickItem *m_screen = nullptr;

    void openWindow()
    {
        // Cleared before the new shell exists, so that a URL from an earlier row cannot be taken
        // for this one's.
        m_opened.clear();
        // The callback records the URL and returns true, as if it had been opened. It captures
        // `this`, so the shell has to be gone before the test object is; cleanup() sees to that
        // after each row.
        AppShell &shell = m_shell.emplace([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        m_window = keptOrSignedInWindow(shell, m_opened);
        QVERIFY(m_window);
        // The view model is reached as a child object of the view in the scene, so the test works
        // on the instance that the window shows and does not create a second one.
        m_content = findItem(m_window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(m_content);
    }

    // A project composed from genres on sample selection, its audio ready and the
    // first-open offer declined.
    void openComposedProject(const QString &language)
    {
        openWindow();
        // A failed QVERIFY in openWindow() returns from openWindow() alone. Without this check the
        // steps below would go on with null pointers and crash, which would hide the real failure.
        if (QTest::currentTestFailed())
            return;
        composeFromGenres(m_window, m_content, language);
        if (QTest::currentTestFailed())
            return;
        // The cast gives null if the content model offers no such screen model, and the next line
        // then stops the helper before the model is used.
        m_selection = qobject_cast<SampleSelectionViewModel *>(m_content->sampleSelectionScreenModel());
        QVERIFY(m_selection);
        // The assignment stands inside the retried expression, so the screen is looked up again at
        // each try until it exists and is shown. A lookup done once before the wait could keep a
        // null pointer.
        QTRY_VERIFY((m_screen = findItem(m_window->contentItem(), QStringLiteral("sampleSelectionScreen")))
                    && m_screen->isVisible());
        // Composing goes on in the background after the screen appears. Both flags have to be down
        // before a test touches the tracks, and the limit is a minute because this includes
        // preparing audio.
        QTRY_VERIFY_WITH_TIMEOUT(!m_selection->isPreparingAudio() && !m_selection->isLoading(), 60000);
        QVERIFY(declineTutorialOffer(m_window, m_screen));
        QTRY_VERIFY(findItem(m_screen, QStringLiteral("playButton"))->isEnabled());
    }

    // Reads the ids from the model at each call, in the model's order. Tests can therefore compare
    // one call made before an edit with another made after it.
    QStringList trackIds() const
    {
        QStringList ids;
        for (const V3Track &track : m_selection->tracks())
            ids << track.id;
        return ids;
    }

    ProjectEditViewModel *openEditor()
    {
        click(m_window, findItem(m_screen, QStringLiteral("goToSongEditorButton")));
        ProjectEditViewModel *editor = nullptr;
        // The QTRY macros contain a plain `return;`, which does not compile in a function that
        // returns a pointer. The lambda returns void and gives them a place to stand; a failure
        // inside it is picked up after the call.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(m_content->projectEditor())),
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 60000);
            QTRY_VERIFY(findItem(m_window->contentItem(), QStringLiteral("timelineView"))->isVisible());
        }();
        // The pointer may already be set when a later wait fails, so the test's state decides and
        // not the pointer. Callers can take null to mean that a failure is already recorded, and
        // simply return.
        return QTest::currentTestFailed() ? nullptr : editor;
    }

    // One stop of Tab: the window's picture, the focused item's place in it and the place
    // of the item focused before.
    struct Stop {
        // Borrowed from the scene and used again at the next stop to measure where the control
        // stands by then.
        QQuickItem *item = nullptr;
        QString name;
        QImage shot;
        // The control's place in the window when `shot` was taken, already grown by the margin for
        // the ring.
        QRect rect;
        // Where the control of the stop before lies in this stop's picture. It stays empty for the
        // first stop, which has none before it.
        QRect previousRect;
    };

    // The stops Tab meets from `first` until it comes back to it.
    QList<Stop> tabCycle(QQuickItem *first)
    {
        QList<Stop> stops;
        // The focus is given with the Tab reason, because controls can tell keyboard focus from a
        // click and draw the ring for the former.
        first->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem *focused = m_window->activeFocusItem();
        // The walk ends when the focus returns to `first`, when no item has it, or after 400
        // stops. The limit keeps a ring that leaves out `first` from running without end.
        while (focused && stops.size() < 400) {
            // The reveal's scroll and the ring drawn.
            Stop stop{focused, nameOf(focused), grabStill(m_window), grown(sceneRect(focused)), {}};
            // Measured again now and not copied from the stop before, since moving the focus may
            // have scrolled the view. If a control stood at y 500 and the view scrolled by 60, the
            // comparison must look at y 440 in the new picture.
            if (!stops.isEmpty())
                stop.previousRect = grown(sceneRect(stops.last().item));
            stops << stop;
            QTest::keyClick(m_window, Qt::Key_Tab);
            focused = m_window->activeFocusItem();
            // Checked before the item is added, so `first` stands in the list once and a ring of n
            // stops takes n presses of Tab. After a full round `first` has the focus again, and
            // the walks back with Shift+Tab start from there.
            if (focused == first)
                break;
        }
        return stops;
    }

    // Every stop draws the ring: more of the accent colour round it while it has the
    // focus than at the next stop, when it has not.
    static void checkRings(const QList<Stop> &stops)
    {
        // Taken from the app's own style, so a change of the accent colour needs no change here.
        const QColor accent = AppStyle::color().primary;
        QStringList missing;
        // A stop is judged against the picture of the one after it, so the loop ends one short of
        // the list's end. A list of one stop has nothing to compare.
        for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
            const Stop &stop = stops[i];
            const Stop &next = stops[i + 1];
            // The margin can reach past the window's edge, so the rectangle is cut to the picture
            // before its pixels are counted.
            const int focused = pixelsNear(stop.shot, stop.rect.intersected(stop.shot.rect()), accent);
            const int after = pixelsNear(next.shot, next.previousRect.intersected(next.shot.rect()), accent);
            // The shorter side of the grown rectangle is the least gain accepted. A control of 120
            // by 40 grows to 128 by 48 and so needs 48 more accent pixels with the focus than
            // without.
            const int edge = std::min(stop.rect.width(), stop.rect.height());
            // The difference is what counts, so a control filled with the accent colour does not
            // pass by its fill: 900 pixels with the focus and 890 without is a gain of 10, too
            // little for an edge of 48. Failures are gathered so that one run names them together.
            if (focused - after < edge)
                missing << QStringLiteral("%1 (%2 against %3)").arg(stop.name).arg(focused).arg(after);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", ")));
    }

private slots:
    void initTestCase()
    {
        // The service is started before the player and its factory are set up, and stopped last in
        // cleanupTestCase().
        startService();
        m_player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
        // The factory holds the player weakly, so m_player decides how long it lives. Once that is
        // reset, lock() gives null and no player is brought back during shutdown.
        DependencyKey<AudioPlayerService>::setLiveFactory(
            [weak = std::weak_ptr<AudioPlayerService>(m_player)] { return weak.lock(); });
    }
    // Qt Test calls this before each data row and not just before each function, so a project
    // saved in one row does not turn up in the list of the next.
    void init() { QVERIFY(control(QStringLiteral("reset"))); }
    void cleanup()
    {
        // Runs after failed rows as well, so it cannot count on how far a test came. The shell is
        // destroyed first, and the pointers into its window are then cleared.
        disarmFaults();
        m_shell.reset();
        m_window = nullptr;
        m_screen = nullptr;
        m_selection = nullptr;
    }
    void cleanupTestCase()
    {
        // The reference kept by the dependency container is dropped before the test's own, so that
        // it does not keep the player alive while the service is being stopped.
        Dependencies::current().set<AudioPlayerService>(nullptr);
        m_player.reset();
        stopService();
    }

    // From the sidebar's first row Tab meets every control of the screen once, in
    // reading order, and comes back; each draws the ring while it has the focus.
    void tabMeetsEveryControlOnce_data()
    {
        // The value of `screen` is more than a label: it chooses the branch, completes the
        // sidebar's object name ("projects" gives "sidebar-projects") and goes into the names of
        // the screenshots.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("Create") << "create" << false;
        QTest::newRow("Projects") << "projects" << true;
        QTest::newRow("Profile") << "profile" << false;
        QTest::newRow("sample selection") << "sampleSelection" << true;
        QTest::newRow("song editor") << "editor" << false;
    }
    void tabMeetsEveryControlOnce()
    {
        QFETCH(QString, screen);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        // Tab starts at the sidebar on each of these screens, so its three rows open the expected
        // list and the screen's own controls follow from index 3.
        const QStringList sidebar{"sidebar-create", "sidebar-projects", "sidebar-profile"};
        QStringList expected = sidebar;
        ProjectEditViewModel *editor = nullptr;
        if (screen == QLatin1String("sampleSelection") || screen == QLatin1String("editor")) {
            openComposedProject(language);
            if (QTest::currentTestFailed())
                return;
            // openEditor() gives null just when it has recorded a failure, so a plain return is
            // enough here.
            if (screen == QLatin1String("editor") && !(editor = openEditor()))
                return;
        } else {
            openWindow();
            if (QTest::currentTestFailed())
                return;
            // No click is made for "create", because the window opens on that screen.
            if (screen != QLatin1String("create"))
                click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-") + screen));
        }
        QQuickItem *content = m_window->contentItem();
        if (screen == QLatin1String("create")) {
            TagSelectionViewModel *tags = m_content->tagSelection();
            // The cards are part of the expected list, so they have to be loaded before it is
            // built. Cards arriving during the walk would add stops that the list lacks.
            QTRY_COMPARE(tags->loadingState(), TagSelectionViewModel::LoadingState::loaded);
            for (const CardItem &card : tags->shownCards()->cards())
                expected << QStringLiteral("card-") + card.id; // "Next" waits for a pick
        } else if (screen == QLatin1String("projects")) {
            // The account has no projects after the reset in init(), so the empty state is what
            // has to appear, with its one button.
            QTRY_VERIFY(findVisibleItem(content, QStringLiteral("emptyState")));
            expected << "createProjectButton";
        } else if (screen == QLatin1String("profile")) {
            QTRY_VERIFY(findVisibleItem(content, QStringLiteral("profileScreen")));
            expected << QStringList{"logoutRow",   "deleteAccountRow", "languageTrigger", "faqRow",
                                    "feedbackRow", "licenseRow",       "termsRow",        "privacyRow"};
        } else if (screen == QLatin1String("sampleSelection")) {
            expected << QStringList{"backButton", "actionsMenuButton", "tempoTile", "keyTile"};
            // Export is a stop once the track's file is rendered (and a download is left).
            auto *screenModel = m_screen->findChild<QObject *>(QStringLiteral("sampleSelectionScreenModel"));
            QVERIFY(screenModel);
            // One ready file per track is required, not just the first. A file finished during the
            // walk would turn its Export into a stop halfway through.
            QTRY_VERIFY_WITH_TIMEOUT(screenModel->property("canExport").toBool()
                                         && m_selection->exportReadyURLs().size() == trackIds().size(),
                                     60000);
            const QStringList hover{"hoverMute",   "hoverDelete",  "hoverPrompt",
                                    "hoverEffect", "hoverReplace", "hoverExport"};
            // The names repeat from row to row, so the list holds duplicates and their number
            // matters. Two tracks give 14 entries: twice a row panel followed by its six actions.
            for (qsizetype t = 0; t < trackIds().size(); ++t)
                expected << QStringLiteral("rowPanel") << hover;
            QQuickItem *adders = findItem(m_screen, QStringLiteral("addStemButtons"));
            // Which stems can be added depends on the project, so the names are read from the
            // buttons that are shown and enabled, and no fixed list is kept.
            for (QQuickItem *child : adders->childItems())
                if (child->objectName().startsWith(QLatin1String("addStem-")) && child->isVisible()
                    && child->isEnabled())
                    expected << child->objectName();
            if (adders->isVisible())
                expected << "addOtherStem";
            expected << QStringList{"goToSongEditorButton", "playButton", "refreshButton", "mixerButton"};
            // Undo is expected only if the project already has something to undo. Inserting at the
            // play button's index puts it right before that button, after the one that leads to
            // the song editor.
            if (m_selection->canUndo())
                expected.insert(expected.indexOf("playButton"), "undoButton");
        } else {
            // Just the toolbar is listed in advance. The timeline depends on the tracks and the
            // number of blocks, so its part is put together from the walk further down.
            expected << QStringList{"projectMenuButton", "backButton", "tempoChip",
                                    "keyChip",           "volumeChip", "lengthChip"};
        }

        // Export is a stop only while its file is ready: a file made again during the walks would
        // move the ring under them.
        std::optional<QSignalSpy> exportFiles;
        // The spy is created after the wait for the files, so changes from before the walk are not
        // counted. It stays empty on the other screens, and the check at the end allows for that.
        if (screen == QLatin1String("sampleSelection"))
            exportFiles.emplace(m_selection, &SampleSelectionViewModel::exportReadyURLsChanged);
        const QList<Stop> stops = tabCycle(findItem(content, QStringLiteral("sidebar-create")));
        QStringList visited;
        for (const Stop &stop : stops)
            visited << stop.name;
        // A screenshot of the ring on the screen's first control after the sidebar.
        if (stops.size() > 3)
            QVERIFY(stops[3].shot.save(shotPath(QStringLiteral("tab-") + screen + u'-' + language)));
        // A long screen gets a second picture from halfway round: with 20 stops it is the one at
        // index 10.
        if (stops.size() > 8)
            QVERIFY(stops[stops.size() / 2].shot.save(
                shotPath(QStringLiteral("tab-") + screen + QStringLiteral("-middle-") + language)));

        if (screen == QLatin1String("editor")) {
            // The timeline: the header column's mute buttons, the ruler, then each row's blocks
            // in order and its outro switch, the fill row's two halves per block; then the transport.
            QCOMPARE(visited.mid(0, expected.size()), expected);
            // What is left after the toolbar: the timeline in front and the transport at the end.
            // The two ends are checked separately.
            QStringList rest = visited.mid(expected.size());
            const QStringList transport{"transportSkipToStart", "transportPlayPause"};
            // Counts back from the end: two transport buttons, and one more place if redo is
            // possible. With 30 entries and no redo, mid(28) gives the last two; with redo,
            // mid(27).mid(0, 2) gives entries 27 and 28 and leaves the last one to the redo
            // button.
            QCOMPARE(rest.mid(rest.size() - transport.size() - (editor->canRedo() ? 1 : 0)).mid(0, 2), transport);
            const qsizetype columns = editor->compositionBlockCount();
            QVERIFY(columns > 0);
            QStringList timeline;
            // The row order is taken from the outro switches, as each track's row has one named
            // after its id. mid(6) cuts off "outro-", so "outro-abc" gives "abc". The blocks and
            // mute buttons are then held against that order.
            const QStringList trackIds = [&] {
                QStringList ids;
                for (const QString &name : visited)
                    if (name.startsWith(QLatin1String("outro-")))
                        ids << name.mid(6);
                return ids;
            }();
            QVERIFY(!trackIds.isEmpty());
            for (qsizetype t = 0; t < trackIds.size(); ++t)
                timeline << QStringLiteral("muteButton");
            // The fill row adds a mute button of its own when it has one. With four tracks, a
            // count of five means that it is there and one more is expected; any other count
            // leaves the list at four, and the comparison below decides.
            if (rest.count(QStringLiteral("muteButton")) == trackIds.size() + 1)
                timeline << QStringLiteral("muteButton"); // the fill row's
            timeline << QStringLiteral("rulerKeys");
            for (const QString &id : trackIds) {
                // A row is read across before the next one begins. Track "a" with two columns
                // gives block-a-0, block-a-1 and then outro-a.
                for (qsizetype i = 0; i < columns; ++i)
                    timeline << QStringLiteral("block-%1-%2").arg(id).arg(i);
                timeline << QStringLiteral("outro-") + id;
            }
            // The fill row is optional. When present it gives a start and an end for each block in
            // turn, so two columns mean start, end, start, end and not the two starts together.
            if (rest.contains(QStringLiteral("fillStart")))
                for (qsizetype i = 0; i < columns; ++i)
                    timeline << QStringLiteral("fillStart") << QStringLiteral("fillEnd");
            QCOMPARE(rest.mid(0, timeline.size()), timeline);
        } else {
            QCOMPARE(visited, expected);
        }
        checkRings(stops);

        // Shift+Tab goes back the same way, all round.
        QStringList back;
        // The cycle ended with the focus on the first stop, so the first press goes to the last
        // one. From A in A, B, C the presses meet C, B, A, and prepending turns them into A, B, C
        // again, ready to compare with the walk forward.
        for (qsizetype i = 0; i < visited.size(); ++i) {
            QTest::qWait(30); // a frame, as between two presses of a hand
            QTest::keyClick(m_window, Qt::Key_Backtab);
            back.prepend(nameOf(m_window->activeFocusItem()));
        }
        // Asked before the comparison, so that a ring changed by a new export file is reported
        // with its cause and not as a puzzling difference between two lists.
        QVERIFY2(!exportFiles || exportFiles->isEmpty(), "A track's export file was made again during the walks");
        QCOMPARE(back, visited);
    }

    // In an alert Tab goes round its buttons only, each drawing the ring.
    void tabStaysInAnAlert_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("leave") << "leave" << false;
        QTest::newRow("Profile logout") << "logout" << true;
    }
    void tabStaysInAnAlert()
    {
        QFETCH(QString, host);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        QStringList expected;
        QQuickItem *panel = nullptr;
        if (host == QLatin1String("leave")) {
            openComposedProject(language);
            if (QTest::currentTestFailed())
                return;
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-projects")));
            QTRY_VERIFY((panel = findVisibleItem(sceneRoot(m_window), QStringLiteral("leaveProjectPanel"))));
            // The order is that of Tab, starting at the button that does nothing. The comparison
            // is exact, so a control behind the alert that took the focus would fail it.
            expected = QStringList{"leaveCancel", "leaveDiscard", "leaveSave"};
        } else {
            openWindow();
            if (QTest::currentTestFailed())
                return;
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-profile")));
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = findVisibleItem(m_window->contentItem(), QStringLiteral("logoutRow"))));
            click(m_window, row);
            QTRY_VERIFY((panel = findVisibleItem(sceneRoot(m_window), QStringLiteral("logoutPanel"))));
            expected = QStringList{"logoutCancel", "logoutConfirm"};
        }
        // The walk records where the buttons stand, so the panel's opening movement has to be over
        // first.
        QTRY_VERIFY(settledInPlace(panel));
        // The first button: the first item under the panel that Tab stops at.
        std::function<QQuickItem *(QQuickItem *)> firstStop = [&](QQuickItem *item) -> QQuickItem * {
            // The item is tested before its children, so the outermost one that takes Tab is
            // returned. The lambda is held in a std::function because it calls itself.
            if (item->isVisible() && item->activeFocusOnTab())
                return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = firstStop(child))
                    return found;
            return nullptr;
        };
        QQuickItem *first = firstStop(panel);
        QVERIFY(first);
        const QList<Stop> stops = tabCycle(first);
        QStringList visited;
        for (const Stop &stop : stops)
            visited << stop.name;
        QVERIFY(stops.last().shot.save(shotPath(QStringLiteral("tab-alert-") + host + u'-' + language)));
        QCOMPARE(visited, expected);
        checkRings(stops);
    }

    // In a sheet Tab goes round its own controls only, each once and drawing the ring, and
    // Shift+Tab the same way back: the three sheets of sample selection (laid over the screen,
    // not popups) and the editor's download sheet.
    void tabStaysInASheet_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("Text-to-beats") << "modifySheet" << false;
        QTest::newRow("effect") << "effectSheet" << true;
        QTest::newRow("add a stem") << "addSheet" << false;
        QTest::newRow("editor download") << "download" << true;
    }
    void tabStaysInASheet()
    {
        QFETCH(QString, sheet);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        openComposedProject(language);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *scope = nullptr;
        if (sheet == QLatin1String("download")) {
            if (!openEditor())
                return;
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("projectMenuButton")));
            QQuickItem *download = nullptr;
            QTRY_VERIFY((download = findVisibleItem(sceneRoot(m_window), QStringLiteral("menuDownload"))));
            QTRY_VERIFY(settledInPlace(download));
            click(m_window, download);
            QQuickItem *view = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((view = findVisibleItem(sceneRoot(m_window), QStringLiteral("downloadView"))),
                                     10000);
            // The view is only the popup's content, so the loop climbs to the item that holds the
            // whole popup and uses that as the scope. The class is matched by name because it
            // belongs to Qt's private part. If there is none, `scope` ends up null and the next
            // check fails.
            scope = view;
            while (scope && !scope->inherits("QQuickPopupItem"))
                scope = scope->parentItem();
            QVERIFY(scope);
            QVERIFY(fullyOpen(view));
            // The buttons are enabled once the allowance is known.
            QTRY_VERIFY_WITH_TIMEOUT(findItem(view, QStringLiteral("download_stems_wav"))->isEnabled(), 20000);
        } else {
            const QString track = trackIds().first();
            QQuickItem *row = findItem(m_screen, QStringLiteral("trackRow-") + track);
            if (sheet == QLatin1String("addSheet")) {
                QQuickItem *other = findItem(m_screen, QStringLiteral("addOtherStem"));
                QVERIFY(other && other->isVisible());
                click(m_window, other);
            } else {
                QQuickItem *item = findItem(row, sheet == QLatin1String("modifySheet") ? QStringLiteral("hoverPrompt")
                                                                                       : QStringLiteral("hoverEffect"));
                QVERIFY(item);
                // The last child of a hover action is the one that takes the keys. It is given the
                // focus as Tab would give it and then pressed with Return, so the sheet is opened
                // without the mouse.
                item->childItems().last()->forceActiveFocus(Qt::TabFocusReason);
                QTest::keyClick(m_window, Qt::Key_Return);
            }
            QTRY_VERIFY((scope = findVisibleItem(m_screen, sheet)));
            // `scope` covers the screen, while the item named "sheet" inside it is the part that
            // moves, so that is the one to wait for.
            QTRY_VERIFY(settledInPlace(findItem(scope, QStringLiteral("sheet"))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!searchLoading(scope), 20000);
        // The expected order is read from the item tree just before the walk. A control added to a
        // sheet is thus covered without a change here, as long as it takes Tab in the order in
        // which it is declared.
        const QList<QQuickItem *> expectedStops = stopsUnder(scope);
        // With a single stop, going round would prove nothing, and the picture below needs a
        // second one.
        QVERIFY(expectedStops.size() >= 2);
        QStringList expected;
        for (QQuickItem *item : expectedStops)
            expected << nameOf(item);

        const QList<Stop> stops = tabCycle(expectedStops.first());
        QStringList visited;
        QStringList outside;
        for (const Stop &stop : stops) {
            visited << stop.name;
            // Asked of the item and not of its name, since a control behind the sheet could have
            // the same name as one inside it.
            if (!isInside(scope, stop.item))
                outside << stop.name;
        }
        QVERIFY(stops.size() > 1);
        QVERIFY(stops[1].shot.save(shotPath(QStringLiteral("tab-sheet-") + sheet + u'-' + language)));
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u", ")));
        QCOMPARE(visited, expected);
        // The walk also ends when the focus is lost, and the names could still agree then.
        // Comparing the item itself shows that the ring closed.
        QCOMPARE(m_window->activeFocusItem(), expectedStops.first()); // round to the first
        checkRings(stops);

        // Shift+Tab from the first goes to the last, and back the same way all round.
        QStringList back;
        for (qsizetype i = 0; i < visited.size(); ++i) {
            QTest::qWait(30);
            QTest::keyClick(m_window, Qt::Key_Backtab);
            // Checked after each press, because the names alone would not show a detour through an
            // item of the same name outside the sheet.
            QVERIFY(isInside(scope, m_window->activeFocusItem()));
            back.prepend(nameOf(m_window->activeFocusItem()));
        }
        QCOMPARE(back, visited);

        // Focus left behind the sheet (a click beside it) comes back in with the next Tab.
        if (sheet != QLatin1String("download")) {
            QQuickItem *outside = findItem(m_window->contentItem(), QStringLiteral("sidebar-create"));
            // The mouse reason stands for the click, and forcing the focus avoids what a real
            // click on the sidebar would do as well.
            outside->forceActiveFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(outside->hasActiveFocus());
            QTest::keyClick(m_window, Qt::Key_Tab);
            QCOMPARE(m_window->activeFocusItem(), expectedStops.first());
        }
    }

    // With the keyboard focus on the ruler, the arrow keys step the playhead from one block
    // boundary to the next, within the song, and the view keeps it in sight.
    void rulerArrowsMoveThePlayhead()
    {
        const QString language = useLanguage(false);
        openComposedProject(language);
        if (QTest::currentTestFailed())
            return;
        ProjectEditViewModel *editor = openEditor();
        if (!editor)
            return;
        QQuickItem *keys = findItem(m_window->contentItem(), QStringLiteral("rulerKeys"));
        QVERIFY(keys);
        QQuickItem *playhead = findItem(m_window->contentItem(), QStringLiteral("playhead"));
        QVERIFY(playhead);
        const TimelineViewContext &context = editor->timelineViewContext();
        const qint64 blocks = editor->compositionBlockCount();
        // The steps below go to boundary 2 and look for its label, so the song has to be longer
        // than two blocks.
        QVERIFY(blocks > 2);
        keys->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(keys->hasActiveFocus());
        // Turns the timeline's offset into blocks: an offset of two block widths gives 2.0. The
        // context is held by reference, so each call reads the current position. A whole number
        // means that the playhead stands on a boundary.
        const auto blockAt = [&] { return context.offsetCenterX() / TimelineViewContext::kBlockWidth; };
        QCOMPARE(blockAt(), 0.0);
        QTest::keyClick(m_window, Qt::Key_Right);
        QTRY_COMPARE(blockAt(), 1.0);
        QTest::keyClick(m_window, Qt::Key_Right);
        QTRY_COMPARE(blockAt(), 2.0);
        // The playhead drawn at the ruler's label of that boundary.
        QQuickItem *label = findItem(m_window->contentItem(), QStringLiteral("rulerLabel2"));
        QVERIFY(label);
        // The middle of the playhead is held against the left edge of the label, where the block
        // begins. Up to three pixels of difference are allowed for rounding and the width of the
        // line.
        QTRY_VERIFY(std::abs(sceneRect(playhead).center().x() - sceneRect(label).left()) <= 3);
        QVERIFY(grab(m_window).save(shotPath(QStringLiteral("ruler-keys-") + language)));
        QTest::keyClick(m_window, Qt::Key_Left);
        QTRY_COMPARE(blockAt(), 1.0);
        // The playhead is at 1 here, so the first press brings it to 0 and the other two push
        // against the start.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m_window, Qt::Key_Left);
        QTRY_COMPARE(blockAt(), 0.0); // never before the start
        // Two presses more than the song has blocks: from 0 in a song of 8, ten presses have to
        // end at 8.
        for (qsizetype i = 0; i < blocks + 2; ++i)
            QTest::keyClick(m_window, Qt::Key_Right);
        QTRY_COMPARE(blockAt(), double(blocks)); // nor past the end
        // The view scrolled to keep it in sight.
        QQuickItem *area = findItem(m_window->contentItem(), QStringLiteral("timelineScrollArea"));
        QTRY_VERIFY(sceneRect(area).contains(sceneRect(playhead).center()));
        // The scrolling must not have taken the focus from the ruler, or the next arrow key would
        // go elsewhere.
        QVERIFY(keys->hasActiveFocus());
    }

    // After an edit the keys undo and redo as the ↶ and ↷ buttons do.
    void undoKeys_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("undoes");
        // Three key combinations on two screens make six rows. Key and modifiers are stored as
        // plain integers and turned back into Qt's types in `press`.
        for (const char *screen : {"sampleSelection", "editor"}) {
            QTest::addRow("%s, Ctrl+Z", screen) << screen << int(Qt::Key_Z) << int(Qt::ControlModifier) << true;
            QTest::addRow("%s, Ctrl+Shift+Z", screen)
                << screen << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
            QTest::addRow("%s, Ctrl+Y", screen) << screen << int(Qt::Key_Y) << int(Qt::ControlModifier) << false;
        }
    }
    void undoKeys()
    {
        QFETCH(QString, screen);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, undoes);
        openComposedProject(QStringLiteral("en"));
        if (QTest::currentTestFailed())
            return;
        const auto press = [&] { QTest::keyClick(m_window, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); };
        if (screen == QLatin1String("sampleSelection")) {
            // The edit: a track deleted from the keyboard (its hover action, reached as Tab does).
            const QStringList before = trackIds();
            // Looked up inside the first track's row, because the other rows have actions of the
            // same name.
            QQuickItem *remove = findItem(findItem(m_screen, QStringLiteral("trackRow-") + before.first()),
                                          QStringLiteral("hoverDelete"));
            QVERIFY(remove);
            remove->childItems().last()->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(remove->childItems().last()->hasActiveFocus());
            QTest::keyClick(m_window, Qt::Key_Return);
            QTRY_COMPARE(trackIds().size(), before.size() - 1);
            QTRY_VERIFY(m_selection->canUndo());
            // An undo row uses the key for the undo itself. A redo row undoes with the button
            // first, so that the key under test answers for the redo alone and a broken undo key
            // cannot fail it.
            if (undoes) {
                press();
                QTRY_COMPARE_WITH_TIMEOUT(trackIds().size(), before.size(), 20000);
            } else {
                click(m_window, findItem(m_screen, QStringLiteral("undoButton")));
                QTRY_COMPARE_WITH_TIMEOUT(trackIds().size(), before.size(), 20000);
                QTRY_VERIFY(m_selection->canRedo());
                press();
                QTRY_COMPARE_WITH_TIMEOUT(trackIds().size(), before.size() - 1, 20000);
            }
        } else {
            ProjectEditViewModel *editor = openEditor();
            if (!editor)
                return;
            QQuickItem *block = nullptr;
            QTRY_VERIFY((block = firstNamed(m_window->contentItem(), QStringLiteral("block-"))));
            // A click changes the block's strength, which makes it the mark of the edit. The value
            // before and the value after are both kept, so undo and redo are compared with exact
            // values and not just with "changed".
            const int before = block->property("strength").toInt();
            click(m_window, block);
            QTRY_VERIFY(block->property("strength").toInt() != before);
            const int edited = block->property("strength").toInt();
            QTRY_VERIFY(editor->canUndo());
            if (undoes) {
                press();
                QTRY_COMPARE(block->property("strength").toInt(), before);
            } else {
                click(m_window, findItem(m_window->contentItem(), QStringLiteral("transportUndo")));
                QTRY_COMPARE(block->property("strength").toInt(), before);
                QTRY_VERIFY(editor->canRedo());
                press();
                QTRY_COMPARE(block->property("strength").toInt(), edited);
            }
        }
    }

    // Escape closes an alert without doing anything; Enter does its default action.
    void dialogKeys_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("key");
        for (const char *host : {"leave", "logout", "sampleSelection", "editor", "projects", "saveDialog"}) {
            QTest::addRow("%s, Escape", host) << host << int(Qt::Key_Escape);
            QTest::addRow("%s, Enter", host) << host << int(Qt::Key_Return);
        }
    }
    void dialogKeys()
    {
        QFETCH(QString, host);
        QFETCH(int, key);
        // The rows hold two keys, so whatever is not Enter is Escape.
        const bool enter = key == Qt::Key_Return;
        // Logging out needs no project, so this case comes first and returns before the slow
        // composing below.
        if (host == QLatin1String("logout")) {
            openWindow();
            if (QTest::currentTestFailed())
                return;
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-profile")));
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = findVisibleItem(m_window->contentItem(), QStringLiteral("logoutRow"))));
            click(m_window, row);
            QQuickItem *panel = nullptr;
            QTRY_VERIFY((panel = findItem(sceneRoot(m_window), QStringLiteral("logoutPanel"))) && panel->isVisible());
            // The panel's parent is the item that has the focus and so gets the keys. A key sent
            // before that would go to the screen behind.
            QTRY_VERIFY(panel->parentItem()->hasActiveFocus());
            QTest::keyClick(m_window, Qt::Key(key));
            QTRY_VERIFY(!panel->isVisible());
            // The panel closes with either key, so the session tells them apart: Enter ends it,
            // which may take a moment, and Escape leaves it as it was.
            if (enter)
                QTRY_VERIFY_WITH_TIMEOUT(!m_shell->session().isLogin(), 10000);
            else
                QVERIFY(m_shell->session().isLogin());
            return;
        }
        openComposedProject(QStringLiteral("ja"));
        if (QTest::currentTestFailed())
            return;
        if (host == QLatin1String("projects")) {
            // The duplicate question of a saved project's row: Enter duplicates it under the
            // proposed name, Escape leaves the list as it was.
            saveFromMenu(m_window, m_screen);
            QTRY_VERIFY_WITH_TIMEOUT(!m_content->currentProjectState()->hasUnsavedChanges(), 20000);
            // A missing id becomes an empty string, so the next check fails clearly and no row is
            // searched under an incomplete name.
            const QString remoteId = m_content->currentProjectState()->remoteId().value_or(QString());
            QVERIFY(!remoteId.isEmpty());
            // Asks the service and not the list on the screen, so a duplicate counts only once it
            // is stored there. The call blocks until the answer comes and reads one page of 20,
            // enough for the few projects of a row.
            const auto projectCount = [] {
                return QCoro::waitFor(
                           Dependencies::current().get<V3APIClient>().listProjects(
                               1, 20, ProjectSortField::createdAt, ProjectSortOrder::descending, std::nullopt))
                    .projects.size();
            };
            // Counted after the save, so the saved project is included: with one project before,
            // Enter has to lead to two.
            const qsizetype before = projectCount();
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-projects")));
            QQuickItem *row = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (row = findVisibleItem(m_window->contentItem(), QStringLiteral("projectRow-") + remoteId)), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000);
            // The click selects the row, and only then does its duplicate button appear.
            click(m_window, findItem(row, QStringLiteral("projectName")));
            QQuickItem *duplicate = nullptr;
            QTRY_VERIFY((duplicate = findVisibleItem(row, QStringLiteral("duplicateButton"))));
            QTRY_VERIFY(settledInPlace(duplicate));
            click(m_window, duplicate);
            QQuickItem *field = nullptr;
            QTRY_VERIFY((field = findVisibleItem(sceneRoot(m_window), QStringLiteral("duplicateNameField"))));
            QTRY_VERIFY(field->hasActiveFocus());
            QTRY_VERIFY(!field->property("text").toString().isEmpty()); // the proposed name
            QVERIFY(grab(m_window).save(shotPath(QStringLiteral("projects-alert-keys"))));
            QTest::keyClick(m_window, Qt::Key(key));
            QTRY_VERIFY(!field->isVisible());
            if (enter) {
                QTRY_VERIFY_WITH_TIMEOUT(projectCount() == before + 1, 20000);
            } else {
                QTest::qWait(300); // a duplicate sent by mistake would be on its way
                QCOMPARE(projectCount(), before);
            }
            return;
        }
        if (host == QLatin1String("saveDialog")) {
            // The keyboard's Export of a track opens the save dialog: Enter saves the file
            // where its name says (and counts one download), Escape saves nothing and costs nothing.
            auto *screenModel = m_screen->findChild<QObject *>(QStringLiteral("sampleSelectionScreenModel"));
            QVERIFY(screenModel);
            const QString track = trackIds().first();
            QTRY_VERIFY_WITH_TIMEOUT(
                screenModel->property("canExport").toBool() && m_selection->exportReadyURLs().contains(track), 60000);
            const QString charges = QStringLiteral("/api/internal/v3/mobile/downloads");
            // The journal is compared by its growth, so charges made earlier in the row do not
            // matter.
            const qsizetype chargedBefore = journalOf(QStringLiteral("POST"), charges).size();
            QQuickItem *exportItem =
                findItem(findItem(m_screen, QStringLiteral("trackRow-") + track), QStringLiteral("hoverExport"));
            QVERIFY(exportItem);
            QQuickItem *exportKeys = exportItem->childItems().last();
            QTRY_VERIFY(exportKeys->isEnabled());
            exportKeys->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(exportKeys->hasActiveFocus());
            QTest::keyClick(m_window, Qt::Key_Return);
            QQuickWindow *dialogWindow = nullptr;
            // The dialog has a window of its own, returned through the pointer. From here on the
            // keys and pictures go to that window and not to m_window.
            QQuickItem *dialog = waitForSaveDialog(&dialogWindow, 10000);
            QVERIFY(dialog);
            QQuickItem *name = findItem(dialog, QStringLiteral("saveDialogName"));
            QTRY_VERIFY(name->hasActiveFocus());
            const QString proposed = name->property("text").toString();
            QVERIFY(proposed.endsWith(QLatin1String(".wav")));
            // The folder is removed with its contents when this block ends, so the exported file
            // does not stay on the disk.
            QTemporaryDir folder;
            const QString path = QDir(folder.path()).filePath(proposed);
            if (enter) {
                // Ctrl+A selects the proposed name, so the typed path replaces it. Without this
                // the path would be added to the name already there.
                QTest::keyClick(dialogWindow, Qt::Key_A, Qt::ControlModifier);
                typeText(dialogWindow, path);
            }
            QVERIFY(grab(dialogWindow).save(shotPath(QStringLiteral("save-dialog-keys"))));
            QTest::keyClick(dialogWindow, Qt::Key(key));
            QTRY_VERIFY(!dialog->isVisible());
            if (enter) {
                // A plain WAV header is 44 bytes long, so a larger file holds samples as well.
                // QFileInfo remembers what it has read; a new one at each try sees the file grow.
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44, 10000); // a WAV with its sound
                QTRY_COMPARE_WITH_TIMEOUT(journalOf(QStringLiteral("POST"), charges).size(), chargedBefore + 1, 10000);
            } else {
                QTest::qWait(300); // a copy or a charge started by mistake would be on its way
                QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
                QCOMPARE(journalOf(QStringLiteral("POST"), charges).size(), chargedBefore);
            }
            return;
        }
        if (host == QLatin1String("leave")) {
            // Fetched before the click, while the dialog is still closed, so the same item can be
            // followed from opening to closing.
            QQuickItem *dialog = alertContent(findItem(m_window->contentItem(), QStringLiteral("contentView")),
                                              QStringLiteral("leaveProjectDialog"));
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-projects")));
            QTRY_VERIFY(dialog->isVisible());
            QVERIFY(grab(m_window).save(shotPath(QStringLiteral("leave-keys"))));
            QTest::keyClick(m_window, Qt::Key(key));
            QTRY_VERIFY(!dialog->isVisible());
            if (enter) {
                QTRY_VERIFY_WITH_TIMEOUT(!m_content->hasOpenProject(), 20000); // saved, then left
                QVERIFY(
                    !journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects")).isEmpty());
            } else {
                QTest::qWait(300);
                // Escape has to leave both things alone: the project is still open, and its
                // changes are still unsaved.
                QVERIFY(m_content->hasOpenProject());
                QVERIFY(m_content->currentProjectState()->hasUnsavedChanges());
            }
            return;
        }
        // The rename alert of either editor: a new name typed over the one proposed.
        const QString name = QStringLiteral("Keyed name");
        QQuickItem *field = nullptr;
        // The two editors show the project's name in different items. Each branch stores how to
        // read it, so the checks after the branches serve both.
        std::function<QString()> shownName;
        if (host == QLatin1String("sampleSelection")) {
            click(m_window, findItem(m_screen, QStringLiteral("actionsMenuButton")));
            QQuickItem *rename = nullptr;
            QTRY_VERIFY((rename = findVisibleItem(sceneRoot(m_window), QStringLiteral("menuRename"))));
            // The menu fades in, so the click waits until its entry is fully opaque.
            QTRY_COMPARE(rename->property("opacity").toReal(), 1.0);
            click(m_window, rename);
            QTRY_VERIFY((field = findVisibleItem(sceneRoot(m_window), QStringLiteral("alertNameField"))));
            QQuickItem *barName = findItem(m_screen, QStringLiteral("barProjectName"));
            shownName = [barName] { return barName->property("text").toString(); };
        } else {
            if (!openEditor())
                return;
            click(m_window, findItem(m_window->contentItem(), QStringLiteral("projectMenuButton")));
            QQuickItem *rename = nullptr;
            QTRY_VERIFY((rename = findVisibleItem(sceneRoot(m_window), QStringLiteral("menuRename"))));
            QTRY_COMPARE(rename->property("opacity").toReal(), 1.0);
            click(m_window, rename);
            QTRY_VERIFY((field = findVisibleItem(sceneRoot(m_window), QStringLiteral("renameField"))));
            QQuickItem *title = findItem(m_window->contentItem(), QStringLiteral("toolbarTitle"));
            shownName = [title] { return title->property("text").toString(); };
        }
        const QString before = shownName();
        QTRY_VERIFY(field->hasActiveFocus()); // the field of an alert has the focus on opening
        // Typed without selecting anything first. The exact comparison that follows therefore also
        // shows that the proposed name was selected on opening; otherwise the new text would be
        // joined to the old.
        typeText(m_window, name);
        QTRY_COMPARE(field->property("text").toString(), name);
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_VERIFY(!field->isVisible());
        // Enter may need a moment to reach the title, so that check is retried. After Escape the
        // title has to be the old one as soon as the field is hidden.
        if (enter)
            QTRY_COMPARE(shownName(), name);
        else
            QCOMPARE(shownName(), before);
    }

    // Text-to-beats opened from the keyboard (the row's hover action; the block's menu key
    // and "Change samples" in the editor): its prompt has the focus, so typing fills it.
    void textToBeatsTakesTheTyping_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("sample selection") << "sampleSelection" << false;
        QTest::newRow("song editor") << "editor" << true;
    }
    void textToBeatsTakesTheTyping()
    {
        QFETCH(QString, screen);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        openComposedProject(language);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *sheet = nullptr;
        if (screen == QLatin1String("sampleSelection")) {
            QQuickItem *prompt = findItem(findItem(m_screen, QStringLiteral("trackRow-") + trackIds().first()),
                                          QStringLiteral("hoverPrompt"));
            QVERIFY(prompt);
            prompt->childItems().last()->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(m_window, Qt::Key_Return);
            QTRY_VERIFY((sheet = findVisibleItem(m_screen, QStringLiteral("modifySheet"))));
        } else {
            if (!openEditor())
                return;
            QQuickItem *block = nullptr;
            QTRY_VERIFY((block = firstNamed(m_window->contentItem(), QStringLiteral("block-"))));
            // `takeKeyFocus` is called by name because it is reached through the item's
            // meta-object and not through a C++ type. The block then has the keys, so the menu key
            // opens its menu and not another one.
            QMetaObject::invokeMethod(block, "takeKeyFocus");
            QTest::keyClick(m_window, Qt::Key_Menu);
            QQuickItem *change = nullptr;
            QTRY_VERIFY((change = findVisibleItem(sceneRoot(m_window), QStringLiteral("menuChangeSample"))));
            QTRY_VERIFY(settledInPlace(change));
            click(m_window, change);
            sheet = sceneRoot(m_window); // the sheet is a popup: its field is the one shown
        }
        QQuickItem *field = nullptr;
        // Field and focus are tested in one retried expression, so a field found too early is
        // looked up again. The test does not set the focus itself: the typing below works only if
        // the sheet has done so.
        QTRY_VERIFY((field = findVisibleItem(sheet, QStringLiteral("field"))) && field->hasActiveFocus());
        typeText(m_window, QStringLiteral("deep bass"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("deep bass"));
        QVERIFY(grab(m_window).save(shotPath(QStringLiteral("text-to-beats-") + screen + u'-' + language)));
    }

    // A double click on a project's row in Projects opens it, through the leave question
    // while another project with changes is open.
    void doubleClickOpensAProject()
    {
        openComposedProject(QStringLiteral("en"));
        if (QTest::currentTestFailed())
            return;
        saveFromMenu(m_window, m_screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_content->currentProjectState()->hasUnsavedChanges(), 20000);
        // The id ties the steps together: it names the row to look for and, at the end, proves
        // which project was opened.
        const QString remoteId = m_content->currentProjectState()->remoteId().value_or(QString());
        QVERIFY(!remoteId.isEmpty());
        // An edit, so that leaving asks.
        const QString track = trackIds().first();
        // The click on the row's panel is the edit. Its effect on the track does not matter here,
        // only that the project counts as changed.
        click(m_window, findItem(findItem(m_screen, QStringLiteral("trackRow-") + track), QStringLiteral("rowPanel")));
        QTRY_VERIFY(m_content->currentProjectState()->hasUnsavedChanges());
        QQuickItem *dialog = alertContent(findItem(m_window->contentItem(), QStringLiteral("contentView")),
                                          QStringLiteral("leaveProjectDialog"));
        click(m_window, findItem(m_window->contentItem(), QStringLiteral("sidebar-projects")));
        QTRY_VERIFY(dialog->isVisible());
        // Discarding drops this last edit and not the saved project, so its row can still be found
        // in the list.
        click(m_window, findItem(dialog, QStringLiteral("leaveDiscard")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_content->hasOpenProject(), 20000);
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (row = findVisibleItem(m_window->contentItem(), QStringLiteral("projectRow-") + remoteId)), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000);
        QQuickItem *name = findItem(row, QStringLiteral("projectName"));
        // Selected first: the synthetic double click comes with no frame between its clicks,
        // so a row that grew its buttons under the pointer (as it does on the first click)
        // would take the second one on them.
        click(m_window, name);
        QTRY_VERIFY(findItem(row, QStringLiteral("actionRow"))->isVisible());
        QTest::qWait(500); // not a double click
        // The click needs a point in the window, so the middle of the name is mapped from the item
        // to the scene: for a name of 80 by 20 that is (40, 10) before the mapping.
        QTest::mouseDClick(m_window, Qt::LeftButton, Qt::NoModifier,
                           name->mapToScene(QPointF(name->width() / 2, name->height() / 2)).toPoint());
        // An open project alone is not enough; its id has to be that of the row. The two are asked
        // together because opening takes time and the state may still be changing.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_content->hasOpenProject() && m_content->currentProjectState()->remoteId() == remoteId, 20000);
    }
};

// Supplies main() with an application object and an event loop, which the window needs. The class
// is declared in a source file, so the moc output has to be included below it for its slots to be
// found.
QTEST_MAIN(tst_KeyboardWindow)
#include "tst_KeyboardWindow.moc"
