// An open, unsaved project in the shell's real window after a browser sign-in
// against the development service: no key leaves it without the leave dialog,
// whatever holds the keyboard focus and whether Play is on or off; a sign-in that
// expires meanwhile is renewed over it, and the same project is then saved.
// MELVARON_SCREENSHOT_DIR keeps the pictures.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "tests/QuickItemSearch.h"
#include "CoreUI/Component/ToastManager.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "tests/support/WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Melvaron_CoreUIPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_TagSelectionPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_ProjectEditPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_ProjectEditTimelinePlugin)

using namespace windowtest;

class tst_OpenProjectWindow : public WindowTestBase {
    Q_OBJECT
    std::shared_ptr<AudioPlayerService> m_player;
    std::optional<AppShell> m_shell;
    QList<QUrl> m_opened;

    struct OpenProject {
        QQuickWindow *window = nullptr;
        ContentViewModel *contentModel = nullptr;
        SampleSelectionViewModel *viewModel = nullptr;
        QQuickItem *screen = nullptr;
    };

    // A new shell's window (signed in through the browser once, then the kept
    // session) with a project composed from genres on sample selection, its
    // audio prepared (ready, or failed when `playable` is false) and the
    // first-open offer declined.
    void openComposedProject(const QString &language, bool playable, OpenProject &open)
    {
        if (!playable)
            failAudioFiles();
        if (QTest::currentTestFailed())
            return;
        m_opened.clear();
        AppShell &shell = m_shell.emplace([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        open.window = keptOrSignedInWindow(shell, m_opened);
        QVERIFY(open.window);
        open.contentModel =
            findItem(open.window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(open.contentModel);
        composeFromGenres(open.window, open.contentModel, language);
        if (QTest::currentTestFailed())
            return;
        open.viewModel = qobject_cast<SampleSelectionViewModel *>(open.contentModel->sampleSelectionScreenModel());
        QVERIFY(open.viewModel);
        QTRY_VERIFY((open.screen = findItem(open.window->contentItem(), QStringLiteral("sampleSelectionScreen")))
                    && open.screen->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isPreparingAudio() && !open.viewModel->isLoading(), 60000);
        QCOMPARE(open.viewModel->audioState(),
                 playable ? SampleSelectionViewModel::AudioState::ready : SampleSelectionViewModel::AudioState::failed);
        QVERIFY(declineTutorialOffer(open.window, open.screen));
        QTRY_COMPARE(findItem(open.screen, QStringLiteral("playButton"))->isEnabled(), playable);
    }

    static void press(QQuickWindow *window, int key)
    {
        QTest::keyClick(window, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }

private slots:
    void initTestCase()
    {
        startService();
        m_player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
        DependencyKey<AudioPlayerService>::setLiveFactory(
            [weak = std::weak_ptr<AudioPlayerService>(m_player)] { return weak.lock(); });
    }
    void init() { resetService(); }
    void cleanup()
    {
        disarmFaults();
        m_shell.reset();
    }
    void cleanupTestCase()
    {
        Dependencies::current().set<AudioPlayerService>(nullptr);
        m_player.reset();
        stopService();
    }

    // The Projects alert (a duplicate's name), shown and closed or still open, through a
    // window made narrower and lower than the content's minimum: the process lives, the alert
    // opens again in reach.
    void narrowWindowAfterTheProjectsAlert_data()
    {
        QTest::addColumn<bool>("keepOpen");
        QTest::newRow("closed") << false;
        QTest::newRow("open") << true;
    }
    void narrowWindowAfterTheProjectsAlert()
    {
        QFETCH(bool, keepOpen);
        OpenProject open;
        openComposedProject(useLanguage(false), true, open);
        if (QTest::currentTestFailed())
            return;
        // Saved, so that Projects lists it.
        saveFromMenu(open.window, open.screen);
        QTRY_VERIFY_WITH_TIMEOUT(open.contentModel->currentProjectState()->remoteId().has_value(), 30000);
        const QString remoteId = *open.contentModel->currentProjectState()->remoteId();
        open.contentModel->select(QStringLiteral("projects"));
        QQuickItem *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = findItem(open.window->contentItem(), QStringLiteral("projectsScreen")))
                                     && screen->isVisible()
                                     && findItem(screen, QStringLiteral("projectRow-") + remoteId),
                                 20000);
        auto *list = screen->property("viewModel").value<QObject *>();
        QVERIFY(list);
        checkAlertThroughNarrowWindow(
            open.window, alertContent(screen, QStringLiteral("projectAlert")), keepOpen,
            [&] { QMetaObject::invokeMethod(list, "requestDuplicate", Q_ARG(QString, remoteId)); },
            [&] { QTest::keyClick(open.window, Qt::Key_Escape); },
            QStringLiteral("projects-narrow-") + (keepOpen ? QStringLiteral("open") : QStringLiteral("closed")));
    }

    // A key pressed first where composing left the focus (the Create screen's Next,
    // hidden since), then on the Projects row of the sidebar reached with Tab. Space
    // belongs to playback on sample selection (nothing while Play is off); Enter chooses
    // the row, and leaving asks. The project stays open and unsaved throughout.
    void keysNeverLeaveTheProjectUnasked_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("playable");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("Return, Play on") << int(Qt::Key_Return) << true << true;
        QTest::newRow("Space, Play on") << int(Qt::Key_Space) << true << false;
        QTest::newRow("Space, Play off") << int(Qt::Key_Space) << false << true;
        QTest::newRow("Return, Play off") << int(Qt::Key_Return) << false << false;
        QTest::newRow("keypad Enter, Play on") << int(Qt::Key_Enter) << true << false;
        QTest::newRow("keypad Enter, Play off") << int(Qt::Key_Enter) << false << true;
    }
    void keysNeverLeaveTheProjectUnasked()
    {
        QFETCH(int, key);
        QFETCH(bool, playable);
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        OpenProject open;
        openComposedProject(language, playable, open);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, viewModel, screen] = open;
        const std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        QVERIFY(state && state->hasUnsavedChanges());
        const V3Project project = state->project();
        // From here on the journal holds what the keys sent (the audio fetches filled it before).
        QNetworkAccessManager manager;
        QNetworkReply *forget =
            manager.deleteResource(QNetworkRequest(m_baseURL.resolved(QUrl(QStringLiteral("/__test/journal")))));
        QVERIFY(QSignalSpy(forget, &QNetworkReply::finished).wait(10000));
        forget->deleteLater();
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(leaveDialog);
        const auto stillOpen = [&] {
            QCOMPARE(contentModel->currentProjectState(), state);
            QVERIFY(state->hasUnsavedChanges());
            QVERIFY(state->project() == project);
            QCOMPARE(contentModel->selectedItemRaw(), QStringLiteral("create"));
            QVERIFY(screen->isVisible());
            QVERIFY(journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects")).isEmpty());
        };
        // Space belongs to playback: with Play on it toggles it (the project starts playing
        // on its own once its audio is ready and the offer is answered, so the first press
        // pauses it); while Play is off it does nothing at all.
        const auto spaceToggledPlayback = [&](bool wasPlaying) {
            if (playable) {
                QTRY_COMPARE_WITH_TIMEOUT(viewModel->isPlaying(), !wasPlaying, 10000);
            } else {
                QTest::qWait(300);
                QVERIFY(!viewModel->isPlaying());
            }
        };

        // Wherever composing left the focus.
        bool wasPlaying = viewModel->isPlaying();
        press(window, key);
        QTest::qWait(1000); // a creation would have been sent by now
        if (key == Qt::Key_Space)
            spaceToggledPlayback(wasPlaying);
        QVERIFY(!leaveDialog->isVisible());
        stillOpen();
        if (QTest::currentTestFailed())
            return;

        // The Projects row, reached with Tab.
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        QVERIFY(projectsRow);
        for (int tabs = 0; tabs < 30 && !projectsRow->hasActiveFocus(); ++tabs)
            QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(projectsRow->hasActiveFocus());
        const QImage focused = grab(window);
        QVERIFY(focused.save(shotPath(QStringLiteral("sidebar-focused-") + language)));
        QVERIFY(pixelsNear(focused, sceneRect(projectsRow), AppStyle::color().primary) > 50); // the focus ring
        wasPlaying = viewModel->isPlaying();
        press(window, key);
        if (key == Qt::Key_Space) {
            spaceToggledPlayback(wasPlaying);
            QVERIFY(!leaveDialog->isVisible());
        } else {
            QTRY_VERIFY(leaveDialog->isVisible());
            QVERIFY(!viewModel->isPlaying()); // the question pauses playback
            QCOMPARE(textsUnder(leaveDialog).contains(ShellText::text(QStringLiteral("Leave project?"), japanese)),
                     true);
            QVERIFY(grab(window).save(shotPath(QStringLiteral("sidebar-key-leave-") + language)));
            click(window, findButton(leaveDialog, ShellText::text(QStringLiteral("Cancel"), japanese), "title"));
            QTRY_VERIFY(!leaveDialog->isVisible());
        }
        stillOpen();
    }

    // A project saved, left for Projects and opened again from its row: once its audio is
    // ready Space toggles its playback, as on a project just composed.
    void spaceTogglesAProjectOpenedFromTheList_data() { languageRows(); }
    void spaceTogglesAProjectOpenedFromTheList()
    {
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        OpenProject open;
        openComposedProject(language, true, open);
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = open.window;
        ContentViewModel *contentModel = open.contentModel;
        QQuickItem *screen = open.screen;
        saveFromMenu(window, screen);
        const std::shared_ptr<V3ProjectState> saved = contentModel->currentProjectState();
        QTRY_VERIFY_WITH_TIMEOUT(!saved->hasUnsavedChanges() && saved->remoteId(), 20000);
        const QString remoteId = *saved->remoteId();

        click(window, findItem(window->contentItem(), QStringLiteral("sidebar-projects")));
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 10000);
        openFromProjects(window, contentModel, remoteId);
        if (QTest::currentTestFailed())
            return;
        SampleSelectionViewModel *reopened = contentModel->sampleSelectionScreenModel();
        QVERIFY(reopened);
        QQuickItem *reopenedScreen = nullptr;
        QTRY_VERIFY((reopenedScreen = findVisibleItem(window->contentItem(), QStringLiteral("sampleSelectionScreen"))));
        QTRY_VERIFY_WITH_TIMEOUT(!reopened->isPreparingAudio() && !reopened->isLoading(), 60000);
        QTRY_VERIFY(findItem(reopenedScreen, QStringLiteral("playButton"))->isEnabled());
        for (int presses = 0; presses < 3; ++presses) {
            const bool wasPlaying = reopened->isPlaying();
            press(window, Qt::Key_Space);
            QTRY_COMPARE_WITH_TIMEOUT(reopened->isPlaying(), !wasPlaying, 10000);
        }
        QVERIFY(reopenedScreen->isVisible());
        QVERIFY(!contentModel->currentProjectState()->hasUnsavedChanges());
    }

    // The service refuses the session while a project with unsaved work is open: the
    // save says why, the sign-in screen is offered over the window, and after the browser
    // sign-in the same project is on screen, unchanged and unsaved, and Save stores it.
    void anExpiredSignInKeepsTheOpenProject_data() { languageRows(); }
    void anExpiredSignInKeepsTheOpenProject()
    {
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        QList<Toast> toasts;
        const QMetaObject::Connection watch = onToastShown(this, [&](const Toast &toast) { toasts << toast; });
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        OpenProject open;
        openComposedProject(language, true, open);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, viewModel, screen] = open;
        AppShell &shell = *m_shell;
        // An edit of the user's own: the first track muted with a click on its row.
        const QString firstTrack = viewModel->tracks().first().id;
        click(window, findItem(findItem(screen, QStringLiteral("trackRow-") + firstTrack), QStringLiteral("rowPanel")));
        QTRY_COMPARE(viewModel->tracks().first().volume, 0.0);
        const std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        const V3Project edited = state->project();
        QVERIFY(state->hasUnsavedChanges());

        QVERIFY(control(QStringLiteral("expire_tokens")));
        saveFromMenu(window, screen);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(toasts.cbegin(), toasts.cend(),
                        [](const Toast &toast) { return toast.text == ProjectSaveHelper::sessionExpiredText(); }),
            20000);
        QQuickItem *offer = nullptr;
        QTRY_VERIFY((offer = findVisibleItem(window->contentItem(), QStringLiteral("reSignInScreen"))));
        QVERIFY(shell.session().isLogin() && shell.session().isSessionExpired());
        QVERIFY(textsUnder(offer).contains(ProjectSaveHelper::sessionExpiredText()));
        QCOMPARE(ProjectSaveHelper::sessionExpiredText(),
                 japanese ? QStringLiteral("サインインの有効期限が切れました。もう一度サインインしてください。")
                          : QStringLiteral("Your sign-in has expired. Please sign in again."));
        QCOMPARE(contentModel->currentProjectState(), state);
        QVERIFY(state->project() == edited && state->hasUnsavedChanges());
        const QImage offered = grab(window);
        QVERIFY(offered.save(shotPath(QStringLiteral("session-expired-") + language)));
        QVERIFY(textContrast(offered, sceneRect(findItem(offer, QStringLiteral("serviceNotice")))) > 3);
        // The window underneath takes no clicks meanwhile.
        click(window, findItem(findItem(screen, QStringLiteral("trackRow-") + firstTrack), QStringLiteral("rowPanel")));
        QTest::qWait(300);
        QCOMPARE(viewModel->tracks().first().volume, 0.0);

        // Closing the window meanwhile still asks first, and Cancel keeps everything.
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(leaveDialog);
        window->close();
        QTRY_VERIFY(leaveDialog->isVisible());
        click(window, findButton(leaveDialog, ShellText::text(QStringLiteral("Cancel"), japanese), "title"));
        QTRY_VERIFY(!leaveDialog->isVisible());
        QVERIFY(window->isVisible() && offer->isVisible());
        QCOMPARE(contentModel->currentProjectState(), state);

        // "Not now" shows the window again; the next refused request offers the sign-in again.
        click(window, findItem(offer, QStringLiteral("retryRestore")));
        QTRY_VERIFY(!findVisibleItem(window->contentItem(), QStringLiteral("reSignInScreen")));
        QVERIFY(screen->isVisible());
        saveFromMenu(window, screen);
        QTRY_VERIFY_WITH_TIMEOUT((offer = findVisibleItem(window->contentItem(), QStringLiteral("reSignInScreen"))),
                                 20000);

        m_opened.clear();
        signInThroughBrowser(shell, m_opened);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isSessionExpired() && !shell.session().isLoading(), 15000);
        QTRY_VERIFY(!findVisibleItem(window->contentItem(), QStringLiteral("reSignInScreen")));
        // The same content, project and screen, with the edit still unsaved.
        QCOMPARE(findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>(),
                 contentModel);
        QCOMPARE(contentModel->currentProjectState(), state);
        QCOMPARE(qobject_cast<SampleSelectionViewModel *>(contentModel->sampleSelectionScreenModel()), viewModel);
        QVERIFY(screen->isVisible());
        QVERIFY(state->project() == edited && state->hasUnsavedChanges());
        QVERIFY(grab(window).save(shotPath(QStringLiteral("session-renewed-") + language)));

        saveFromMenu(window, screen);
        QTRY_VERIFY_WITH_TIMEOUT(!state->hasUnsavedChanges(), 20000);
        QVERIFY(state->remoteId());
        const V3PersistedProjectResponse stored =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getProject(*state->remoteId()));
        QCOMPARE(stored.project.name, edited.name);
        QCOMPARE(stored.project.trackData.tracks.size(), edited.trackData.tracks.size());
        const auto muted =
            std::find_if(stored.project.trackData.tracks.cbegin(), stored.project.trackData.tracks.cend(),
                         [&](const V3Track &track) { return track.id == firstTrack; });
        QVERIFY(muted != stored.project.trackData.tracks.cend());
        QCOMPARE(muted->volume, 0.0);
    }
};

QTEST_MAIN(tst_OpenProjectWindow)
#include "tst_OpenProjectWindow.moc"
