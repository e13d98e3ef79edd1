// The sample selection screen in the shell's real window after a browser sign-in
// against the development service: Create, five genres, Next, and the project's
// rows drawn over its audio; playback from the space bar, the mixer, a row's hover
// items, the tempo and key popovers; in English and Japanese, with a language
// change re-texting the screen at once and an idle window that draws nothing.
// MELVARON_SCREENSHOT_DIR keeps the pictures.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "CoreUI/Component/ToastManager.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "SampleSelectionFeature/Screen/SampleSelectionAlertContent.h"
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"
#include "SampleSelectionFeature/Screen/SampleSelectionTutorialTip.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Entity/RawValue.h"
#include "tests/app/RecordedAnalytics.h"
#include "tests/support/WindowTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThreadPool>

#include <array>

using namespace windowtest;
using Popover = SampleSelectionScreenModel::Popover;

namespace {
QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QString();
}
} // namespace

class tst_SampleSelectionWindow : public WindowTestBase {
    Q_OBJECT

    // The song editor's player, as the program installs it.
    std::shared_ptr<AudioPlayerService> m_player;

    // The shell of the running test, and the addresses it opened in the browser.
    std::optional<AppShell> m_shell;
    QList<QUrl> m_opened;

    struct OpenProject {
        QQuickWindow *window = nullptr;
        ContentViewModel *contentModel = nullptr;
        SampleSelectionViewModel *viewModel = nullptr;
        QQuickItem *screen = nullptr;
        SampleSelectionScreenModel *screenModel = nullptr;
        QString language; // the app language's code
    };
    // In the app language (Japanese or English), a new shell's window signed in (the first test
    // through the browser, the next find the session kept) with a project composed from genres
    // on the screen; fails the test otherwise and returns false then.
    bool openComposedProject(bool japanese, OpenProject &open)
    {
        open.language = useLanguage(japanese);
        composeOnScreen(open);
        return !QTest::currentTestFailed();
    }
    void composeOnScreen(OpenProject &open)
    {
        const QString &language = open.language;
        m_opened.clear();
        AppShell &shell = m_shell.emplace([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        open.window = showWindow(shell);
        QVERIFY(open.window);
        if (!shell.session().isLogin())
            signInThroughBrowser(shell, m_opened);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(findItem(open.window->contentItem(), QStringLiteral("contentView")));
        open.contentModel =
            findItem(open.window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(open.contentModel);
        composeFromGenres(open.window, open.contentModel, language);
        if (QTest::currentTestFailed())
            return;
        // The shell's view model, shown by the screen.
        open.viewModel = qobject_cast<SampleSelectionViewModel *>(open.contentModel->sampleSelectionScreenModel());
        QVERIFY(open.viewModel);
        QTRY_VERIFY((open.screen = findItem(open.window->contentItem(), QStringLiteral("sampleSelectionScreen")))
                    && open.screen->isVisible());
        open.screenModel = qvariant_cast<SampleSelectionScreenModel *>(open.screen->property("screenModel"));
        QVERIFY(open.screenModel);
    }

    // A project composed from five genres, open on the screen with its audio ready.
    struct OpenScreen {
        QQuickWindow *window = nullptr;
        SampleSelectionViewModel *viewModel = nullptr;
        QQuickItem *screen = nullptr;
        SampleSelectionScreenModel *screenModel = nullptr;
        QQuickItem *alert = nullptr;
        QString language;
    };

    // A composed project on the screen with its audio ready, paused and no row hovered. The
    // first-open tutorial offer is declined unless `keepOffer`. False when the test failed.
    bool openReadyProject(bool japanese, OpenScreen &open, bool keepOffer = false)
    {
        readyOnScreen(japanese, open, keepOffer);
        return !QTest::currentTestFailed();
    }
    void readyOnScreen(bool japanese, OpenScreen &open, bool keepOffer)
    {
        OpenProject project;
        if (!openComposedProject(japanese, project))
            return;
        QQuickWindow *window = project.window;
        open = {window,
                project.viewModel,
                project.screen,
                project.screenModel,
                alertContent(project.screen, QStringLiteral("sampleSelectionAlert")),
                project.language};
        QVERIFY(open.alert);
        QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isPreparingAudio() && !open.viewModel->isLoading(), 60000);
        QCOMPARE(open.viewModel->audioState(), SampleSelectionViewModel::AudioState::ready);
        if (open.viewModel->isFirstOpen() && !keepOffer) {
            QTRY_VERIFY(open.alert->isVisible());
            QVERIFY(fullyOpen(open.alert));
            click(window, findItem(open.alert, QStringLiteral("alertButton-declineTutorial")));
            QTRY_VERIFY(!open.alert->isVisible());
        }
        if (open.viewModel->isPlaying()) {
            // Space rests while the kept offer is up: the bar's own action pauses then.
            if (open.alert->isVisible())
                open.screenModel->togglePlayback();
            else
                QTest::keyClick(window, Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isPlaying(), 10000);
        }
        QTest::mouseMove(window, QPoint(5, window->height() / 2)); // over the sidebar, no row hovered
    }

    // The project menu's Download, then the confirmation's button for `format` ("M4A" or "WAV").
    static void downloadThroughMenu(const OpenScreen &open, const QString &format)
    {
        QTRY_VERIFY(open.screenModel->canDownload());
        click(open.window, findItem(open.screen, QStringLiteral("actionsMenuButton")));
        QQuickItem *item = nullptr;
        QTRY_VERIFY((item = findVisibleItem(sceneRoot(open.window), QStringLiteral("menuDownload")))
                    && item->isEnabled());
        QVERIFY(fullyOpen(item));
        click(open.window, item);
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(open.viewModel->alertState()->kind, SampleSelectionAlertState::Kind::downloadConfirmation);
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-download") + format));
        QTRY_VERIFY(!open.alert->isVisible());
    }

    // Every toast shown while the test runs, in order (the shown ones leave the queue after a while).
    QList<Toast> m_toasts;
    QList<Toast> toastsSince(qsizetype count) const { return m_toasts.mid(count); }

    // The project menu's item `name`, chosen with the mouse.
    static void chooseFromProjectMenu(const OpenScreen &open, const QString &name)
    {
        click(open.window, findItem(open.screen, QStringLiteral("actionsMenuButton")));
        QQuickItem *item = nullptr;
        QTRY_VERIFY((item = findVisibleItem(sceneRoot(open.window), name)) && item->isEnabled());
        QVERIFY(fullyOpen(item));
        click(open.window, item);
    }

    // The pointer brought onto a row from beside it until its hover items show; they, or null.
    static QQuickItem *hoverOver(QQuickWindow *window, QQuickItem *row)
    {
        QQuickItem *hover = findItem(row, QStringLiteral("hoverActions"));
        const QPoint on = sceneRect(row).center() - QPoint(int(row->width() / 4), 0);
        for (int attempt = 0; hover && attempt < 10; ++attempt) {
            QTest::mouseMove(window, QPoint(5, window->height() / 2)); // over the sidebar
            QTest::mouseMove(window, on);
            if (QTest::qWaitFor([hover] { return hover->isVisible() && hover->opacity() == 1; }, 1000))
                return hover;
        }
        return nullptr;
    }

    static void startPlaying(const OpenScreen &open)
    {
        // Space goes to the play button only while it may play.
        QTRY_VERIFY(findItem(open.screen, QStringLiteral("playButton"))->isEnabled());
        if (!open.viewModel->isPlaying())
            QTest::keyClick(open.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(open.viewModel->isPlaying(), 10000);
    }

private slots:
    void initTestCase()
    {
        // An audio cache of this test's own: its failure cases need files no other test process
        // has fetched, and one case empties the cache.
        qputenv("XDG_CACHE_HOME", m_home.filePath(QStringLiteral("cache")).toUtf8());
        QVERIFY(TrackAudioFileFetcher::shared().folder().startsWith(m_home.path()));
        startService();
        onToastShown(this, [this](const Toast &toast) { m_toasts << toast; });
        m_player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
        DependencyKey<AudioPlayerService>::setLiveFactory(
            [weak = std::weak_ptr<AudioPlayerService>(m_player)] { return weak.lock(); });
    }
    void init() { resetService(); }
    void cleanup()
    {
        m_shell.reset();
        // What the closed screens cancelled (an export on the pool) ends before the next function
        // or the exit, as the program's own quit waits for it: nothing is left suspended.
        // The event loop runs meanwhile: a job may hand its result back to this thread.
        (void)QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000);
        QTest::qWait(50);
    }
    void cleanupTestCase()
    {
        Dependencies::current().set<AudioPlayerService>(nullptr);
        m_player.reset();
        stopService();
    }

    void createdProjectOpensOnTheScreen_data() { languageRows(); }
    void createdProjectOpensOnTheScreen()
    {
        QFETCH(bool, japanese);
        OpenProject open;
        if (!openComposedProject(japanese, open))
            return;
        auto [window, contentModel, viewModel, screen, screenModel, language] = open;

        // The view model is over the shared project state.
        QCOMPARE(&viewModel->projectState(), contentModel->currentProjectState().get());
        QVERIFY(!findItem(window->contentItem(), QStringLiteral("createScreen"))->isVisible());
        QCOMPARE(screenModel->viewModel(), viewModel);

        // Every track of the project gets its row once the audio is ready.
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 60000);
        const QList<V3Track> tracks = viewModel->tracks();
        QVERIFY(!tracks.isEmpty());
        QCOMPARE(screenModel->tracks()->count(), tracks.size());
        for (const V3Track &track : tracks) {
            QQuickItem *row = findItem(screen, QStringLiteral("trackRow-") + track.id);
            QVERIFY2(row, qPrintable(track.id));
            QVERIFY2(row->isVisible() && row->height() >= 24,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(track.id).arg(row->isVisible()).arg(row->height())));
        }
        // The first opening offers the tutorial once; "Not now" declines it for good.
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        QVERIFY(alert);
        if (viewModel->isFirstOpen()) {
            QTRY_VERIFY(alert->isVisible());
            QCOMPARE(viewModel->alertState()->kind, SampleSelectionAlertState::Kind::firstOpenTutorialPrompt);
            QVERIFY(fullyOpen(alert));
            click(window, findItem(alert, QStringLiteral("alertButton-declineTutorial")));
            QTRY_VERIFY(!alert->isVisible());
            QVERIFY(!viewModel->isFirstOpen());
        }
        QVERIFY(!alert->isVisible());
        QCOMPARE(textOf(screen, QStringLiteral("projectName")), viewModel->selectedProject().name);
        QCOMPARE(textOf(screen, QStringLiteral("tempoKeyLine")), QStringLiteral("%1 BPM \u00B7 %2")
                                                                     .arg(viewModel->selectedProject().bpm)
                                                                     .arg(viewModel->selectedProject().key.name()));
        QVERIFY(findItem(screen, QStringLiteral("goToSongEditorButton"))->isEnabled());

        // Space pauses and plays, and the veil of the unplayed block shrinks while playing.
        QQuickItem *firstRow = findItem(screen, QStringLiteral("trackRow-") + tracks.first().id);
        QQuickItem *veil = findItem(firstRow, QStringLiteral("unplayedVeil"));
        QVERIFY(veil);
        if (!viewModel->isPlaying()) {
            QTest::keyClick(window, Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->playbackProgress() > 0, 10000);
        const double veilBefore = veil->width();
        QTRY_VERIFY_WITH_TIMEOUT(veil->width() < veilBefore - 1 || veil->width() > veilBefore + firstRow->width() / 2,
                                 5000);
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPlaying(), 10000);
        const double pausedVeil = veil->width();
        QTest::qWait(300);
        QCOMPARE(veil->width(), pausedVeil);

        const QImage screenShot = grab(window);
        QVERIFY(screenShot.save(shotPath(QStringLiteral("sample-selection-") + language)));
        QVERIFY(colours(screenShot, sceneRect(firstRow)) > 3);
        QVERIFY(pixelsNear(screenShot, sceneRect(findItem(screen, QStringLiteral("goToSongEditorButton"))),
                           AppStyle::color().bright)
                > 200);
        QVERIFY(textContrast(screenShot, sceneRect(findItem(screen, QStringLiteral("projectName")))) > 3);

        // A click on a row mutes its track under the dark veil; another unmutes it.
        QQuickItem *muteVeil = findItem(firstRow, QStringLiteral("muteVeil"));
        QVERIFY(muteVeil && !muteVeil->isVisible());
        click(window, findItem(firstRow, QStringLiteral("rowPanel")));
        QTRY_COMPARE(viewModel->tracks().first().volume, 0.0);
        QTRY_VERIFY(muteVeil->isVisible());
        click(window, findItem(firstRow, QStringLiteral("rowPanel")));
        QTRY_VERIFY(viewModel->tracks().first().volume > 0);
        QTRY_VERIFY(!muteVeil->isVisible());

        // Hovering a row shows its six items; leaving hides them.
        QQuickItem *hover = findItem(firstRow, QStringLiteral("hoverActions"));
        QVERIFY(hover && !hover->isVisible());
        QTest::mouseMove(window, sceneRect(firstRow).center() - QPoint(firstRow->width() / 4, 0));
        QTRY_VERIFY(hover->isVisible() && hover->opacity() == 1);
        // The account's allowance came from the service: Export may be dragged once its file is rendered.
        QTRY_VERIFY_WITH_TIMEOUT(screenModel->canExport(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->exportReadyURLs().contains(tracks.first().id), 30000);
        QTRY_COMPARE(findItem(hover, QStringLiteral("hoverExport"))->opacity(), 1.0);
        for (const char *name :
             {"hoverMute", "hoverDelete", "hoverPrompt", "hoverEffect", "hoverReplace", "hoverExport"}) {
            QQuickItem *item = findItem(hover, QLatin1String(name));
            QVERIFY2(item && item->isVisible() && item->width() == 56, name);
        }
        QCOMPARE(textOf(findItem(hover, QStringLiteral("hoverExport")), QStringLiteral("caption")),
                 japanese ? QStringLiteral("エクスポート\n(ドラッグ&ドロップ)")
                          : QStringLiteral("Export\n(Drag&Drop)"));
        const QImage hoverShot = grab(window);
        QVERIFY(hoverShot.save(shotPath(QStringLiteral("sample-selection-hover-") + language)));
        QVERIFY(colours(hoverShot, sceneRect(hover)) > 3);
        // Muted, the item keeps its words and only takes the error colour.
        QQuickItem *muteItem = findItem(hover, QStringLiteral("hoverMute"));
        const QString muteCaption = japanese ? QStringLiteral("ミュート") : QStringLiteral("Mute");
        QCOMPARE(textOf(muteItem, QStringLiteral("caption")), muteCaption);
        click(window, muteItem);
        QTRY_COMPARE(viewModel->tracks().first().volume, 0.0);
        QCOMPARE(textOf(muteItem, QStringLiteral("caption")), muteCaption);
        QCOMPARE(muteItem->property("tint").value<QColor>(), AppStyle::color().error);
        click(window, muteItem);
        QTRY_VERIFY(viewModel->tracks().first().volume > 0);
        QTest::mouseMove(window, QPoint(5, window->height() / 2)); // over the sidebar
        QTRY_VERIFY(!hover->isVisible());

        // Mixer: every row shows its slider instead of its labels; a click beside a slider leaves.
        QQuickItem *mixer = findItem(screen, QStringLiteral("mixerButton"));
        click(window, mixer);
        QTRY_VERIFY(screenModel->showVolumeOverlay());
        QQuickItem *overlay = findItem(firstRow, QStringLiteral("volumeOverlay"));
        QQuickItem *slider = findItem(firstRow, QStringLiteral("volumeSlider"));
        QVERIFY(overlay->isVisible() && slider->isVisible());
        QCOMPARE(slider->property("value").toDouble(), tracks.first().volume);
        QVERIFY(!findItem(firstRow, QStringLiteral("genreLabel"))->isVisible());
        const QImage mixerShot = grab(window);
        QVERIFY(mixerShot.save(shotPath(QStringLiteral("sample-selection-mixer-") + language)));
        // A click a quarter along the slider sets that volume in the model.
        const QRect sliderRect = sceneRect(slider);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          QPoint(sliderRect.left() + sliderRect.width() / 4, sliderRect.center().y()));
        QTRY_VERIFY(std::abs(viewModel->tracks().first().volume - 0.25) < 0.1);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, sceneRect(overlay).topLeft() + QPoint(4, 4));
        QTRY_VERIFY(!screenModel->showVolumeOverlay());

        // The tempo popover under its tile; a press outside closes it.
        click(window, findItem(screen, QStringLiteral("tempoTile")));
        QTRY_COMPARE(screenModel->sheetToPresent(), Popover::BpmPopover);
        QQuickItem *tempoPanel = nullptr;
        QTRY_VERIFY((tempoPanel = findItem(window->contentItem(), QStringLiteral("tempoPanel")))
                    && tempoPanel->isVisible());
        const QImage tempoShot = grab(window);
        QVERIFY(tempoShot.save(shotPath(QStringLiteral("sample-selection-tempo-") + language)));
        QVERIFY(colours(tempoShot, sceneRect(tempoPanel)) > 3);
        // Its plus reaches the model and the tile at once.
        const qint64 bpmBefore = viewModel->bpm();
        QQuickItem *plus = findItem(tempoPanel, QStringLiteral("plusButton"));
        QVERIFY(plus);
        click(window, plus);
        QTRY_COMPARE(viewModel->bpm(), bpmBefore + 1);
        QCOMPARE(textOf(findItem(screen, QStringLiteral("tempoTile")), QStringLiteral("tileValue")),
                 QString::number(bpmBefore + 1));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() - 20, window->height() / 2));
        QTRY_COMPARE(screenModel->sheetToPresent(), Popover::NoPopover);
        QTRY_VERIFY(!tempoPanel->isVisible());

        // The key popover moves the key by a semitone.
        click(window, findItem(screen, QStringLiteral("keyTile")));
        QTRY_COMPARE(screenModel->sheetToPresent(), Popover::KeyPopover);
        QQuickItem *keyPanel = nullptr;
        QTRY_VERIFY((keyPanel = findItem(window->contentItem(), QStringLiteral("keyPanel"))) && keyPanel->isVisible());
        const int offsetBefore = viewModel->semitoneOffset();
        click(window, findItem(keyPanel, QStringLiteral("plusButton")));
        QTRY_COMPARE(viewModel->semitoneOffset(), offsetBefore + 1);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(screenModel->sheetToPresent(), Popover::NoPopover);

        // Every alert the model raises shows its title and its buttons in order; a dismissing button closes it.
        QVERIFY(!alert->isVisible());
        using Kind = SampleSelectionAlertState::Kind;
        for (const Kind kind : {Kind::noSamplesFound, Kind::rename, Kind::saveConfirmation, Kind::downloadConfirmation,
                                Kind::exitConfirmation, Kind::firstOpenTutorialPrompt, Kind::tutorialEndConfirmation,
                                Kind::conflictResolution, Kind::lazyMigrationConfirmation, Kind::deletedOnServer,
                                Kind::projectGoneConfirmation, Kind::refreshConfirmation}) {
            const SampleSelectionAlertState state{
                kind, kind == Kind::noSamplesFound ? QStringLiteral("No samples found.") : QString()};
            viewModel->setAlertState(state);
            QTRY_VERIFY(alert->isVisible());
            QTest::qWait(100); // the last alert's buttons go, the new ones are laid out
            const SampleSelectionAlertContent content = SampleSelectionAlertContent::of(state);
            QCOMPARE(textOf(alert, QStringLiteral("alertTitle")), content.title);
            for (const auto &button : content.buttons) {
                QQuickItem *item = findItem(alert, QStringLiteral("alertButton-") + button.actionId);
                QVERIFY2(item && item->isVisible(), qPrintable(button.actionId));
                QCOMPARE(item->property("title").toString(), button.label);
            }
            QCOMPARE(findItem(alert, QStringLiteral("alertNameField"))->isVisible(), kind == Kind::rename);
            if (kind == Kind::rename) {
                // Save waits for a valid name.
                QQuickItem *field = findItem(alert, QStringLiteral("alertNameField"));
                QCOMPARE(field->property("text").toString(), viewModel->selectedProject().name);
                QVERIFY(findItem(alert, QStringLiteral("alertButton-rename"))->isEnabled());
                field->setProperty("text", QStringLiteral("bad/name"));
                QVERIFY(!findItem(alert, QStringLiteral("alertButton-rename"))->isEnabled());
                field->setProperty("text", viewModel->selectedProject().name);
                const QImage alertShot = grab(window);
                QVERIFY(alertShot.save(shotPath(QStringLiteral("sample-selection-alert-") + language)));
                QVERIFY(textContrast(alertShot, sceneRect(findItem(alert, QStringLiteral("alertTitle")))) > 3);
                checkAlertOverWindow(window, alert, QStringLiteral("sampleSelectionAlertDim"),
                                     QStringLiteral("sample-selection-alert-") + language);
                if (QTest::currentTestFailed())
                    return;
            }
            if (QQuickItem *dismiss = findItem(alert, QStringLiteral("alertButton-dismiss"))) {
                click(window, dismiss);
                QTRY_VERIFY2(!alert->isVisible(), qPrintable(QString::number(int(kind))));
                QVERIFY(!viewModel->alertState());
            }
        }
        // Escape presses the button whose role is cancel: the rename closes, the name stays.
        const QString nameBefore = viewModel->selectedProject().name;
        viewModel->setAlertState(SampleSelectionAlertState{Kind::rename, {}});
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(fullyOpen(alert));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!alert->isVisible());
        QVERIFY(!viewModel->alertState());
        QCOMPARE(viewModel->selectedProject().name, nameBefore);
        viewModel->setAlertState(std::nullopt);
        QTRY_VERIFY(!alert->isVisible());

        // A tutorial step brings up its tip.
        QQuickItem *tip = findItem(screen, QStringLiteral("tutorialTip"));
        QVERIFY(tip && !tip->isVisible());
        viewModel->setCurrentTutorialStep(SampleSelectionTutorialStep::bpm);
        QTRY_VERIFY(tip->isVisible());
        const SampleSelectionTutorialTip expectedTip{SampleSelectionTutorialStep::bpm, viewModel->tutorialSessionID()};
        QCOMPARE(textOf(tip, QStringLiteral("tipTitle")), expectedTip.title());
        QCOMPARE(textOf(tip, QStringLiteral("tipAdvance")), expectedTip.advanceTitle());
        const QImage tipShot = grab(window);
        QVERIFY(tipShot.save(shotPath(QStringLiteral("sample-selection-tip-") + language)));
        QVERIFY(textContrast(tipShot, sceneRect(findItem(tip, QStringLiteral("tipTitle")))) > 3);
        viewModel->setCurrentTutorialStep(std::nullopt);
        QTRY_VERIFY(!tip->isVisible());

        // The effect panel of a row: the slider's middle is "50" and reaches the track.
        QTest::mouseMove(window, sceneRect(firstRow).center() - QPoint(firstRow->width() / 4, 0));
        QTRY_VERIFY(hover->isVisible() && hover->opacity() == 1);
        click(window, findItem(hover, QStringLiteral("hoverEffect")));
        QTRY_VERIFY(viewModel->showEffectModal());
        QQuickItem *effectPanel = nullptr;
        QTRY_VERIFY((effectPanel = findItem(screen, QStringLiteral("effectPanel"))) && effectPanel->isVisible());
        QVERIFY(fullyOpen(effectPanel)); // the sheet slides in
        QQuickItem *effectSlider = findItem(effectPanel, QStringLiteral("slider"));
        QVERIFY(effectSlider);
        // The thumb is dragged to the middle of its track.
        const QPoint thumbAt = sceneRect(findItem(effectSlider, QStringLiteral("thumb"))).center();
        const QPoint middle = sceneRect(effectSlider).center();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, thumbAt);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(window, thumbAt + (middle - thumbAt) * step / 10);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, middle);
        const QString trackId = tracks.first().id;
        const auto trackHasEffect = [&](double wanted, double within) {
            const auto values = viewModel->currentEffectValues(trackId);
            return std::any_of(values.cbegin(), values.cend(),
                               [&](double value) { return std::abs(value - wanted) < within; });
        };
        QTRY_VERIFY(trackHasEffect(0.5, 0.03)); // a pixel either side of the middle
        // The slider writing exactly 0.5 reads "50" and reaches the track as 0.5.
        QVERIFY(QMetaObject::invokeMethod(effectSlider, "valueWritten", Q_ARG(double, 0.5)));
        QTRY_COMPARE(textOf(effectPanel, QStringLiteral("amount")), QStringLiteral("50"));
        QTRY_VERIFY(trackHasEffect(0.5, 1e-9));
        const QImage effectShot = grab(window);
        QVERIFY(effectShot.save(shotPath(QStringLiteral("sample-selection-effect-") + language)));
        QVERIFY(colours(effectShot, sceneRect(effectPanel)) > 3);
        screenModel->dismissEffectSheet();
        QTRY_VERIFY(!effectPanel->isVisible());

        // The add sheet opens over the list with its stem picker and prompt search.
        const qsizetype tracksBefore = viewModel->tracks().size();
        click(window, findItem(screen, QStringLiteral("addOtherStem")));
        QTRY_VERIFY(viewModel->showAddModal());
        QQuickItem *addSheet = findItem(screen, QStringLiteral("stemSampleSheet"));
        QTRY_VERIFY(addSheet && addSheet->isVisible());
        QVERIFY(fullyOpen(addSheet));
        QVERIFY(findItem(addSheet, QStringLiteral("prompt")) && findItem(addSheet, QStringLiteral("stemPicker")));
        const QImage sheetShot = grab(window);
        QVERIFY(sheetShot.save(shotPath(QStringLiteral("sample-selection-stem-sheet-") + language)));
        QVERIFY(colours(sheetShot, sceneRect(addSheet)) > 3);
        QCOMPARE(viewModel->tracks().size(), tracksBefore);
        screenModel->dismissAddSheet();
        QTRY_VERIFY(!viewModel->showAddModal());
        QTRY_VERIFY(!addSheet->isVisible());

        // The language changes: the screen's texts follow at once.
        const QString button = textOf(screen, QStringLiteral("goToSongEditorButton"));
        const QString stem = textOf(firstRow, QStringLiteral("stemLabel"));
        useLanguage(!japanese);
        QCoreApplication::processEvents();
        QCOMPARE(textOf(screen, QStringLiteral("goToSongEditorButton")),
                 japanese ? QStringLiteral("Go to Song Editor") : QStringLiteral("ソングエディターに移動"));
        QVERIFY(textOf(screen, QStringLiteral("goToSongEditorButton")) != button);
        QCOMPARE(textOf(firstRow, QStringLiteral("stemLabel")), displayName(tracks.first().stem));
        QVERIFY(textOf(firstRow, QStringLiteral("stemLabel")) != stem);
        useLanguage(japanese);
        QCoreApplication::processEvents();
        QCOMPARE(textOf(screen, QStringLiteral("goToSongEditorButton")), button);

        // Idle and paused: nothing animates, nothing is drawn, hardly any CPU is spent.
        QTest::qWait(800);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));
        const IdleMeasure idle = settleIdle(window, idleCpuLimit);
        QCOMPARE(idle.frames, 0);
        QVERIFY2(idle.cpuSeconds < idleCpuLimit, qPrintable(QString::number(idle.cpuSeconds)));

        // "Go to Song Editor" hands the project to the song editor, the screen's audio paused
        // and its model kept for the return.
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        click(window, findItem(screen, QStringLiteral("goToSongEditorButton")));
        QTRY_VERIFY_WITH_TIMEOUT(contentModel->isEditorOpen(), 20000);
        QVERIFY(viewModel->isNavigatingToProjectEdit());
        QVERIFY(!viewModel->isPlaying());
        QQuickItem *editor = findItem(window->contentItem(), QStringLiteral("songEditorLoader"));
        QTRY_VERIFY(editor && editor->property("item").value<QQuickItem *>());
    }

    // The project menu's Download asks for the format, renders and records the stems on the
    // service, and puts the archive where the save dialog chose; a refused record, a cancel
    // and an unwritable place leave no file, and the temporary archive goes every time.
    void downloadFromProjectMenu_data() { languageRows(); }
    void downloadFromProjectMenu()
    {
        QFETCH(bool, japanese);
        const QString format = japanese ? QStringLiteral("M4A") : QStringLiteral("WAV");
        // The test answers the save dialog: the place it is told to, or nothing for a cancel.
        QTemporaryDir chosen;
        std::function<QUrl(const QString &)> answer;
        QStringList proposed;
        QList<QUrl> offered;
        OpenScreen open;
        SavePanel::shared().attachHost();
        const QMetaObject::Connection answering =
            connect(&SavePanel::shared(), &SavePanel::chooseRequested, this, [&](int request, const QString &name) {
                proposed << name;
                offered << (open.viewModel && open.viewModel->downloadedFileURL() ? *open.viewModel->downloadedFileURL()
                                                                                  : QUrl());
                QTimer::singleShot(50, this,
                                   [request, url = answer(name)] { SavePanel::shared().answer(request, url); });
            });
        const auto detach = qScopeGuard([&] {
            disconnect(answering);
            SavePanel::shared().detachHost();
        });
        if (!openReadyProject(japanese, open))
            return;
        const QString downloads = QStringLiteral("/api/internal/v3/mobile/downloads");

        // The "…" menu's entries are readable under the pointer and while pressed.
        for (const QString &name : {QStringLiteral("menuRename"), QStringLiteral("menuDownload")}) {
            checkHoveredMenuEntry(open.window, QStringLiteral("actionsMenuButton"), name,
                                  QStringLiteral("sample-selection-menu-hover-%1-%2").arg(name, open.language));
            if (QTest::currentTestFailed())
                return;
        }

        // The menu and the confirmation, in the app language.
        click(open.window, findItem(open.screen, QStringLiteral("actionsMenuButton")));
        QQuickItem *menuItem = nullptr;
        QTRY_VERIFY((menuItem = findVisibleItem(sceneRoot(open.window), QStringLiteral("menuDownload")))
                    && menuItem->isEnabled());
        QCOMPARE(menuItem->property("text").toString(),
                 japanese ? QStringLiteral("ダウンロード") : QStringLiteral("Download"));
        const QImage menuShot = grab(open.window);
        QVERIFY(menuShot.save(shotPath(QStringLiteral("sample-selection-menu-") + open.language)));
        QVERIFY(textContrast(menuShot, sceneRect(menuItem)) > 3);
        click(open.window, menuItem);
        QTRY_VERIFY(open.alert->isVisible());
        QVERIFY(fullyOpen(open.alert));
        QCOMPARE(textOf(open.alert, QStringLiteral("alertTitle")),
                 japanese ? QStringLiteral("ステムをダウンロードしますか？") : QStringLiteral("Download Stems?"));
        QCOMPARE(textOf(open.alert, QStringLiteral("alertMessage")),
                 japanese ? QStringLiteral("現在のBPM、キー、エフェクトで全サンプルのステムを書き出します。")
                          : QStringLiteral("Export all sample stems with current BPM, key, and effects."));
        QCOMPARE(findItem(open.alert, QStringLiteral("alertButton-downloadM4A"))->property("title").toString(),
                 japanese ? QStringLiteral("M4Aをダウンロード") : QStringLiteral("Download M4A"));
        QCOMPARE(findItem(open.alert, QStringLiteral("alertButton-downloadWAV"))->property("title").toString(),
                 japanese ? QStringLiteral("WAVをダウンロード") : QStringLiteral("Download WAV"));
        const QImage alertShot = grab(open.window);
        QVERIFY(alertShot.save(shotPath(QStringLiteral("sample-selection-download-alert-") + open.language)));
        // Cancel: nothing starts.
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-dismiss")));
        QTRY_VERIFY(!open.alert->isVisible());
        QTest::qWait(300);
        QVERIFY(!open.viewModel->isDownloading());
        QVERIFY(journalOf(QStringLiteral("POST"), downloads).isEmpty());

        // The service does not record it once a place is chosen: no file, "Download Failed".
        answer = [&](const QString &name) { return QUrl::fromLocalFile(chosen.filePath(name)); };
        QVERIFY(control(QStringLiteral("faults"),
                        {{"method", "POST"}, {"path", downloads}, {"status", 500}, {"count", 5}}));
        qsizetype toasts = m_toasts.size();
        downloadThroughMenu(open, format);
        // The screen is busy while the stems are rendered and the service asked (three tries).
        QQuickItem *indicator = findItem(open.screen, QStringLiteral("loadingIndicator"));
        QVERIFY(indicator);
        QTRY_VERIFY(indicator->property("isShowingIndicator").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!toastsSince(toasts).isEmpty(), 60000);
        QTRY_VERIFY(!open.viewModel->isDownloading());
        QVERIFY(!indicator->property("isShowingIndicator").toBool());
        QCOMPARE(toastsSince(toasts).first().style, Toast::Style::error);
        QCOMPARE(toastsSince(toasts).first().text,
                 japanese ? QStringLiteral("ダウンロード失敗") : QStringLiteral("Download Failed"));
        QTest::qWait(300);
        QCOMPARE(proposed.size(), 1);
        QVERIFY(!open.viewModel->downloadedFileURL());
        QVERIFY(QDir(chosen.path()).isEmpty());
        disarmFaults();

        // Recorded: the dialog proposes the archive's name, the archive is written there and the
        // temporary one goes; success is told once the file is saved.
        const qsizetype records = journalOf(QStringLiteral("POST"), downloads).size();
        toasts = m_toasts.size();
        downloadThroughMenu(open, format);
        QTRY_VERIFY_WITH_TIMEOUT(proposed.size() == 2, 120000);
        QVERIFY2(proposed.last().endsWith(QStringLiteral(".zip")), qPrintable(proposed.last()));
        const QString saved = chosen.filePath(proposed.last());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), 20000);
        QTRY_VERIFY(!open.viewModel->downloadedFileURL());
        QVERIFY(offered.last().isLocalFile());
        QVERIFY(!QFile::exists(offered.last().toLocalFile()));
        QCOMPARE(journalOf(QStringLiteral("POST"), downloads).size(), records + 1);
        QTRY_VERIFY(!toastsSince(toasts).isEmpty());
        QCOMPARE(toastsSince(toasts).last().style, Toast::Style::success);
        QCOMPARE(toastsSince(toasts).last().text,
                 japanese ? QStringLiteral("ダウンロード完了") : QStringLiteral("Download Successful"));
        const QImage savedShot = grab(open.window);
        QVERIFY(savedShot.save(shotPath(QStringLiteral("sample-selection-downloaded-") + open.language)));
        // Read back by an independent reader: one stem file per track, in the chosen format.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), saved});
        QVERIFY(unzip.waitForFinished(20000));
        QCOMPARE(unzip.exitCode(), 0);
        const QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QStringList audio;
        for (const QString &entry : entries)
            if (!entry.endsWith(u'/'))
                audio << entry;
        QVERIFY2(!audio.isEmpty(), qPrintable(entries.join(u' ')));
        for (const QString &entry : std::as_const(audio))
            QVERIFY2(entry.endsWith(u'.' + format.toLower()), qPrintable(entry));
        QVERIFY2(audio.size() >= open.viewModel->tracks().size(), qPrintable(audio.join(u' ')));

        // Cancelled in the dialog: nothing written, the temporary archive gone, nothing said.
        answer = [](const QString &) { return QUrl(); };
        toasts = m_toasts.size();
        downloadThroughMenu(open, format);
        QTRY_VERIFY_WITH_TIMEOUT(proposed.size() == 3, 120000);
        QTRY_VERIFY(!open.viewModel->downloadedFileURL());
        QTRY_VERIFY(open.screenModel->canDownload());
        QVERIFY(!QFile::exists(offered.last().toLocalFile()));
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{proposed.at(1)});
        // Nothing spent on the service.
        QCOMPARE(journalOf(QStringLiteral("POST"), downloads).size(), records + 1);
        QVERIFY(std::none_of(toastsSince(toasts).cbegin(), toastsSince(toasts).cend(), [](const Toast &toast) {
            return toast.text == SampleSelectionViewModel::downloadSucceededText()
                   || toast.style == Toast::Style::error;
        }));

        // A place that cannot be written: the reason is told, nothing is left behind.
        answer = [&](const QString &name) {
            return QUrl::fromLocalFile(chosen.filePath(QStringLiteral("missing/") + name));
        };
        toasts = m_toasts.size();
        downloadThroughMenu(open, format);
        QTRY_VERIFY_WITH_TIMEOUT(proposed.size() == 4, 120000);
        QTRY_VERIFY(!toastsSince(toasts).isEmpty());
        QCOMPARE(toastsSince(toasts).last().style, Toast::Style::error);
        QCOMPARE(toastsSince(toasts).last().text,
                 japanese ? QStringLiteral("ファイルを保存できませんでした。選んだフォルダが存在しません。")
                          : QStringLiteral("The file could not be saved. The chosen folder does not exist."));
        QTRY_VERIFY(!open.viewModel->downloadedFileURL());
        QVERIFY(!QFile::exists(offered.last().toLocalFile()));
        QVERIFY(!QFileInfo::exists(chosen.filePath(QStringLiteral("missing"))));
        // Said before anything was spent.
        QCOMPARE(journalOf(QStringLiteral("POST"), downloads).size(), records + 1);
        const QImage failedShot = grab(open.window);
        QVERIFY(failedShot.save(shotPath(QStringLiteral("sample-selection-download-failed-") + open.language)));
    }

    // The first-open offer's buttons send their events; the tutorial's replace step nudges
    // the first row to the right and its delete step the second row to the left, a second
    // after the tip shows, three times, then the row stands still; ending the tutorial
    // mid-way stops the nudging at once, and the idle window draws nothing.
    void tutorialOfferAndRowJiggle_data() { languageRows(); }
    void tutorialOfferAndRowJiggle()
    {
        QFETCH(bool, japanese);
        Dependencies::current().get<UserDefaultsClient>().setHasOpenedSampleSelection(false);
        QStringList events;
        QList<QVariantMap> parameters;
        const auto recording = Dependencies::override(
            [&](Dependencies &d) { d.set<AnalyticsClient>(recordingAnalytics(events, nullptr, &parameters)); });
        const auto sent = [&](const QString &name) {
            QList<QVariantMap> found;
            for (qsizetype i = 0; i < events.size(); ++i)
                if (events[i] == name)
                    found << parameters[i];
            return found;
        };
        // The shell goes before the recorder it was given.
        const auto closeShell = qScopeGuard([this] { m_shell.reset(); });
        OpenScreen open;
        if (!openReadyProject(japanese, open, true))
            return;
        SampleSelectionViewModel *viewModel = open.viewModel;
        using Kind = SampleSelectionAlertState::Kind;
        using Step = SampleSelectionTutorialStep;

        // "Not now": the tutorial ends as skipped before it began.
        QVERIFY(viewModel->isFirstOpen());
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(viewModel->alertState()->kind, Kind::firstOpenTutorialPrompt);
        QVERIFY(fullyOpen(open.alert));
        QVERIFY(sent(QStringLiteral("tutorial_complete")).isEmpty());
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-declineTutorial")));
        QTRY_VERIFY(!open.alert->isVisible());
        QCOMPARE(sent(QStringLiteral("tutorial_complete")), (QList<QVariantMap>{{{"outcome", "skipped"}}}));
        QVERIFY(sent(QStringLiteral("tutorial_begin")).isEmpty());
        QVERIFY(!viewModel->isFirstOpen());
        QVERIFY(!viewModel->currentTutorialStep());

        // The offer again (a model raises it once): "Start tutorial" begins it from the first opening.
        viewModel->setAlertState(SampleSelectionAlertState{Kind::firstOpenTutorialPrompt, {}});
        QTRY_VERIFY(open.alert->isVisible());
        QVERIFY(fullyOpen(open.alert));
        const QImage offerShot = grab(open.window);
        QVERIFY(offerShot.save(shotPath(QStringLiteral("sample-selection-tutorial-offer-") + open.language)));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-startTutorial")));
        QTRY_VERIFY(!open.alert->isVisible());
        QCOMPARE(sent(QStringLiteral("tutorial_begin")), (QList<QVariantMap>{{{"source", "first_open"}}}));
        QCOMPARE(sent(QStringLiteral("tutorial_complete")).size(), 1);
        QCOMPARE(viewModel->currentTutorialStep(), std::optional(Step::replaceSwipe));

        // Where each row's panel stands against its slot in the list, over `ms` milliseconds.
        const QList<V3Track> tracks = viewModel->tracks();
        QVERIFY(tracks.size() >= 2);
        QList<QQuickItem *> places, cells;
        for (int i = 0; i < 2; ++i) {
            places << findItem(open.screen, QStringLiteral("trackRow-") + tracks[i].id);
            QVERIFY(places.last());
            cells << findItem(places.last(), QStringLiteral("sampleCell"));
            QVERIFY(cells.last());
        }
        const auto offset = [&](int i) {
            return findItem(cells[i], QStringLiteral("rowPanel"))->mapToScene(QPointF(0, 0)).x()
                   - places[i]->mapToScene(QPointF(0, 0)).x();
        };
        struct Motion {
            double right = 0, left = 0;
            qint64 firstMoved = -1;
        };
        const auto watch = [&](int ms) {
            std::array<Motion, 2> motion;
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < ms) {
                for (int i = 0; i < 2; ++i) {
                    const double x = offset(i);
                    motion[i].right = std::max(motion[i].right, x);
                    motion[i].left = std::min(motion[i].left, x);
                    if (std::abs(x) > 0.5 && motion[i].firstMoved < 0)
                        motion[i].firstMoved = clock.elapsed();
                }
                QTest::qWait(8);
            }
            return motion;
        };
        QObject *firstJiggle = cells[0]->findChild<QObject *>(QStringLiteral("jiggle"));
        QObject *secondJiggle = cells[1]->findChild<QObject *>(QStringLiteral("jiggle"));
        QVERIFY(firstJiggle && secondJiggle);

        // Replace: the first row goes right, not before a second has passed; the second stays.
        std::array<Motion, 2> motion = watch(2000);
        QVERIFY2(motion[0].right > 10 && motion[0].left > -0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(motion[0].right).arg(motion[0].left)));
        QVERIFY2(motion[0].firstMoved > 700, qPrintable(QString::number(motion[0].firstMoved)));
        QVERIFY(motion[1].right < 0.5 && motion[1].left > -0.5);
        const QImage tipShot = grab(open.window);
        QVERIFY(tipShot.save(shotPath(QStringLiteral("sample-selection-tutorial-replace-") + open.language)));
        // Three nudges in all, then still while the tip still shows; nothing is drawn meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!firstJiggle->property("running").toBool(), 3000);
        QCOMPARE(viewModel->currentTutorialStep(), std::optional(Step::replaceSwipe));
        QVERIFY(findItem(open.screen, QStringLiteral("tutorialTip"))->isVisible());
        QCOMPARE(offset(0), 0.0);
        QCOMPARE(settleIdle(open.window, idleCpuLimit).frames, 0);

        // Delete: the second row goes left; the first stays.
        click(open.window, findItem(open.screen, QStringLiteral("tipAdvance")));
        QTRY_COMPARE(viewModel->currentTutorialStep(), std::optional(Step::deleteSwipe));
        QTest::qWait(100);
        QVERIFY(!viewModel->showAddModal()); // the press stayed on the tip, off the add button under it
        motion = watch(1600);
        QVERIFY2(motion[1].left < -10 && motion[1].right < 0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(motion[1].right).arg(motion[1].left)));
        QVERIFY(motion[0].right < 0.5 && motion[0].left > -0.5);
        QVERIFY(secondJiggle->property("running").toBool());
        const QImage deleteShot = grab(open.window);
        QVERIFY(deleteShot.save(shotPath(QStringLiteral("sample-selection-tutorial-delete-") + open.language)));

        // Ended while the row still nudges: it settles back at once and moves no more.
        click(open.window, findItem(open.screen, QStringLiteral("tipDismiss")));
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(viewModel->alertState()->kind, Kind::tutorialEndConfirmation);
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-endTutorial")));
        QTRY_VERIFY(!viewModel->currentTutorialStep());
        QVERIFY(!secondJiggle->property("running").toBool());
        QTRY_COMPARE(offset(1), 0.0);
        motion = watch(1500);
        QVERIFY(motion[0].firstMoved < 0 && motion[1].firstMoved < 0);
        QTRY_VERIFY(!open.alert->isVisible());
        QVERIFY2(hiddenRunningAnimations(open.window).isEmpty(),
                 qPrintable(hiddenRunningAnimations(open.window).join(u", ")));
        const IdleMeasure idle = settleIdle(open.window, idleCpuLimit);
        QCOMPARE(idle.frames, 0);
        QVERIFY2(idle.cpuSeconds < idleCpuLimit, qPrintable(QString::number(idle.cpuSeconds)));
    }

    // While the project loads (here a refresh waiting for the service's new project) every
    // row's labels and the add buttons' labels are placeholder blocks; they read again after.
    void placeholderRowsWhileLoading()
    {
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        QVERIFY(open.screenModel->canRefresh());
        // A text shown as its placeholder: the text itself clear, the block in its place.
        const auto redacted = [](QQuickItem *text) {
            QQuickItem *block = findItem(text, QStringLiteral("placeholder"));
            return text->property("color").value<QColor>().alpha() == 0 && block && block->isVisible()
                   && block->width() > 4;
        };
        QQuickItem *addLabel =
            findItem(findItem(open.screen, QStringLiteral("addOtherStem")), QStringLiteral("addLabel"));
        QVERIFY(addLabel);
        const auto labels = [&] {
            QList<QQuickItem *> found{addLabel};
            for (const V3Track &track : open.viewModel->tracks()) {
                QQuickItem *row = findItem(open.screen, QStringLiteral("trackRow-") + track.id);
                for (const char *name : {"stemLabel", "genreLabel"})
                    if (QQuickItem *label = findItem(row, QLatin1String(name));
                        label && label->isVisible() && !label->property("text").toString().isEmpty())
                        found << label;
            }
            return found;
        };
        QList<QQuickItem *> shown = labels();
        QVERIFY(shown.size() > open.viewModel->tracks().size());
        for (QQuickItem *label : std::as_const(shown))
            QVERIFY2(!redacted(label), qPrintable(label->property("text").toString()));

        QVERIFY(control(QStringLiteral("faults"),
                        {{"method", "POST"}, {"path", "/api/internal/v3/mobile/projects"}, {"delay_ms", 4000}}));
        click(open.window, findItem(open.screen, QStringLiteral("refreshButton")));
        QTRY_VERIFY(open.alert->isVisible());
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-confirmRefresh")));
        QTRY_VERIFY(open.viewModel->isLoading());
        shown = labels();
        for (QQuickItem *label : std::as_const(shown))
            QVERIFY2(redacted(label), qPrintable(label->property("text").toString()));
        const QImage loadingShot = grab(open.window);
        QVERIFY(loadingShot.save(shotPath(QStringLiteral("sample-selection-loading-") + open.language)));
        QVERIFY(open.viewModel->isLoading());

        QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isLoading(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(open.viewModel->loadingTrackIds().isEmpty(), 60000);
        shown = labels();
        for (QQuickItem *label : std::as_const(shown))
            QVERIFY2(!redacted(label), qPrintable(label->property("text").toString()));
    }

    // --- what plays is what is listed, and audio that failed to load can be tried again ---

    // In the add sheet a sample whose file cannot be fetched is neither marked as playing nor
    // added over the audio of the one auditioned before it; once its file comes, it is added
    // with its own audio.
    void failedAuditionIsNotAdded()
    {
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        QQuickWindow *window = open.window;
        SampleSelectionViewModel *viewModel = open.viewModel;
        const QList<V3Track> tracks = viewModel->tracks();
        QQuickItem *sheetView = findItem(open.screen, QStringLiteral("addSheet"));
        QQuickItem *stemSheet = findItem(sheetView, QStringLiteral("stemSampleSheet"));
        QVERIFY(sheetView && stemSheet);
        QQuickItem *addOther = findItem(open.screen, QStringLiteral("addOtherStem"));
        QTRY_VERIFY(addOther && addOther->isVisible());
        QVERIFY(settledInPlace(addOther));
        click(window, addOther);
        QTRY_VERIFY_WITH_TIMEOUT(sheetView->isVisible() && viewModel->previewSlotIndex(), 10000);
        QVERIFY(fullyOpen(stemSheet));
        click(window, findItem(stemSheet, QStringLiteral("segment-dr")));
        QTRY_COMPARE(stemSheet->property("stem").toString(), QStringLiteral("dr"));
        QQuickItem *field = findItem(findItem(stemSheet, QStringLiteral("prompt")), QStringLiteral("field"));
        click(window, field);
        QTRY_VERIFY(field->hasActiveFocus());
        for (const QChar c : QStringLiteral("groove beat"))
            QTest::keyClick(window, c.toLatin1());
        QQuickItem *search = findItem(stemSheet, QStringLiteral("search"));
        QTRY_VERIFY(search->isEnabled());
        click(window, search);
        QQuickItem *results = findItem(stemSheet, QStringLiteral("results"));
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() > 1, 10000);
        const QList<V3Sample> found = viewModel->promptSearchResults();
        const auto row = [&](int index) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(results, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
            return item;
        };
        // The one that fails is a sample none of whose files the project fetched.
        const QStringList fetched = viewModel->files().value_or(QMap<QString, QUrl>{}).keys();
        const auto unfetched = std::find_if(found.cbegin() + 1, found.cend(), [&](const V3Sample &sample) {
            return std::none_of(fetched.cbegin(), fetched.cend(),
                                [&](const QString &path) { return path.contains(sample.id); });
        });
        QVERIFY(unfetched != found.cend());
        const int failingRow = int(unfetched - found.cbegin());
        const V3Sample first = found.at(0);
        const V3Sample failing = *unfetched;
        click(window, row(0));
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPreviewing(first) && !viewModel->isLoadingSample(first), 20000);

        // The premise: its files are asked for, and every request for one of them from the fault
        // on is refused. (Its own files only: those of the fills that go with it are named after it
        // too. A request before the fault is not the audition's: its cache is emptied below.)
        const QString ownFiles = QStringLiteral("/audio/%1_").arg(failing.id);
        const auto requestsFor = [&] {
            int count = 0;
            for (const QJsonValue entry : controlState(QStringLiteral("journal")).value("requests").toArray())
                if (entry.toObject().value("target").toString().contains(ownFiles))
                    ++count;
            return count;
        };
        const auto refusals = [&] {
            const QStringList hits = faultHits();
            return int(std::count_if(hits.cbegin(), hits.cend(),
                                     [&](const QString &path) { return path.contains(ownFiles); }));
        };
        const int before = requestsFor();
        // Every file of it, at whatever tempo; and none of them left in the audio cache by an earlier
        // case of this process (a cached file loads without meeting the fault).
        QVERIFY(control(QStringLiteral("faults"), {{"method", "GET"},
                                                   {"path", QStringLiteral("/audio/%1_*").arg(failing.id)},
                                                   {"status", 404},
                                                   {"count", 50}}));
        emptyAudioCache();
        QMetaObject::invokeMethod(results, "positionViewAtIndex", Q_ARG(int, failingRow), Q_ARG(int, 4 /* Contain */));
        QTRY_VERIFY(row(failingRow) && settledInPlace(row(failingRow)));
        qsizetype toasts = m_toasts.size();
        click(window, row(failingRow));
        // With the machine's load at 50 the requests and refusals first agreed only after 20 s:
        // the waits are bounds, not the expected time.
        QTRY_VERIFY_WITH_TIMEOUT(refusals() >= 1, 60000);
        // Retried, not read once: a second file of it may be on its way while the first is refused.
        // A request that got through never becomes a refusal, and fails this. The service logs a
        // request and its refusal at once, but the two are read in two calls: refusals read before
        // and after the requests must agree, or a request came between them. Read once when it
        // holds, not again after (a request that came meanwhile would fail a second reading).
        const bool allRefused = QTest::qWaitFor(
            [&] {
                const int refusedBefore = refusals();
                const int requested = requestsFor() - before;
                return refusals() == refusedBefore && requested == refusedBefore;
            },
            60000);
        QVERIFY2(allRefused, qPrintable(faultHits().join(QLatin1Char(' '))));
        QTRY_VERIFY_WITH_TIMEOUT(!toastsSince(toasts).isEmpty(), 60000);
        QCOMPARE(toastsSince(toasts).first().style, Toast::Style::error);
        QCOMPARE(toastsSince(toasts).first().text,
                 QStringLiteral("Failed to download audio file. Check your internet connection."));
        QTRY_VERIFY(!viewModel->isLoadingSample(failing));
        QVERIFY(!viewModel->previewSample());
        QVERIFY(!row(failingRow)->property("isPreviewing").toBool());

        // Select tries it once more and refuses it: no track, the sheet stays for another choice.
        QQuickItem *select = findItem(stemSheet, QStringLiteral("select"));
        QTRY_VERIFY(select->isEnabled());
        toasts = m_toasts.size();
        click(window, select);
        QTRY_VERIFY_WITH_TIMEOUT(!toastsSince(toasts).isEmpty(), 20000);
        QTest::qWait(500);
        QCOMPARE(viewModel->tracks(), tracks);
        QVERIFY(!viewModel->isFinalizingAddTrack());
        QVERIFY(viewModel->showAddModal() && sheetView->isVisible());

        // The file is there again: Select auditions it and adds it over its own audio.
        disarmFaults();
        QTRY_VERIFY(select->isEnabled());
        click(window, select);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->showAddModal(), 20000);
        const QList<V3Track> after = viewModel->tracks();
        QCOMPARE(after.size(), tracks.size() + 1);
        QCOMPARE(after.last().samples.first().id, failing.id);
        QVERIFY(viewModel->trackIndexMapping().contains(after.last().id));
    }

    // While any of the screen's alerts is up, Space leaves playback as the alert left it.
    void spaceDoesNothingBehindAlerts()
    {
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        using K = SampleSelectionAlertState::Kind;
        const std::tuple<K, std::function<void()>, QString> raises[] = {
            {K::exitConfirmation, [&] { click(open.window, findItem(open.screen, QStringLiteral("backButton"))); },
             "cancelExit"},
            {K::saveConfirmation, [&] { chooseFromProjectMenu(open, QStringLiteral("menuSave")); }, "dismiss"},
            {K::rename, [&] { chooseFromProjectMenu(open, QStringLiteral("menuRename")); }, "dismiss"},
            {K::refreshConfirmation,
             [&] { click(open.window, findItem(open.screen, QStringLiteral("refreshButton"))); }, "dismiss"},
            {K::downloadConfirmation, [&] { chooseFromProjectMenu(open, QStringLiteral("menuDownload")); }, "dismiss"},
        };
        for (const auto &[kind, raise, cancelId] : raises) {
            const QString label = QString::number(int(kind));
            startPlaying(open);
            raise();
            QTRY_VERIFY2(open.alert->isVisible(), qPrintable(label));
            QCOMPARE(int(open.viewModel->alertState()->kind), int(kind));
            // The leave alert pauses; the others leave it playing.
            const bool playing = kind != K::exitConfirmation;
            QTRY_VERIFY2(open.viewModel->isPlaying() == playing, qPrintable(label));
            QTest::qWait(200);
            QTest::keyClick(open.window, Qt::Key_Space);
            QTest::qWait(500);
            QVERIFY2(open.viewModel->isPlaying() == playing, qPrintable(label));
            QVERIFY2(open.alert->isVisible(), qPrintable(label));
            QQuickItem *cancel = findItem(open.alert, QStringLiteral("alertButton-") + cancelId);
            QVERIFY2(cancel, qPrintable(label));
            click(open.window, cancel);
            QTRY_VERIFY2(!open.alert->isVisible(), qPrintable(label));
        }
    }

    // The leave alert, shown and closed or still open, through a window made narrower and
    // lower than the content's minimum: the process lives, the alert opens again in reach.
    void narrowWindowAfterTheAlert_data()
    {
        QTest::addColumn<bool>("keepOpen");
        QTest::newRow("closed") << false;
        QTest::newRow("open") << true;
    }
    void narrowWindowAfterTheAlert()
    {
        QFETCH(bool, keepOpen);
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        checkAlertThroughNarrowWindow(
            open.window, open.alert, keepOpen,
            [&] { click(open.window, findItem(open.screen, QStringLiteral("backButton"))); },
            [&] {
                if (QQuickItem *cancel = findVisibleItem(open.alert, QStringLiteral("alertButton-cancelExit")))
                    click(open.window, cancel);
            },
            QStringLiteral("sample-selection-narrow-")
                + (keepOpen ? QStringLiteral("open") : QStringLiteral("closed")));
        QTRY_VERIFY(!open.alert->isVisible());
        QVERIFY(open.screen->isVisible());
    }

    // "Save and leave" that fails leaves the user on the screen; a later alert's Cancel then
    // leaves playback alone.
    void failedSaveAndLeaveKeepsNoResumeMark()
    {
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        startPlaying(open);
        QVERIFY(control(
            QStringLiteral("faults"),
            {{"method", "POST"}, {"path", "/api/internal/v3/mobile/projects*"}, {"status", 500}, {"count", 50}}));
        click(open.window, findItem(open.screen, QStringLiteral("backButton")));
        QTRY_VERIFY(open.alert->isVisible());
        QTRY_VERIFY(!open.viewModel->isPlaying());
        const qsizetype toasts = m_toasts.size();
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-saveAndLeave")));
        QTRY_VERIFY_WITH_TIMEOUT(!toastsSince(toasts).isEmpty() && !open.viewModel->isSaving(), 60000);
        QCOMPARE(toastsSince(toasts).first().text, SampleSelectionViewModel::saveFailedText());
        QVERIFY(!open.viewModel->shouldDismissSampleSelectionView());
        QVERIFY(!open.alert->isVisible());
        disarmFaults();

        startPlaying(open);
        chooseFromProjectMenu(open, QStringLiteral("menuSave"));
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(open.viewModel->alertState()->kind, SampleSelectionAlertState::Kind::saveConfirmation);
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-dismiss")));
        QTRY_VERIFY(!open.alert->isVisible());
        QTest::qWait(500);
        QVERIFY(open.viewModel->isPlaying());
    }

    // A save the service holds: the screen shows the indicator while it runs, and it goes
    // at the save's end, stored or refused (then with the outcome's toast: refused as
    // unauthorised, the sign-in has expired).
    void savingShowsTheIndicatorUntilItEnds_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("status"); // 0: stored
        QTest::addColumn<QString>("told");
        for (const bool japanese : {false, true}) {
            const char *language = japanese ? "ja" : "en";
            QTest::newRow(qPrintable(QStringLiteral("%1 saved").arg(language))) << japanese << 0 << QString();
            QTest::newRow(qPrintable(QStringLiteral("%1 refused").arg(language))) << japanese << 500 << QString();
            QTest::newRow(qPrintable(QStringLiteral("%1 unauthorised").arg(language)))
                << japanese << 401
                << (japanese ? QStringLiteral("サインインの有効期限が切れました。もう一度サインインしてください。")
                             : QStringLiteral("Your sign-in has expired. Please sign in again."));
        }
    }
    void savingShowsTheIndicatorUntilItEnds()
    {
        QFETCH(bool, japanese);
        QFETCH(int, status);
        QFETCH(QString, told);
        const bool refused = status != 0;
        OpenScreen open;
        if (!openReadyProject(japanese, open))
            return;
        if (told.isEmpty())
            told = refused ? SampleSelectionViewModel::saveFailedText() : SampleSelectionViewModel::savedText();
        QQuickItem *indicator = findItem(open.screen, QStringLiteral("loadingIndicator"));
        QVERIFY(indicator);
        QVERIFY(!indicator->property("isShowingIndicator").toBool());
        QJsonObject fault{{"method", "POST"}, {"path", "/api/internal/v3/mobile/projects*"}, {"delay_ms", 3000}};
        if (refused) {
            fault.insert("status", status);
            fault.insert("count", 50);
        }
        QVERIFY(control(QStringLiteral("faults"), fault));
        auto disarm = qScopeGuard([this] { disarmFaults(); });
        const qsizetype toasts = m_toasts.size();
        const bool unsavedBefore = open.viewModel->hasUnsavedChanges();
        const V3Project projectBefore = open.viewModel->selectedProject();
        chooseFromProjectMenu(open, QStringLiteral("menuSave"));
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(open.viewModel->alertState()->kind, SampleSelectionAlertState::Kind::saveConfirmation);
        QVERIFY(fullyOpen(open.alert));
        click(open.window, findItem(open.alert, QStringLiteral("alertButton-confirmSave")));
        QTRY_VERIFY(!open.alert->isVisible());

        // While the service holds the save: the indicator shows over the screen, nothing told yet.
        QVERIFY(open.viewModel->isSaving());
        QTRY_VERIFY(indicator->property("isShowingIndicator").toBool());
        QTRY_COMPARE(indicator->opacity(), 1.0);
        QVERIFY(indicator->isVisible());
        QVERIFY(open.viewModel->isSaving());
        QVERIFY(toastsSince(toasts).isEmpty());
        QVERIFY(grab(open.window).save(shotPath(QStringLiteral("sample-selection-saving-") + open.language)));

        // Its end, whatever the outcome, takes the indicator away.
        QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isSaving(), 60000);
        QVERIFY(!indicator->property("isShowingIndicator").toBool());
        QTRY_VERIFY(!indicator->isVisible());
        QTRY_VERIFY(!toastsSince(toasts).isEmpty());
        QCOMPARE(toastsSince(toasts).first().text, told);
        QCOMPARE(open.viewModel->hasUnsavedChanges(), refused && unsavedBefore);
        if (refused) // the project stays as the user left it
            QVERIFY(open.viewModel->selectedProject() == projectBefore);
    }

    // A first load whose files do not come: Play is off, adding says why, and the bar's
    // "Load audio again" brings the same project to play once the files come.
    void failedFirstLoadCanBeRetried_data() { languageRows(); }
    void failedFirstLoadCanBeRetried()
    {
        QFETCH(bool, japanese);
        failAudioFiles();
        if (QTest::currentTestFailed())
            return;
        const qsizetype toasts = m_toasts.size();
        OpenProject project;
        openComposedProject(japanese, project);
        auto [window, contentModel, viewModel, screen, screenModel, language] = project;
        QTRY_VERIFY_WITH_TIMEOUT(
            QTest::currentTestFailed() || (!viewModel->isPreparingAudio() && !viewModel->isLoading()), 60000);
        disarmFaults(); // the files come again from here on
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(viewModel->audioState(), SampleSelectionViewModel::AudioState::failed);
        QVERIFY(!toastsSince(toasts).isEmpty());
        QCOMPARE(toastsSince(toasts).first().style, Toast::Style::error);
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        if (viewModel->isFirstOpen()) {
            QTRY_VERIFY(alert->isVisible());
            QVERIFY(fullyOpen(alert));
            click(window, findItem(alert, QStringLiteral("alertButton-declineTutorial")));
        }
        QTRY_VERIFY(!alert->isVisible());
        const V3Project before = viewModel->selectedProject();
        const QList<V3Track> tracks = viewModel->tracks();
        QVERIFY(!tracks.isEmpty());

        QQuickItem *play = findItem(screen, QStringLiteral("playButton"));
        QQuickItem *retry = findItem(screen, QStringLiteral("retryAudioButton"));
        QVERIFY(play && retry);
        QVERIFY(!play->isEnabled());
        QTRY_VERIFY(retry->isVisible());
        QTest::qWait(300);
        QVERIFY(!viewModel->isPlaying());
        qsizetype shown = m_toasts.size();
        click(window, findItem(screen, QStringLiteral("addOtherStem")));
        QTRY_COMPARE(m_toasts.size(), shown + 1);
        QCOMPARE(m_toasts.last().text,
                 japanese ? QStringLiteral("プロジェクトのオーディオを読み込めませんでした。もう一度お試しください。")
                          : QStringLiteral("The project's audio could not be loaded. Please try again."));
        QVERIFY(!viewModel->showAddModal());
        const QImage failedShot = grab(window);
        QVERIFY(failedShot.save(shotPath(QStringLiteral("sample-selection-audio-failed-") + language)));
        QVERIFY(textContrast(failedShot, sceneRect(retry)) > 3);

        click(window, retry);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->audioState() == SampleSelectionViewModel::AudioState::ready, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        QVERIFY(play->isEnabled());
        QVERIFY(!retry->isVisible());
        QCOMPARE(viewModel->selectedProject().id, before.id);
        QCOMPARE(viewModel->tracks(), tracks);
        for (const V3Track &track : tracks)
            QVERIFY(viewModel->trackIndexMapping().contains(track.id));
        QVERIFY(grab(window).save(shotPath(QStringLiteral("sample-selection-audio-retried-") + language)));
        // Closed, the created project is no longer the tag screen's.
        QVERIFY(contentModel->tagSelection()->selectedProject());
        contentModel->navigate(SidebarItem::create);
        QTRY_VERIFY(!contentModel->hasOpenProject());
        QVERIFY(!contentModel->tagSelection()->selectedProject());
    }

    // After a first load whose files answer 404, two rows deleted and the deletions undone: each
    // row comes back in its place (its slot empty, as before), no other undo entry goes, and a
    // Save stores every track.
    void deleteThenUndoAfterAFailedLoadKeepsTheTrack()
    {
        failAudioFiles();
        if (QTest::currentTestFailed())
            return;
        auto disarm = qScopeGuard([this] { disarmFaults(); });
        OpenProject project;
        if (!openComposedProject(false, project))
            return;
        auto [window, contentModel, viewModel, screen, screenModel, language] = project;
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 60000);
        QCOMPARE(viewModel->audioState(), SampleSelectionViewModel::AudioState::failed);
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        if (viewModel->isFirstOpen()) {
            QTRY_VERIFY(alert->isVisible());
            QTest::qWait(100);
            click(window, findItem(alert, QStringLiteral("alertButton-declineTutorial")));
        }
        QTRY_VERIFY(!alert->isVisible());
        const QList<V3Track> tracks = viewModel->tracks();
        QVERIFY(tracks.size() >= 2);

        for (int i = 0; i < 2; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000); // the toasts lie over the first rows
            QQuickItem *row = findItem(screen, QStringLiteral("trackRow-") + tracks[i].id);
            QVERIFY(row);
            QQuickItem *hover = hoverOver(window, row);
            QVERIFY(hover);
            click(window, findItem(hover, QStringLiteral("hoverDelete")));
            QTRY_COMPARE(viewModel->tracks().size(), tracks.size() - 1 - i);
            QTRY_VERIFY(!findItem(screen, QStringLiteral("trackRow-") + tracks[i].id));
            QTest::mouseMove(window, QPoint(5, window->height() / 2)); // over the sidebar
        }
        QTRY_VERIFY(viewModel->canUndo());

        const qsizetype toasts = m_toasts.size();
        QQuickItem *undo = findItem(screen, QStringLiteral("undoButton"));
        QVERIFY(undo);
        QTRY_VERIFY(undo->isEnabled());
        click(window, undo);
        QTRY_COMPARE(viewModel->tracks().size(), tracks.size() - 1);
        QTRY_VERIFY(!viewModel->isLoading());
        QTRY_VERIFY(findItem(screen, QStringLiteral("trackRow-") + tracks[1].id));
        QVERIFY(!viewModel->trackIndexMapping().contains(tracks[1].id)); // nothing plays it
        QTRY_VERIFY(viewModel->canUndo() && viewModel->canRedo());       // the first deletion is still there to undo
        for (const Toast &toast : toastsSince(toasts))
            QVERIFY2(toast.text != SampleSelectionViewModel::undoFailedText(), qPrintable(toast.text));

        QTRY_VERIFY(undo->isEnabled());
        click(window, undo);
        QTRY_COMPARE(viewModel->tracks(), tracks);
        QTRY_VERIFY(!viewModel->isLoading());
        QVERIFY(viewModel->hasUnsavedChanges());
        QCOMPARE(viewModel->audioState(), SampleSelectionViewModel::AudioState::failed);
        QVERIFY(grab(window).save(shotPath(QStringLiteral("sample-selection-undone-without-audio-") + language)));
        disarm.dismiss();
        disarmFaults();

        saveFromMenu(window, screen);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isSaving() && contentModel->currentProjectState()->remoteId(), 60000);
        const QList<QJsonObject> saves =
            journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects/save"));
        QVERIFY(!saves.isEmpty());
        const QByteArray sent = QJsonDocument(saves.last()).toJson(QJsonDocument::Compact);
        for (const V3Track &track : tracks)
            QVERIFY2(sent.contains(track.id.toUtf8()), qPrintable(track.id));
    }

    // The open project, saved and edited, deleted on the service (another device): Save, or the
    // exit alert's "Save and leave", asks what to do, and its "Save New Copy" stores the edited
    // song as a new project under a new id; the deleted one is not asked for again.
    void deletedOnTheServiceIsKeptAsANewCopy_data()
    {
        QTest::addColumn<bool>("leaving");
        QTest::newRow("save") << false;
        QTest::newRow("save and leave") << true;
    }
    void deletedOnTheServiceIsKeptAsANewCopy()
    {
        QFETCH(bool, leaving);
        OpenScreen open;
        if (!openReadyProject(false, open))
            return;
        auto *contentModel =
            findItem(open.window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(contentModel);
        const std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        saveFromMenu(open.window, open.screen);
        QTRY_VERIFY_WITH_TIMEOUT(!open.viewModel->isSaving() && state->remoteId(), 60000);
        const QString deletedRemote = *state->remoteId();
        const QUuid deletedId = open.viewModel->selectedProject().id;

        // An edit: the first row muted by its hover item.
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000); // the toasts lie over the first rows
        const V3Track first = open.viewModel->tracks().first();
        QQuickItem *row = findItem(open.screen, QStringLiteral("trackRow-") + first.id);
        QVERIFY(row);
        QQuickItem *hover = hoverOver(open.window, row);
        QVERIFY(hover);
        click(open.window, findItem(hover, QStringLiteral("hoverMute")));
        QTRY_VERIFY(open.viewModel->hasUnsavedChanges());
        QTest::mouseMove(open.window, QPoint(5, open.window->height() / 2));
        const V3Project edited = open.viewModel->selectedProject();

        QCoro::waitFor(Dependencies::current().get<V3APIClient>().deleteProject(deletedRemote, *state->etag()));
        const QString replaceTarget = QStringLiteral("/api/internal/v3/mobile/projects/") + deletedRemote;
        if (leaving) {
            click(open.window, findItem(open.screen, QStringLiteral("backButton")));
            QTRY_VERIFY(open.alert->isVisible());
            QCOMPARE(open.viewModel->alertState()->kind, SampleSelectionAlertState::Kind::exitConfirmation);
            QTest::qWait(100);
            click(open.window, findItem(open.alert, QStringLiteral("alertButton-saveAndLeave")));
        } else {
            chooseFromProjectMenu(open, QStringLiteral("menuSave"));
            QTRY_VERIFY(open.alert->isVisible());
            QTest::qWait(100);
            click(open.window, findItem(open.alert, QStringLiteral("alertButton-confirmSave")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(open.viewModel->alertState()
                                     && open.viewModel->alertState()->kind
                                            == SampleSelectionAlertState::Kind::deletedOnServer,
                                 30000);
        QTRY_VERIFY(open.alert->isVisible());
        QCOMPARE(journalOf(QStringLiteral("PUT"), replaceTarget).size(), 1);
        const auto saveNewCopyButton = [&open] {
            QQuickItem *button = findItem(open.alert, QStringLiteral("alertButton-saveNewCopy"));
            return button && button->isVisible() ? button : nullptr;
        };
        QTRY_VERIFY(saveNewCopyButton());
        QVERIFY(grab(open.window).save(shotPath(QStringLiteral("sample-selection-deleted-on-service-en"))));
        // The question follows a change of language at once (its buttons may be made anew).
        useLanguage(true);
        QTRY_VERIFY(saveNewCopyButton()
                    && saveNewCopyButton()->property("title").toString() == QStringLiteral("新規コピーを保存"));
        QVERIFY(grab(open.window).save(shotPath(QStringLiteral("sample-selection-deleted-on-service-ja"))));
        useLanguage(false);
        QTRY_VERIFY(saveNewCopyButton()
                    && saveNewCopyButton()->property("title").toString() == QStringLiteral("Save New Copy"));
        QQuickItem *saveNewCopy = saveNewCopyButton();
        QTest::qWait(100);
        click(open.window, saveNewCopy);

        QTRY_VERIFY_WITH_TIMEOUT(
            !open.viewModel->isSaving() && state->remoteId() && *state->remoteId() != deletedRemote, 60000);
        QVERIFY(open.viewModel->selectedProject().id != deletedId);
        QVERIFY(!open.viewModel->hasUnsavedChanges());
        QVERIFY(open.viewModel->isPersistedProject());
        const V3PersistedProjectResponse stored =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getProject(*state->remoteId()));
        QCOMPARE(stored.project.trackData.tracks.size(), edited.trackData.tracks.size());
        const auto kept = std::find_if(stored.project.trackData.tracks.cbegin(), stored.project.trackData.tracks.cend(),
                                       [&](const V3Track &t) { return t.id == first.id; });
        QVERIFY(kept != stored.project.trackData.tracks.cend());
        QCOMPARE(kept->volume, trackWithId(edited.trackData, first.id)->volume); // the mute is in the copy
        QVERIFY(kept->volume != first.volume);
        QCOMPARE(journalOf(QStringLiteral("PUT"), replaceTarget).size(), 1); // the deleted id is not tried again
        QVERIFY(!open.viewModel->shouldDismissSampleSelectionView());        // the screen stays with the copy
    }

    // A stem deleted from the composed project comes back through the add sheet: its kind
    // picked, a prompt typed and searched, a result auditioned and selected, and a new row
    // of that stem plays the chosen sample. A click beside the sheet closes it untouched.
    void stemAddedThroughPromptSearch_data() { languageRows(); }
    void stemAddedThroughPromptSearch()
    {
        QFETCH(bool, japanese);
        OpenProject open;
        if (!openComposedProject(japanese, open))
            return;
        auto [window, contentModel, viewModel, screen, screenModel, language] = open;
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 60000);
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        if (viewModel->isFirstOpen()) {
            QTRY_VERIFY(alert->isVisible());
            QVERIFY(fullyOpen(alert));
            click(window, findItem(alert, QStringLiteral("alertButton-declineTutorial")));
        }
        QTRY_VERIFY(!alert->isVisible());

        // All four stems are there; the drums row goes by its hover item.
        const QList<V3Track> tracks = viewModel->tracks();
        for (const V3Stem stem : {V3Stem::chords, V3Stem::drums, V3Stem::bass, V3Stem::melody})
            QVERIFY2(std::any_of(tracks.cbegin(), tracks.cend(), [&](const V3Track &t) { return t.stem == stem; }),
                     qPrintable(rawValue(stem)));
        const QString drumsId =
            std::find_if(tracks.cbegin(), tracks.cend(), [](const V3Track &t) { return t.stem == V3Stem::drums; })->id;
        QQuickItem *drumsRow = findItem(screen, QStringLiteral("trackRow-") + drumsId);
        QVERIFY(drumsRow);
        QTest::mouseMove(window, sceneRect(drumsRow).center() - QPoint(drumsRow->width() / 4, 0));
        QQuickItem *hover = findItem(drumsRow, QStringLiteral("hoverActions"));
        QTRY_VERIFY(hover->isVisible() && hover->opacity() == 1);
        click(window, findItem(hover, QStringLiteral("hoverDelete")));
        QTRY_COMPARE(viewModel->tracks().size(), tracks.size() - 1);
        QVERIFY(!viewModel->trackIndexMapping().contains(drumsId));
        QTRY_VERIFY(!findItem(screen, QStringLiteral("trackRow-") + drumsId));
        QTest::mouseMove(window, QPoint(5, window->height() / 2)); // over the sidebar
        // Drums are offered again, above "Add Other Stem", once the list is laid out anew.
        QQuickItem *addDrums = nullptr;
        QTRY_VERIFY((addDrums = findItem(screen, QStringLiteral("addStem-dr"))) && addDrums->isVisible());
        QTRY_VERIFY(sceneRect(findItem(screen, QStringLiteral("addOtherStem"))).top() > sceneRect(addDrums).bottom());

        // The add sheet comes up over the list, whole and in the window, and a click on the
        // dimmed list above it closes it without adding anything.
        QQuickItem *sheetView = findItem(screen, QStringLiteral("addSheet"));
        QQuickItem *stemSheet = findItem(sheetView, QStringLiteral("stemSampleSheet"));
        QQuickItem *list = findItem(screen, QStringLiteral("samplesList"));
        QVERIFY(sheetView && stemSheet && list && !sheetView->isVisible());
        const auto openSheet = [&] {
            const qsizetype tracksBefore = viewModel->tracks().size();
            click(window, findItem(screen, QStringLiteral("addOtherStem")));
            QTRY_VERIFY(viewModel->showAddModal());
            QTRY_VERIFY(sheetView->isVisible() && stemSheet->isVisible());
            QVERIFY(fullyOpen(stemSheet));
            const QRect sheetRect = sceneRect(findItem(sheetView, QStringLiteral("sheet")));
            QVERIFY2(sceneRect(screen).contains(sheetRect) && sheetRect.bottom() == sceneRect(screen).bottom(),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(sheetRect.x())
                                    .arg(sheetRect.y())
                                    .arg(sheetRect.width())
                                    .arg(sheetRect.height())));
            QVERIFY(sheetView->z() > list->z());
            QCOMPARE(stemSheet->property("stem").toString(), QStringLiteral("bc"));
            QCOMPARE(findItem(stemSheet, QStringLiteral("stemPicker"))->property("selection").toString(),
                     QStringLiteral("bc"));
            QCOMPARE(viewModel->tracks().size(), tracksBefore);
        };
        openSheet();
        if (QTest::currentTestFailed())
            return;
        const QImage openShot = grab(window);
        QVERIFY(openShot.save(shotPath(QStringLiteral("sample-selection-stem-sheet-open-") + language)));
        const QRect sheetRect = sceneRect(findItem(sheetView, QStringLiteral("sheet")));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          QPoint(sheetRect.center().x(), (sceneRect(sheetView).top() + sheetRect.top()) / 2));
        QTRY_VERIFY(!viewModel->showAddModal());
        QTRY_VERIFY(!sheetView->isVisible());
        QCOMPARE(viewModel->tracks().size(), tracks.size() - 1);

        // Again: drums, a typed prompt, and the search button the typing enabled.
        openSheet();
        if (QTest::currentTestFailed())
            return;
        click(window, findItem(stemSheet, QStringLiteral("segment-dr")));
        QTRY_COMPARE(stemSheet->property("stem").toString(), QStringLiteral("dr"));
        QQuickItem *search = findItem(stemSheet, QStringLiteral("search"));
        QQuickItem *field = findItem(findItem(stemSheet, QStringLiteral("prompt")), QStringLiteral("field"));
        QVERIFY(search && field && !search->isEnabled());
        click(window, field);
        QTRY_VERIFY(field->hasActiveFocus());
        const QString prompt = QStringLiteral("groove beat");
        for (const QChar c : prompt)
            QTest::keyClick(window, c.toLatin1());
        QCOMPARE(field->property("text").toString(), prompt);
        QTRY_VERIFY(search->isEnabled());
        QVERIFY(!findItem(findItem(stemSheet, QStringLiteral("prompt")), QStringLiteral("placeholder"))->isVisible());
        const qsizetype searchesBefore =
            journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/stem_search/query")).size();
        click(window, search);

        // The service's results are listed under their header.
        QQuickItem *results = findItem(stemSheet, QStringLiteral("results"));
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() > 0, 10000);
        const QList<QJsonObject> searches =
            journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/stem_search/query"));
        QCOMPARE(searches.size(), searchesBefore + 1);
        QCOMPARE(searches.last().value("query").toString(), prompt);
        QCOMPARE(searches.last().value("stem").toString(), QStringLiteral("dr"));
        QQuickItem *header = findItem(stemSheet, QStringLiteral("resultsHeader"));
        QCOMPARE(header->property("text").toString(), japanese ? QStringLiteral("「%1」の検索結果").arg(prompt)
                                                               : QStringLiteral("Results for '%1'").arg(prompt));
        const QList<V3Sample> found = viewModel->promptSearchResults();
        QCOMPARE(results->property("count").toInt(), found.size());
        QVERIFY(std::all_of(found.cbegin(), found.cend(), [](const V3Sample &s) { return s.stemId == V3Stem::drums; }));
        QTest::qWait(400);
        const QImage resultsShot = grab(window);
        QVERIFY(resultsShot.save(shotPath(QStringLiteral("sample-selection-prompt-results-") + language)));
        QVERIFY(textContrast(resultsShot, sceneRect(header)) > 3);
        QVERIFY(colours(resultsShot, sceneRect(results)) > 3);

        // The first result auditions; Select makes it the new drums track.
        QQuickItem *firstResult = nullptr;
        QVERIFY(
            QMetaObject::invokeMethod(results, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, firstResult), Q_ARG(int, 0)));
        QVERIFY(firstResult);
        click(window, firstResult);
        QTRY_VERIFY2_WITH_TIMEOUT(viewModel->previewSample() && viewModel->previewSample()->id == found.first().id
                                      && !viewModel->isLoadingSample(found.first()),
                                  qPrintable(QStringLiteral("slot %1, toasts %2")
                                                 .arg(viewModel->previewSlotIndex().value_or(-1))
                                                 .arg(ToastManager::shared().toasts().isEmpty()
                                                          ? QString()
                                                          : ToastManager::shared().toasts().last().text)),
                                  20000);
        QQuickItem *select = findItem(stemSheet, QStringLiteral("select"));
        QTRY_VERIFY(select->isEnabled());
        click(window, select);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->showAddModal(), 20000);
        QTRY_VERIFY(!sheetView->isVisible());
        const QList<V3Track> after = viewModel->tracks();
        QCOMPARE(after.size(), tracks.size());
        QCOMPARE(after.last().stem, V3Stem::drums);
        QCOMPARE(after.last().samples.first().id, found.first().id);
        QVERIFY(viewModel->trackIndexMapping().contains(after.last().id));
        QVERIFY(viewModel->hasUnsavedChanges());
        QQuickItem *newRow = nullptr;
        QTRY_VERIFY((newRow = findItem(screen, QStringLiteral("trackRow-") + after.last().id)) && newRow->isVisible());
        QCOMPARE(textOf(newRow, QStringLiteral("stemLabel")), displayName(V3Stem::drums));
        // It plays with the others.
        if (!viewModel->isPlaying())
            QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        QVERIFY(grab(window).save(shotPath(QStringLiteral("sample-selection-stem-added-") + language)));

        // The next showing starts at chords again.
        openSheet();
        if (QTest::currentTestFailed())
            return;
        screenModel->dismissAddSheet();
        QTRY_VERIFY(!sheetView->isVisible());

        // A click on "Add Other Stem" the moment a delete offers drums again, before the list is
        // laid out anew ("Add Drums" not in its place yet, over it), opens the sheet and adds
        // nothing: only the button on top takes it.
        const QPoint addOtherAt = sceneRect(findItem(screen, QStringLiteral("addOtherStem"))).center();
        screenModel->deleteTrack(after.last().id);
        QQuickItem *drumsOffered = findItem(screen, QStringLiteral("addStem-dr"));
        QVERIFY2(drumsOffered && sceneRect(drumsOffered).contains(addOtherAt),
                 "\"Add Drums\" lies over \"Add Other Stem\" until the list is laid out");
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, addOtherAt);
        QVERIFY2(!screenModel->isAddingStem(QStringLiteral("dr")), "the click added drums as well");
        QTRY_VERIFY(viewModel->showAddModal() && sheetView->isVisible());
        QCOMPARE(viewModel->tracks().size(), tracks.size() - 1);
        screenModel->dismissAddSheet();
        QTRY_VERIFY(!sheetView->isVisible());
    }

    // Each sheet over the list closes with Escape, as with a click on the dimmed area; the
    // effect sheet lies whole inside the window at 900x600 and 1200x800.
    void sheetsCloseWithEscapeAndFit_data() { languageRows(); }
    void sheetsCloseWithEscapeAndFit()
    {
        QFETCH(bool, japanese);
        OpenScreen open;
        if (!openReadyProject(japanese, open))
            return;
        QQuickWindow *window = open.window;
        SampleSelectionScreenModel *screenModel = open.screenModel;
        const auto restore = qScopeGuard([window, size = window->size()] { window->resize(size); });
        const QString track = open.viewModel->tracks().first().id;
        const std::function<void()> openers[] = {
            [&] { screenModel->openModifySheet(track); },
            [&] { screenModel->openEffectSheet(track); },
            [&] { click(window, findItem(open.screen, QStringLiteral("addOtherStem"))); },
        };
        const char *sheets[] = {"modifySheet", "effectSheet", "addSheet"};
        for (int i = 0; i < 3; ++i) {
            openers[i]();
            QQuickItem *sheet = nullptr;
            QTRY_VERIFY2((sheet = findVisibleItem(open.screen, QString::fromLatin1(sheets[i]))), sheets[i]);
            QVERIFY(settledInPlace(findItem(sheet, QStringLiteral("sheet"))));
            if (i == 1) {
                for (const QSize size : {QSize(900, 600), QSize(1200, 800)}) {
                    window->resize(size);
                    QTRY_COMPARE(window->size(), size);
                    QQuickItem *body = findItem(sheet, QStringLiteral("sheet"));
                    QVERIFY(settledInPlace(body));
                    QQuickItem *panel = findItem(sheet, QStringLiteral("effectPanel"));
                    const QRect inWindow(QPoint(0, 0), size);
                    QVERIFY2(inWindow.contains(sceneRect(body)) && sceneRect(body).contains(sceneRect(panel)),
                             qPrintable(QStringLiteral("%1x%2: sheet %3..%4, panel to %5")
                                            .arg(size.width())
                                            .arg(size.height())
                                            .arg(sceneRect(body).top())
                                            .arg(sceneRect(body).bottom())
                                            .arg(sceneRect(panel).bottom())));
                    QVERIFY(grab(window).save(shotPath(QStringLiteral("sample-selection-effect-sheet-%1-%2x%3")
                                                           .arg(open.language)
                                                           .arg(size.width())
                                                           .arg(size.height()))));
                }
            }
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY2(!sheet->isVisible(), sheets[i]);
        }
        QVERIFY(!open.viewModel->showModifyModal() && !open.viewModel->showEffectModal()
                && !open.viewModel->showAddModal());
    }

    // The tempo and key popovers stay whole inside the window under their tiles: at the
    // window tests' size, and at the window's smallest with the sidebar dragged to its widest.
    void headerPopoversStayInsideTheWindow_data() { languageRows(); }
    void headerPopoversStayInsideTheWindow()
    {
        QFETCH(bool, japanese);
        OpenScreen open;
        if (!openReadyProject(japanese, open))
            return;
        QQuickWindow *window = open.window;
        const std::pair<const char *, Popover> tiles[] = {{"tempoTile", Popover::BpmPopover},
                                                          {"keyTile", Popover::KeyPopover}};
        for (bool smallest : {false, true}) {
            if (smallest) {
                window->resize(window->minimumSize());
                QTRY_COMPARE(window->size(), window->minimumSize());
                QQuickItem *sidebar = findItem(window->contentItem(), QStringLiteral("sidebar"));
                QVERIFY(sidebar);
                // The split handle sits just right of the sidebar.
                const QPoint handle(sceneRect(sidebar).right() + 1, window->height() / 2);
                QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, handle);
                for (int step = 1; step <= 8; ++step)
                    QTest::mouseMove(window, handle + QPoint(step * 25, 0), 10);
                QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, handle + QPoint(200, 0));
                QTRY_VERIFY2(sidebar->width() > 300, qPrintable(QString::number(sidebar->width())));
            }
            const QRect windowRect(QPoint(0, 0), window->size());
            for (const auto &[tileName, sheet] : tiles) {
                QQuickItem *tile = findItem(open.screen, QString::fromLatin1(tileName));
                QVERIFY(tile);
                click(window, tile);
                QTRY_COMPARE(open.screenModel->sheetToPresent(), sheet);
                QQuickItem *body = nullptr;
                QTRY_VERIFY((body = findVisibleItem(sceneRoot(window),
                                                    QString::fromLatin1(tileName) + QStringLiteral("Popover_body"))));
                QVERIFY(settledInPlace(body));
                const QRect bodyRect = sceneRect(body);
                const QString where = QStringLiteral("%1 popover at %2,%3 %4x%5 in a window %6 wide")
                                          .arg(QString::fromLatin1(tileName))
                                          .arg(bodyRect.x())
                                          .arg(bodyRect.y())
                                          .arg(bodyRect.width())
                                          .arg(bodyRect.height())
                                          .arg(window->width());
                QVERIFY2(windowRect.contains(bodyRect), qPrintable(where));
                QVERIFY2(bodyRect.top() >= sceneRect(tile).bottom(), qPrintable(where));
                // What it holds stays on its body.
                QVERIFY2(popoverContentOutside(body).isEmpty(), qPrintable(popoverContentOutside(body).join(u"; ")));
                const QImage shot = grab(window);
                QVERIFY(shot.save(shotPath(
                    QStringLiteral("sample-selection-%1-%2-%3")
                        .arg(QString::fromLatin1(tileName), open.language, smallest ? "smallest" : "testsize"))));
                QVERIFY(colours(shot, bodyRect.intersected(shot.rect())) > 3);
                QTest::keyClick(window, Qt::Key_Escape);
                QTRY_COMPARE(open.screenModel->sheetToPresent(), Popover::NoPopover);
            }
        }
    }

    // Each tutorial tip lies beside what it points at, never over it, at the smallest and
    // the largest size; the tempo tip shows the metronome. The hover items' captions take
    // at most two lines, broken where the texts break them.
    void tipsBesideWhatTheyPointAt_data() { languageRows(); }
    void tipsBesideWhatTheyPointAt()
    {
        QFETCH(bool, japanese);
        OpenScreen open;
        if (!openReadyProject(japanese, open))
            return;
        QQuickWindow *window = open.window;
        QQuickItem *screen = open.screen;
        const QSize before = window->size();
        const auto restore = qScopeGuard([&] {
            open.viewModel->setCurrentTutorialStep(std::nullopt);
            window->resize(before);
        });
        const QList<V3Track> tracks = open.viewModel->tracks();
        QVERIFY(tracks.size() >= 2);
        using Step = SampleSelectionTutorialStep;
        const auto target = [&](Step step) -> QQuickItem * {
            switch (step) {
            case Step::replaceSwipe:
            case Step::effectsAndSamples: return findItem(screen, QStringLiteral("trackRow-") + tracks.at(0).id);
            case Step::deleteSwipe: return findItem(screen, QStringLiteral("trackRow-") + tracks.at(1).id);
            case Step::add: return findItem(screen, QStringLiteral("addStemButtons"));
            case Step::bpm: return findItem(screen, QStringLiteral("tempoTile"));
            case Step::key: return findItem(screen, QStringLiteral("keyTile"));
            case Step::songEditor: return findItem(screen, QStringLiteral("goToSongEditorButton"));
            }
            return nullptr;
        };
        QQuickItem *tip = findItem(screen, QStringLiteral("tutorialTip"));
        QVERIFY(tip);
        for (const QSize size : {window->minimumSize(), QSize(2560, 1440)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            for (Step step : {Step::replaceSwipe, Step::deleteSwipe, Step::add, Step::effectsAndSamples, Step::bpm,
                              Step::key, Step::songEditor}) {
                open.viewModel->setCurrentTutorialStep(step);
                QTRY_VERIFY(tip->isVisible());
                QVERIFY(settledInPlace(tip));
                QQuickItem *pointedAt = target(step);
                QVERIFY(pointedAt && pointedAt->isVisible());
                const QRect tipRect = sceneRect(tip);
                const QRect targetRect = sceneRect(pointedAt);
                const QString what = QStringLiteral("step %1 at %2x%3: tip %4..%5, target %6..%7")
                                         .arg(int(step))
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(tipRect.top())
                                         .arg(tipRect.bottom())
                                         .arg(targetRect.top())
                                         .arg(targetRect.bottom());
                QVERIFY2(!tipRect.intersects(targetRect), qPrintable(what));
                QVERIFY2(QRect(QPoint(0, 0), size).contains(tipRect), qPrintable(what));
                const SampleSelectionTutorialTip expected{step, open.viewModel->tutorialSessionID()};
                QCOMPARE(tip->property("image").value<AppImageResource>().resource, expected.image().resource);
                if (step == Step::bpm || step == Step::add) {
                    const QImage shot = grab(window);
                    QVERIFY(shot.save(shotPath(QStringLiteral("sample-selection-tip-%1-%2-%3x%4")
                                                   .arg(step == Step::bpm ? "tempo" : "add", open.language)
                                                   .arg(size.width())
                                                   .arg(size.height()))));
                    QVERIFY(colours(shot, tipRect.intersected(shot.rect())) > 8);
                }
            }
            open.viewModel->setCurrentTutorialStep(std::nullopt);
            QTRY_VERIFY(!tip->isVisible());
        }
        QCOMPARE((SampleSelectionTutorialTip{Step::bpm, open.viewModel->tutorialSessionID()}).image().resource,
                 QStringLiteral("Icons/common/metronome"));

        // The captions, each under the pointer in turn.
        window->resize(before);
        QTRY_COMPARE(window->size(), before);
        QQuickItem *firstRow = findItem(screen, QStringLiteral("trackRow-") + tracks.at(0).id);
        QQuickItem *hover = findItem(firstRow, QStringLiteral("hoverActions"));
        QVERIFY(hover);
        QVERIFY(settledInPlace(firstRow));
        QTest::mouseMove(window, QPoint(5, window->height() / 2)); // from outside the row
        QTest::mouseMove(window, sceneRect(firstRow).center() - QPoint(firstRow->width() / 4, 0));
        QTRY_VERIFY(hover->isVisible() && hover->opacity() == 1);
        QCOMPARE(textOf(findItem(hover, QStringLiteral("hoverPrompt")), QStringLiteral("caption")),
                 japanese ? QStringLiteral("テキストで\nビート生成") : QStringLiteral("Text-to-\nbeats"));
        for (const char *name :
             {"hoverMute", "hoverDelete", "hoverPrompt", "hoverEffect", "hoverReplace", "hoverExport"}) {
            QQuickItem *item = findItem(hover, QLatin1String(name));
            QQuickItem *caption = findItem(item, QStringLiteral("caption"));
            QVERIFY(item && caption);
            QTest::mouseMove(window, sceneRect(item).center());
            QTRY_VERIFY2(caption->isVisible() && caption->opacity() == 1, name);
            const QString what = QStringLiteral("%1: %2 lines, %3 wide")
                                     .arg(QLatin1String(name))
                                     .arg(caption->property("lineCount").toInt())
                                     .arg(caption->property("contentWidth").toReal());
            QVERIFY2(caption->property("lineCount").toInt() <= 2, qPrintable(what));
            QVERIFY2(caption->property("contentWidth").toReal() <= caption->width() + 0.5, qPrintable(what));
            if (QLatin1String(name) == QLatin1String("hoverExport")) {
                const QImage shot = grab(window);
                QVERIFY(shot.save(shotPath(QStringLiteral("sample-selection-caption-export-") + open.language)));
            }
        }
        QTest::mouseMove(window, QPoint(5, window->height() / 2));
    }
};

QTEST_MAIN(tst_SampleSelectionWindow)
#include "tst_SampleSelectionWindow.moc"
