// The song editor in the shell's real window after a real sign-in against the
// development service: a project composed on the Create screen is handed to the
// editor; its header, chips and popovers, the length and volume panels, the download
// sheet with a WAV full mix saved through a test file chooser and read back, and the
// six alerts, in English and Japanese.

#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Music/EffectCodec.h"
#include "CoreUI/Component/EffectSliderGeometry.h"
#include "CoreUI/Common/SampleList/SampleListModel.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "Screen/ProjectEditScreenController.h"
#include "tests/HeldSaveCases.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"
#include "tests/app/RecordedAnalytics.h"
#include "tests/support/WindowTestSupport.h"
#include "Core/Task/TaskScope.h"
#include "ProjectAudioPlayerService/ExporterSession.h"
#include "app/Shell/TemporaryFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QThreadPool>
#include <QFile>

using namespace windowtest;

namespace {
// A stems export whose end is told: "finished", "cancelled" or "failed".
QCoro::Task<V3StemsExportResult> toldStems(QCoro::Task<V3StemsExportResult> call,
                                           std::shared_ptr<std::optional<QString>> ended)
{
    try {
        V3StemsExportResult result = co_await std::move(call);
        *ended = QStringLiteral("finished");
        co_return result;
    } catch (...) {
        *ended = isCancellation(std::current_exception()) ? QStringLiteral("cancelled") : QStringLiteral("failed");
        throw;
    }
}
} // namespace

class TestEditorWindow : public WindowTestBase {
    Q_OBJECT

    QTemporaryDir m_chosen;
    std::optional<SaveDialogAnswer> m_answer;
    std::shared_ptr<AudioPlayerService> m_player;

    // The editor shared by the popover rows: one shell, signed in once, with a composed project.
    std::optional<AppShell> m_shell;
    QList<QUrl> m_opened;
    QQuickWindow *m_editorWindow = nullptr;
    ProjectEditViewModel *m_editor = nullptr;
    QSize m_testSize;

    // The editor `content` is handed the open project, once it has loaded and shows; null,
    // with the test failed, when it does not.
    static ProjectEditViewModel *handToEditor(QQuickWindow *window, ContentViewModel *content)
    {
        ProjectEditViewModel *model = nullptr;
        [&] {
            QVERIFY(content->openEditor());
            QVERIFY((model = qobject_cast<ProjectEditViewModel *>(content->projectEditor())));
            QTRY_VERIFY_WITH_TIMEOUT(!model->isLoading(), 60000);
            QTRY_VERIFY(findVisibleItem(window->contentItem(), QStringLiteral("lengthChip")));
        }();
        return QTest::currentTestFailed() ? nullptr : model;
    }

    // `shell`'s window, signed in (or kept so), with a project composed on Create in
    // `language` and handed to the editor; empty, with the test failed, when a step does not
    // happen.
    struct ComposedEditor {
        QQuickWindow *window = nullptr;
        ContentViewModel *content = nullptr;
        ProjectEditViewModel *model = nullptr;
        explicit operator bool() const { return model != nullptr; }
    };
    ComposedEditor composedEditor(AppShell &shell, QList<QUrl> &opened, const QString &language)
    {
        ComposedEditor editor;
        [&] {
            QVERIFY((editor.window = keptOrSignedInWindow(shell, opened)));
            QQuickItem *content = nullptr;
            QTRY_VERIFY((content = findItem(editor.window->contentItem(), QStringLiteral("contentView"))));
            QVERIFY((editor.content = content->findChild<ContentViewModel *>()));
            composeFromGenres(editor.window, editor.content, language);
            if (!QTest::currentTestFailed())
                editor.model = handToEditor(editor.window, editor.content);
        }();
        return QTest::currentTestFailed() ? ComposedEditor{} : editor;
    }

    // Opens the shared editor on the first call; fails the test when a step does not happen.
    void openSharedEditor()
    {
        if (m_editorWindow)
            return;
        AppShell &shell = m_shell.emplace(recordingBrowser(m_opened));
        const ComposedEditor editor = composedEditor(shell, m_opened, useLanguage(false));
        if (!editor)
            return;
        m_editor = editor.model;
        m_testSize = editor.window->size();
        m_editorWindow = editor.window;
    }

    // The song editor of the open project, loaded and shown; its screen's controller, or
    // null when a step did not happen.
    static ProjectEditScreenController *openEditorScreen(QQuickWindow *window, ContentViewModel *content)
    {
        if (!content->openEditor())
            return nullptr;
        auto *model = qobject_cast<ProjectEditViewModel *>(content->projectEditor());
        if (!model || !QTest::qWaitFor([model] { return !model->isLoading(); }, 30000))
            return nullptr;
        QQuickItem *loader = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return (loader = findItem(window->contentItem(), QStringLiteral("songEditorLoader")))
                           && loader->property("item").value<QQuickItem *>();
                },
                5000))
            return nullptr;
        return loader->property("item").value<QQuickItem *>()->findChild<ProjectEditScreenController *>();
    }

    // The shared editor's window closed, for a test with a shell of its own: two windows would
    // show two save dialogs. The next test of the shared editor opens it again.
    void dropSharedEditor()
    {
        m_editorWindow = nullptr;
        m_editor = nullptr;
        m_lastMusicTrack.clear();
        m_shell.reset();
    }

    // What a test of the shared editor works with.
    struct SharedEditor {
        QQuickWindow *window = nullptr;
        QQuickItem *screen = nullptr; // the editor screen the loader shows
        ProjectEditScreenController *controller = nullptr;
        ContentViewModel *content = nullptr;
        explicit operator bool() const { return window != nullptr; }
    };
    // The shared editor (opened the first time) and its parts; empty, with the test
    // failed, when a step does not happen.
    SharedEditor useSharedEditor()
    {
        SharedEditor editor;
        findSharedEditor(editor);
        return QTest::currentTestFailed() ? SharedEditor{} : editor;
    }
    void findSharedEditor(SharedEditor &editor)
    {
        openSharedEditor();
        if (QTest::currentTestFailed())
            return;
        editor.window = m_editorWindow;
        QVERIFY((editor.screen = sharedScreen()));
        QVERIFY((editor.controller = editor.screen->findChild<ProjectEditScreenController *>()));
        QQuickItem *content = findItem(m_editorWindow->contentItem(), QStringLiteral("contentView"));
        QVERIFY(content && (editor.content = content->findChild<ContentViewModel *>()));
    }

    // The window at `size`, its scene laid out for it.
    static void resizeTo(QQuickWindow *window, QSize size)
    {
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QTRY_COMPARE(sceneRoot(window)->width(), qreal(size.width()));
    }

    static QString textOf(QQuickItem *root, const QString &name)
    {
        // The sample selection screen stays loaded under the editor: the shown item counts.
        QQuickItem *item = findVisibleItem(root, name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    void saveShot(QQuickWindow *window, const QString &name, QQuickItem *part = nullptr)
    {
        const QImage shot = grab(window);
        QVERIFY(shot.save(shotPath(name)));
        const QRect region = part ? part->mapRectToScene(QRectF(0, 0, part->width(), part->height())).toRect()
                                  : QRect(QPoint(0, 0), shot.size() - QSize(1, 1));
        QVERIFY2(colours(shot, region.intersected(shot.rect())) > 8, qPrintable(name));
    }

    // The modal sheet (a Popup: found among the screen's objects) and the item it shows.
    QObject *modalSheet() const
    {
        QQuickItem *screen = sharedScreen();
        return screen ? screen->findChild<QObject *>(QStringLiteral("modalSheet")) : nullptr;
    }
    QQuickItem *inModalSheet(const QString &name) const
    {
        QObject *sheet = modalSheet();
        auto *content = sheet ? sheet->property("contentItem").value<QQuickItem *>() : nullptr;
        return content ? findVisibleItem(content, name) : nullptr;
    }

    // A copy: the editor's project is replaced by every edit.
    std::optional<V3Track> firstMusicTrack() const
    {
        for (const V3Track &track : m_editor->v3Project()->trackData.tracks)
            if (!isFill(track.stem))
                return track;
        return std::nullopt;
    }

    // The editor screen the shared window's loader shows; null if none.
    QQuickItem *sharedScreen() const
    {
        QQuickItem *loader = findItem(m_editorWindow->contentItem(), QStringLiteral("songEditorLoader"));
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    // A mouse wheel turned `notches` (negative: towards the user) over `at`.
    void turnWheel(QQuickWindow *window, QPoint at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                   bool horizontal = false)
    {
        const QPoint angle = horizontal ? QPoint(120 * notches, 0) : QPoint(0, 120 * notches);
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QGuiApplication::sendEvent(window, &event);
    }

    // The shared editor again, on its project with music tracks copied until there
    // are eight (the sequencer's slots).
    void reopenWithEightTracks()
    {
        auto *content =
            findItem(m_editorWindow->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(content);
        content->closeEditor(false);
        QTRY_VERIFY_WITH_TIMEOUT(!content->isEditorOpen(), 10000);
        const auto state = content->currentProjectState();
        QVERIFY(state);
        V3Project project = state->project();
        QList<V3Track> music;
        for (const V3Track &track : project.trackData.tracks)
            if (!isFill(track.stem))
                music << track;
        QVERIFY(!music.isEmpty());
        for (int copy = 0; music.size() < 8; ++copy) {
            V3Track track = music.at(copy % music.size());
            const QString source = track.id;
            track.id = QStringLiteral("%1-copy%2").arg(source).arg(copy);
            project.trackData.tracks.append(track);
            QList<V3CompositionEntry> entries = project.composition->value(source);
            for (V3CompositionEntry &entry : entries)
                entry.id = QUuid::createUuid();
            project.composition->insert(track.id, entries);
            music << track;
        }
        state->setProject(project);
        ProjectEditViewModel *model = handToEditor(m_editorWindow, content);
        QVERIFY(model);
        m_editor = model;
        m_lastMusicTrack = music.last().id;
    }
    QString m_lastMusicTrack;
    QStringList m_recordedEvents;
    QStringList m_recordedScreens;

private slots:
    void initTestCase()
    {
        // An audio cache of this test's own: the picker's failed case empties it, and other window
        // tests running at the same time must neither lose their files nor lend theirs.
        qputenv("XDG_CACHE_HOME", m_home.filePath(QStringLiteral("cache")).toUtf8());
        QVERIFY(TrackAudioFileFetcher::shared().folder().startsWith(m_home.path()));
        startService();
        m_player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
        DependencyKey<AudioPlayerService>::setLiveFactory(
            [weak = std::weak_ptr<AudioPlayerService>(m_player)] { return weak.lock(); });
        // The test's file chooser stands in for the desktop's save dialog.
        m_answer.emplace(m_chosen);
    }
    // The functions share one open project, so the service is not reset between them; a fault
    // that a failed function left armed is.
    void init() { disarmFaults(); }

    void cleanupTestCase()
    {
        m_editorWindow = nullptr;
        m_shell.reset();
        m_answer.reset();
        // The player goes while the application is still there.
        Dependencies::current().set<AudioPlayerService>(nullptr);
        m_player.reset();
        stopService();
    }

    void editorScreen()
    {
        const QString en = useLanguage(false);
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        QQuickWindow *window = signedInWindow(shell, opened);
        QVERIFY(window);
        auto *contentModel =
            findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(contentModel);
        composeFromGenres(window, contentModel, en);
        QVERIFY(contentModel->hasOpenProject());
        const auto state = contentModel->currentProjectState();

        // Sample selection's hand-over.
        QVERIFY(contentModel->openEditor());
        auto *model = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor());
        QVERIFY(model);
        QQuickItem *root = window->contentItem();
        QQuickItem *header = nullptr;
        QTRY_VERIFY((header = findItem(root, QStringLiteral("headerTime"))) && header->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!model->isLoading(), 60000);
        auto *screen = findItem(root, QStringLiteral("songEditorLoader"))->property("item").value<QQuickItem *>();
        QVERIFY(screen);
        auto *controller = screen->findChild<ProjectEditScreenController *>();
        QVERIFY(controller);
        QCOMPARE(controller->loadCount(), 1);
        QVERIFY(model->songDuration() > 0);
        QCOMPARE(textOf(root, "headerTime"), QStringLiteral("0:00/") + formatPlaybackTime(model->songDuration()));
        QCOMPARE(textOf(root, "toolbarTitle"), state->project().name);
        QVERIFY(findItem(root, QStringLiteral("timelineView")));
        saveShot(window, QStringLiteral("editor-") + en);

        // Tempo chip: its popover; Escape closes it and clears the state.
        click(window, findItem(root, QStringLiteral("tempoChip")));
        QTRY_COMPARE(model->presentationStateId(), QStringLiteral("bpmPicker"));
        saveShot(window, QStringLiteral("editor-popover-") + en);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(model->presentationStateId(), QString());

        // Song length: one block more.
        click(window, findItem(root, QStringLiteral("lengthChip")));
        QTRY_COMPARE(model->presentationStateId(), QStringLiteral("blockStepper"));
        QQuickItem *plus = nullptr;
        QTRY_VERIFY((plus = findItem(root, QStringLiteral("lengthPlus"))) && plus->isVisible());
        const qint64 blocks = model->compositionBlockCount();
        const double before = model->songDuration();
        click(window, plus);
        QTRY_COMPARE(model->compositionBlockCount(), blocks + 1);
        QVERIFY(model->songDuration() > before);
        QTRY_COMPARE(textOf(root, "blockCount"), ProjectEditScreenController::blockCountText(blocks + 1, false));
        QTRY_VERIFY(textOf(root, "headerTime").endsWith(formatPlaybackTime(model->songDuration())));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(model->presentationStateId(), QString());

        // Volume: a drag on the first slider reaches the model.
        click(window, findItem(root, QStringLiteral("volumeChip")));
        QTRY_COMPARE(model->presentationStateId(), QStringLiteral("volumePanel"));
        saveShot(window, QStringLiteral("editor-volume-") + en);
        const V3Track first = state->project().trackData.tracks.first();
        QQuickItem *slider = nullptr;
        QTRY_VERIFY((slider = findItem(root, QStringLiteral("volumeSlider_") + first.id)) && slider->isVisible());
        QQuickItem *bar = findItem(slider, QStringLiteral("volumeBar"));
        QVERIFY(bar && bar->width() > 20);
        const QPoint from = bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(window, from - QPoint(step * int(bar->width() / 10), 0), 10);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from - QPoint(int(bar->width() / 2), 0));
        QTRY_VERIFY(model->v3Project()->trackData.tracks.first().volume < first.volume - 0.2);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(model->presentationStateId(), QString());

        // The project menu's Download: the sheet with the remaining downloads.
        controller->download();
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findItem(root, QStringLiteral("downloadView"))) && sheet->isVisible(), 10000);
        QTRY_VERIFY(findItem(sheet, QStringLiteral("remainingDownloads"))->isVisible());
        QVERIFY2(textOf(sheet, "remainingDownloadsText")
                     .contains(QRegularExpression(QStringLiteral("^\\d+ downloads remaining"))),
                 qPrintable(textOf(sheet, "remainingDownloadsText")));
        QQuickItem *wav = findItem(sheet, QStringLiteral("download_fullMix_wav"));
        QVERIFY(wav);
        QCOMPARE(wav->property("title").toString(), QStringLiteral("Download Full Mix (WAV)"));
        saveShot(window, QStringLiteral("editor-download-") + en, sheet);

        // A WAV full mix through the sheet and the file chooser, read back. While it runs its
        // button is the busy one and the others wait.
        click(window, wav);
        QQuickItem *stems = findItem(sheet, QStringLiteral("download_stems_m4a"));
        QVERIFY(stems);
        QTRY_VERIFY(wav->property("busy").toBool() && !stems->property("enabled").toBool());
        QVERIFY(!stems->property("busy").toBool());
        saveShot(window, QStringLiteral("editor-download-busy-") + en, sheet);
        QString saved;
        QTRY_VERIFY_WITH_TIMEOUT(!(saved = controller->unmasteredMixDownload()->savedFileURL().toLocalFile()).isEmpty(),
                                 60000);
        QTRY_VERIFY(stems->property("enabled").toBool() && !wav->property("busy").toBool());
        const exporttest::ReadFile file = exporttest::readFile(saved);
        QVERIFY(file.ok);
        QCOMPARE(file.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        QCOMPARE(file.channels, 2);
        QCOMPARE(file.rate, 44100);
        const double seconds = double(file.frames) / 44100.0;
        const double block = 960.0 / double(model->bpm());
        QVERIFY2(seconds > model->songDuration() - block - 0.01 && seconds < model->songDuration() + 0.01,
                 qPrintable(QStringLiteral("%1 s of a %2 s song").arg(seconds).arg(model->songDuration())));

        // Japanese: the sheet re-texts at once.
        const QString ja = useLanguage(true);
        QTRY_COMPARE(wav->property("title").toString(), QStringLiteral("フルミックスをダウンロード（WAV）"));
        saveShot(window, QStringLiteral("editor-download-") + ja, sheet);
        click(window, findItem(sheet, QStringLiteral("downloadClose")));
        QTRY_COMPARE(model->presentationStateId(), QString());
        QTRY_VERIFY(!controller->unmasteredMixDownload());
        QTRY_COMPARE(textOf(root, "toolbarTitle"), state->project().name);
        saveShot(window, QStringLiteral("editor-") + ja);
        click(window, findItem(root, QStringLiteral("keyChip")));
        QTRY_COMPARE(model->presentationStateId(), QStringLiteral("keyPicker"));
        saveShot(window, QStringLiteral("editor-popover-") + ja);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(model->presentationStateId(), QString());

        // Every alert once, with its title, message and buttons, in both languages.
        const QList<ProjectEditAlertState> alerts{
            ProjectEditAlertState::renameDialog,       ProjectEditAlertState::saveConfirmation,
            ProjectEditAlertState::conflictResolution, ProjectEditAlertState::lazyMigrationConfirmation,
            ProjectEditAlertState::deletedOnServer,    ProjectEditAlertState::projectGoneConfirmation};
        for (bool japanese : {true, false}) {
            useLanguage(japanese);
            for (ProjectEditAlertState alert : alerts) {
                model->setAlertState(alert);
                QQuickItem *title = nullptr;
                QTRY_VERIFY((title = findVisibleItem(root, QStringLiteral("alertTitle"))) && title->isVisible());
                QTRY_COMPARE(title->property("text").toString(), controller->alertTitle());
                QCOMPARE(textOf(root, "alertMessage"), controller->alertMessage());
                for (const QVariant &b : controller->alertButtons()) {
                    QQuickItem *button =
                        findVisibleItem(root, QStringLiteral("alertButton_") + b.toMap().value("name").toString());
                    QVERIFY(button && button->isVisible());
                    QCOMPARE(button->property("text").toString(), b.toMap().value("label").toString());
                    // The whole text, not cut by the button's edge.
                    QQuickItem *label = button->property("contentItem").value<QQuickItem *>();
                    QVERIFY2(label && label->implicitWidth() <= label->width() + 0.5,
                             qPrintable(b.toMap().value("label").toString()));
                }
                // Centred on the window.
                const QRect panel = sceneRect(title->parentItem()->parentItem());
                QVERIFY(std::abs(panel.center().x() - window->width() / 2) <= 2);
                if (alert == ProjectEditAlertState::renameDialog) {
                    QCOMPARE(title->property("text").toString(),
                             japanese ? QStringLiteral("プロジェクト名を変更") : QStringLiteral("Rename Project"));
                    QQuickItem *saveButton = findVisibleItem(root, QStringLiteral("alertButton_commitRename"));
                    QVERIFY(saveButton->isEnabled());
                    model->setRenameProjectName(QStringLiteral("bad/name"));
                    QTRY_VERIFY(!saveButton->isEnabled());
                    model->setRenameProjectName(QStringLiteral("Good name"));
                    QTRY_VERIFY(saveButton->isEnabled());
                    saveShot(window, QStringLiteral("editor-alert-") + (japanese ? ja : en));
                }
                QTest::keyClick(window, Qt::Key_Escape);
                QTRY_VERIFY(!model->alertState());
            }
        }

        // At rest nothing animates unseen, so the idle window costs no CPU.
        QTest::qWait(300);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));

        // Back: sample selection shows again.
        click(window, findVisibleItem(root, QStringLiteral("backButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->isEditorOpen(), 10000);
        QVERIFY(contentModel->hasOpenProject());
    }

    // Under the pointer and while pressed, every entry of the editor's project menu stays
    // readable, in both languages.
    void hoveredMenuEntriesAreReadable_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("japanese");
        for (bool japanese : {false, true}) {
            const char *language = japanese ? "ja" : "en";
            QTest::addRow("project menu %s", language)
                << QStringLiteral("projectMenuButton") << QStringList{"menuRename", "menuDownload", "menuSave"}
                << japanese;
        }
    }
    void hoveredMenuEntriesAreReadable()
    {
        QFETCH(QString, opener);
        QFETCH(QStringList, entries);
        QFETCH(bool, japanese);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        const QString language = useLanguage(japanese);
        for (const QString &name : entries) {
            checkHoveredMenuEntry(window, opener, name, QStringLiteral("menu-hover-%1-%2").arg(name, language));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The download's save dialog as the user meets it in the window, no answer put in its
    // place: a folder typed as a path and a new folder made from the dialog, a new name
    // saved there; a name already there asks before it is replaced; Cancel or Escape
    // writes nothing. Readable and in the app language at both window sizes.
    void downloadSavesThroughTheDialog_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("cancelByEscape");
        QTest::newRow("en") << false << false;
        QTest::newRow("ja") << true << true;
    }
    void downloadSavesThroughTheDialog()
    {
        QFETCH(bool, japanese);
        QFETCH(bool, cancelByEscape);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        QQuickItem *root = sceneRoot(window);
        m_answer.reset();
        const auto restore = qScopeGuard([&] {
            window->resize(m_testSize);
            m_answer.emplace(m_chosen);
        });
        const QString language = useLanguage(japanese);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 japanese ? QStringLiteral("キャンセル") : QStringLiteral("Cancel"));
        ProjectEditScreenController *controller = editor.controller;
        controller->download();
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findVisibleItem(root, QStringLiteral("downloadView"))), 10000);
        QQuickItem *wav = findItem(sheet, QStringLiteral("download_fullMix_wav"));
        QVERIFY(wav);
        // The dialog a click on the WAV full mix opens, once it has settled; null if none.
        auto openDialog = [&]() -> QQuickItem * {
            click(window, wav);
            QQuickWindow *at = nullptr;
            QQuickItem *dialog = waitForSaveDialog(&at, 60000);
            return dialog && settledInPlace(dialog) ? dialog : nullptr;
        };
        auto typeInto = [&](const QString &text) {
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            typeText(window, text);
            QTest::keyClick(window, Qt::Key_Return);
        };
        auto folderShown = [&](QQuickItem *dialog) {
            return findItem(dialog, QStringLiteral("saveDialogFolder"))->property("text").toString();
        };

        QQuickItem *dialog = openDialog();
        QVERIFY(dialog);
        QQuickItem *name = findItem(dialog, QStringLiteral("saveDialogName"));
        QVERIFY(name->hasActiveFocus());
        const QString proposed = name->property("text").toString();
        QVERIFY2(proposed.endsWith(QStringLiteral(".wav")) && !proposed.contains(u'/'), qPrintable(proposed));
        // Shown whole, from its first letter.
        QVERIFY(name->property("contentWidth").toReal() < name->width());
        QCOMPARE(findItem(dialog, QStringLiteral("saveDialogType"))->property("text").toString(),
                 japanese ? QStringLiteral("WAV オーディオ (*.wav)") : QStringLiteral("WAV audio (*.wav)"));
        QCOMPARE(findItem(dialog, QStringLiteral("saveDialogSave"))->property("text").toString(),
                 japanese ? QStringLiteral("保存") : QStringLiteral("Save"));
        // Centred on the window, readable at both sizes.
        for (const QSize size : {QSize(900, 600), QSize(1200, 800)}) {
            window->resize(size);
            QTRY_COMPARE(root->width(), qreal(size.width()));
            QVERIFY(settledInPlace(dialog));
            const QRect rect = sceneRect(dialog);
            QVERIFY2(QRect(QPoint(0, 0), size).contains(rect),
                     qPrintable(QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height())));
            QVERIFY(std::abs(rect.center().x() - size.width() / 2) <= 1
                    && std::abs(rect.center().y() - size.height() / 2) <= 1);
            const QImage shot = grab(window);
            for (const char *part : {"saveDialogTitle", "saveDialogFolder", "saveDialogType"}) {
                const QRect text = sceneRect(findItem(dialog, QString::fromLatin1(part))).intersected(shot.rect());
                QVERIFY2(textContrast(shot, text) >= 4.5, part);
            }
            saveShot(window, QStringLiteral("save-dialog-%1-%2x%3").arg(language).arg(size.width()).arg(size.height()),
                     dialog);
        }

        // A folder typed as a path opens; a new folder made from the dialog is entered.
        typeInto(m_chosen.path());
        QTRY_COMPARE(folderShown(dialog), m_chosen.path());
        QCOMPARE(name->property("text").toString(), proposed);
        click(window, findItem(dialog, QStringLiteral("saveDialogNewFolder")));
        QQuickItem *folderName = findItem(dialog, QStringLiteral("saveDialogNewFolderName"));
        QTRY_VERIFY(folderName->hasActiveFocus());
        const QString folder = m_chosen.filePath(QStringLiteral("Mixes ") + language);
        typeInto(QStringLiteral("Mixes ") + language);
        QTRY_COMPARE(folderShown(dialog), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QTRY_VERIFY(name->hasActiveFocus());

        // A new name saves there, and the file decodes.
        const QString fresh = QDir(folder).filePath(QStringLiteral("Night mix.wav"));
        typeInto(QStringLiteral("Night mix.wav"));
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(controller->unmasteredMixDownload()->savedFileURL(), QUrl::fromLocalFile(fresh),
                                  20000);
        const exporttest::ReadFile saved = exporttest::readFile(fresh);
        QVERIFY(saved.ok);
        QCOMPARE(saved.channels, 2);
        QVERIFY(saved.frames > 44100);

        // A file already there: the question first; keeping it leaves it as it was.
        const QString existing = QDir(folder).filePath(QStringLiteral("Old take.wav"));
        {
            QFile old(existing);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("not audio");
        }
        QStringList toasts;
        const QMetaObject::Connection watching =
            onToastShown(window, [&](const Toast &toast) { toasts << toast.text; });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watching); });
        dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(folderShown(dialog), folder);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findVisibleItem(dialog, QStringLiteral("saveDialogEntry_Old take.wav"))));
        click(window, entry);
        QTRY_COMPARE(name->property("text").toString(), QStringLiteral("Old take.wav"));
        QTest::keyClick(window, Qt::Key_Return);
        QQuickItem *question = nullptr;
        QTRY_VERIFY((question = findVisibleItem(dialog, QStringLiteral("saveDialogReplaceQuestion"))));
        QTRY_VERIFY(findVisibleItem(question, QStringLiteral("saveDialogKeep")));
        saveShot(window, QStringLiteral("save-dialog-replace-") + language, question);
        QVERIFY(textsUnder(question).join(u' ').contains(QStringLiteral("Old take.wav")));
        click(window, findVisibleItem(question, QStringLiteral("saveDialogKeep")));
        QTRY_VERIFY(!question->isVisible());
        QVERIFY(dialog->isVisible());
        QTest::qWait(200);
        QCOMPARE(QFileInfo(existing).size(), qint64(9));
        // Replacing it writes the mix over it, and says so.
        QTRY_VERIFY(name->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(question->isVisible());
        click(window, findVisibleItem(question, QStringLiteral("saveDialogReplace")));
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(controller->unmasteredMixDownload()->savedFileURL(), QUrl::fromLocalFile(existing),
                                  20000);
        QVERIFY(exporttest::readFile(existing).ok);
        QTRY_VERIFY(toasts.contains(japanese ? QStringLiteral("保存しました。既存のファイルは置き換えられました。")
                                             : QStringLiteral("Saved. The existing file was replaced.")));

        // Cancel writes nothing.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        dialog = openDialog();
        QVERIFY(dialog);
        if (cancelByEscape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            click(window, findItem(dialog, QStringLiteral("saveDialogCancel")));
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(controller->unmasteredMixDownload()->activeDownload().isNone(), 20000);
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
        click(window, findItem(sheet, QStringLiteral("downloadClose")));
        QTRY_COMPARE(m_editor->presentationStateId(), QString());
    }

    // A download is charged only once the user has chosen where it goes: Cancel in the save
    // dialog spends nothing on the service, and "Download Successful" shows once the file is
    // written, not before.
    void downloadCancelledInTheDialogCostsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("extension");
        QTest::newRow("full mix") << QStringLiteral("download_fullMix_wav") << QStringLiteral("wav");
        QTest::newRow("stems") << QStringLiteral("download_stems_wav") << QStringLiteral("zip");
    }
    void downloadCancelledInTheDialogCostsNothing()
    {
        dropSharedEditor();
        QFETCH(QString, button);
        QFETCH(QString, extension);
        m_answer.reset();
        const auto answerAgain = qScopeGuard([&] { m_answer.emplace(m_chosen); });
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        const ComposedEditor editor = composedEditor(shell, opened, useLanguage(false));
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        ProjectEditViewModel *model = editor.model;
        QQuickItem *loader = nullptr;
        QTRY_VERIFY((loader = findItem(window->contentItem(), QStringLiteral("songEditorLoader")))
                    && loader->property("item").value<QQuickItem *>());
        auto *controller = loader->property("item").value<QQuickItem *>()->findChild<ProjectEditScreenController *>();
        QVERIFY(controller);
        // The account's use as the service counts it.
        const auto used = [] {
            return QCoro::waitFor(Dependencies::current().get<V3APIClient>().getVorlDownloadUsage()).downloadsUsed;
        };
        const qint64 before = used();
        // What this test spends is given back at its end: later tests find the allowance as it was.
        const std::optional<qint64> limit =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getVorlDownloadUsage()).downloadsLimit;
        const auto giveBack = qScopeGuard([&] {
            if (limit)
                control(QStringLiteral("limits"), {{"downloads_per_period", *limit + (used() - before)}});
        });
        QStringList toasts;
        const QMetaObject::Connection watching =
            onToastShown(window, [&](const Toast &toast) { toasts << toast.text; });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watching); });

        controller->download();
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findVisibleItem(sceneRoot(window), QStringLiteral("downloadView"))), 10000);
        QQuickItem *start = findItem(sheet, button);
        QVERIFY(start);
        V3DownloadViewModel *download = controller->unmasteredMixDownload();
        QVERIFY(download);

        // Cancelled in the dialog: nothing spent, nothing said, the export gone. The sheet grows
        // into place as it opens: the click waits for it.
        QTRY_VERIFY(start->isEnabled());
        QVERIFY(settledInPlace(start));
        click(window, start);
        QTRY_VERIFY(!download->activeDownload().isNone());
        QQuickWindow *at = nullptr;
        QQuickItem *dialog = waitForSaveDialog(&at, 120000);
        QVERIFY(dialog && settledInPlace(dialog));
        QCOMPARE(used(), before);
        QVERIFY(!toasts.contains(V3DownloadViewModel::successText()));
        const std::optional<QUrl> offered = download->downloadedFileURL();
        QVERIFY(offered && QFile::exists(offered->toLocalFile()));
        click(window, findItem(dialog, QStringLiteral("saveDialogCancel")));
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(download->activeDownload().isNone(), 20000);
        QTRY_VERIFY(!QFile::exists(offered->toLocalFile()));
        QCOMPARE(used(), before);
        QVERIFY(!toasts.contains(V3DownloadViewModel::successText()));

        // Saved: charged once the place is chosen, success told once the file is there.
        bool writtenWhenTold = false;
        const QString target = m_chosen.filePath(QStringLiteral("costs-") + extension);
        const QMetaObject::Connection told = onToastShown(window, [&](const Toast &toast) {
            if (toast.text == V3DownloadViewModel::successText())
                writtenWhenTold = QFile::exists(target + u'.' + extension);
        });
        const auto untell = qScopeGuard([&] { QObject::disconnect(told); });
        click(window, start);
        dialog = waitForSaveDialog(&at, 120000);
        QVERIFY(dialog && settledInPlace(dialog));
        QQuickItem *name = findItem(dialog, QStringLiteral("saveDialogName"));
        QTRY_VERIFY(name && name->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeText(window, target);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(download->activeDownload().isNone(), 60000);
        QCOMPARE(download->savedFileURL(), QUrl::fromLocalFile(target + u'.' + extension));
        QVERIFY(toasts.contains(V3DownloadViewModel::successText()));
        QVERIFY(writtenWhenTold);
        QVERIFY(used() > before);
        click(window, findItem(sheet, QStringLiteral("downloadClose")));
        QTRY_COMPARE(model->presentationStateId(), QString());
    }

    // A save the service holds: the indicator shows over the editor while it runs, yet the
    // screen still takes input (a mute made meanwhile stays unsaved), and it goes at the end.
    void savingShowsTheIndicatorAndKeepsTheScreenUsable_data() { languageRows(); }
    void savingShowsTheIndicatorAndKeepsTheScreenUsable()
    {
        QFETCH(bool, japanese);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        const QString language = useLanguage(japanese);
        QQuickItem *screen = editor.screen;
        ContentViewModel *content = editor.content;
        QVERIFY(content->currentProjectState());
        // Saving is told beside the menu it was asked from, not by the load's spinner over the timeline.
        QQuickItem *spinner = findItem(screen, QStringLiteral("loadingIndicator"));
        QQuickItem *indicator = findItem(screen, QStringLiteral("savingIndicator"));
        QVERIFY(spinner && indicator);
        QVERIFY(!indicator->isVisible());
        const std::optional<V3Track> track = firstMusicTrack();
        QVERIFY(track);
        QQuickItem *header = findVisibleItem(screen, QStringLiteral("header-") + track->id);
        QVERIFY(header);
        QStringList toasts;
        const QMetaObject::Connection watching =
            onToastShown(window, [&](const Toast &toast) { toasts << toast.text; });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watching); });
        QJsonObject fault = heldsave::fault(3000, false);
        // A first save creates the project; a later one replaces it.
        fault.insert("path", QStringLiteral("/api/internal/v3/mobile/projects*"));
        fault.insert("method", content->currentProjectState()->remoteId() ? "PUT" : "POST");
        QVERIFY(control(QStringLiteral("faults"), fault));

        click(window, findVisibleItem(window->contentItem(), QStringLiteral("projectMenuButton")));
        QQuickItem *save = nullptr;
        QTRY_VERIFY((save = findVisibleItem(sceneRoot(window), QStringLiteral("menuSave"))) && save->isEnabled());
        QTRY_COMPARE(save->property("opacity").toReal(), 1.0);
        click(window, save);
        QQuickItem *confirm = nullptr;
        QTRY_VERIFY((confirm = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
        QVERIFY(fullyOpen(confirm));
        click(window, confirm);

        // While the service holds it: told in the toolbar, left of the menu, nothing else yet.
        QTRY_VERIFY(m_editor->isSaving());
        QTRY_VERIFY(indicator->isVisible());
        QCOMPARE(textOf(indicator, QStringLiteral("savingText")),
                 japanese ? QStringLiteral("保存中…") : QStringLiteral("Saving…"));
        const QRect menuRect = sceneRect(findVisibleItem(screen, QStringLiteral("projectMenuButton")));
        const QRect savingRect = sceneRect(indicator);
        QVERIFY2(savingRect.right() < menuRect.left() && qAbs(savingRect.center().y() - menuRect.center().y()) <= 2,
                 qPrintable(QStringLiteral("saving at %1,%2, menu at %3,%4")
                                .arg(savingRect.x())
                                .arg(savingRect.y())
                                .arg(menuRect.x())
                                .arg(menuRect.y())));
        QVERIFY(!spinner->property("isShowingIndicator").toBool());
        QVERIFY(toasts.isEmpty());
        saveShot(window, QStringLiteral("editor-saving-") + language, indicator);
        const bool wasMuted = m_editor->isTrackMuted(track->id);
        click(window, findItem(header, QStringLiteral("muteButton")));
        QTRY_COMPARE(m_editor->isTrackMuted(track->id), !wasMuted);
        QVERIFY(m_editor->isSaving());

        QTRY_VERIFY_WITH_TIMEOUT(!m_editor->isSaving(), 60000);
        QTRY_VERIFY(!indicator->isVisible());
        QTRY_VERIFY(toasts.contains(ProjectEditViewModel::changesSavedText()));
        QCOMPARE(m_editor->isTrackMuted(track->id), !wasMuted);
        QVERIFY2(content->currentProjectState()->hasUnsavedChanges(), "the mute made during the save is not saved yet");
        // Back as it was, for the cases after this one.
        click(window, findItem(header, QStringLiteral("muteButton")));
        QTRY_COMPARE(m_editor->isTrackMuted(track->id), wasMuted);
    }

    // Each chip's popover stays whole inside the window with its arrow over its chip, at
    // the window tests' size and at the window's smallest, in both languages.
    void chipPopoversStayInsideTheWindow_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("smallest");
        const std::pair<const char *, const char *> chips[] = {{"tempoChip", "bpmPicker"},
                                                               {"keyChip", "keyPicker"},
                                                               {"volumeChip", "volumePanel"},
                                                               {"lengthChip", "blockStepper"}};
        for (bool smallest : {false, true})
            for (bool japanese : {false, true})
                for (const auto &[chip, state] : chips)
                    QTest::addRow("%s %s %s", chip, japanese ? "ja" : "en", smallest ? "smallest" : "test size")
                        << QString::fromLatin1(chip) << QString::fromLatin1(state) << japanese << smallest;
    }
    void chipPopoversStayInsideTheWindow()
    {
        QFETCH(QString, chip);
        QFETCH(QString, state);
        QFETCH(bool, japanese);
        QFETCH(bool, smallest);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        const QString language = useLanguage(japanese);
        const QSize size = smallest ? window->minimumSize() : m_testSize;
        resizeTo(window, size);
        if (QTest::currentTestFailed())
            return;

        QQuickItem *chipItem = findVisibleItem(window->contentItem(), chip);
        QVERIFY(chipItem);
        click(window, chipItem);
        QTRY_COMPARE(m_editor->presentationStateId(), state);
        QQuickItem *body = nullptr;
        QTRY_VERIFY((body = findVisibleItem(sceneRoot(window), QStringLiteral("popover_%1_body").arg(state))));
        QQuickItem *arrow = findItem(body, QStringLiteral("popover_%1_arrow").arg(state));
        QVERIFY(arrow && arrow->isVisible());
        QVERIFY(settledInPlace(body));

        const QRect windowRect(QPoint(0, 0), window->size());
        const QRect bodyRect = sceneRect(body);
        const QRect chipRect = sceneRect(chipItem);
        const QString where = QStringLiteral("popover %1 in window %2x%3")
                                  .arg(QStringLiteral("%1,%2 %3x%4")
                                           .arg(bodyRect.x())
                                           .arg(bodyRect.y())
                                           .arg(bodyRect.width())
                                           .arg(bodyRect.height()))
                                  .arg(size.width())
                                  .arg(size.height());
        QVERIFY2(windowRect.contains(bodyRect), qPrintable(where));
        // Under its chip, not over it, and the arrow still points at the chip's centre.
        QVERIFY2(bodyRect.top() >= chipRect.bottom(), qPrintable(where));
        const QRectF arrowRect = arrow->mapRectToScene(QRectF(0, 0, arrow->width(), arrow->height()));
        QVERIFY2(std::abs(arrowRect.center().x() - QRectF(chipRect).center().x()) <= 1.5,
                 qPrintable(QStringLiteral("arrow at %1, chip centre %2")
                                .arg(arrowRect.center().x())
                                .arg(QRectF(chipRect).center().x())));
        QVERIFY(arrowRect.bottom() > bodyRect.top() && arrowRect.top() < bodyRect.top());
        // What it holds stays on its body.
        QVERIFY2(popoverContentOutside(body).isEmpty(), qPrintable(popoverContentOutside(body).join(u"; ")));

        saveShot(window,
                 QStringLiteral("editor-popover-%1-%2-%3").arg(chip, language, smallest ? "smallest" : "testsize"),
                 body);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(m_editor->presentationStateId(), QString());
    }

    // The header, toolbar, chips and menu show the controller's texts after each kind
    // of change, also once the song has played and stopped.
    void headerFollowsTheSong_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("played");
        for (bool played : {false, true})
            for (const char *change : {"length", "scrub", "key", "language"})
                QTest::addRow("%s %s", change, played ? "after play and stop" : "before playing")
                    << QString::fromLatin1(change) << played;
    }
    void headerFollowsTheSong()
    {
        QFETCH(QString, change);
        QFETCH(bool, played);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        QQuickItem *root = window->contentItem();
        useLanguage(false);
        window->resize(m_testSize);
        ProjectEditScreenController *controller = editor.controller;
        ProjectEditViewModel *model = m_editor;
        model->scrub(0);
        QTRY_COMPARE(textOf(root, "headerTime"), controller->headerTime());

        if (played) {
            QQuickItem *play = findVisibleItem(root, QStringLiteral("transportPlayPause"));
            QVERIFY(play);
            click(window, play);
            QTRY_VERIFY_WITH_TIMEOUT(model->isPlaying(), 10000);
            // The header moves with the playing time.
            QTRY_VERIFY_WITH_TIMEOUT(!textOf(root, "headerTime").startsWith(QStringLiteral("0:00/")), 10000);
            QTRY_COMPARE(textOf(root, "headerTime").section(u'/', 0, 0),
                         formatPlaybackTime(controller->elapsedSeconds()));
            click(window, play);
            QTRY_VERIFY(!model->isPlaying());
        }

        QString elapsed;
        if (change == QLatin1String("length")) {
            const qint64 blocks = model->compositionBlockCount();
            const qint64 to = blocks + 2 <= model->timelineViewContext().maxBlockCount() ? blocks + 2 : blocks - 2;
            const double before = model->songDuration();
            model->setCompositionBlockCount(to);
            QVERIFY(model->songDuration() != before);
        } else if (change == QLatin1String("scrub")) {
            const double to = std::min(90.0, std::floor(model->songDuration()) - 1);
            QVERIFY(to > 30);
            model->scrub(to);
            elapsed = formatPlaybackTime(to);
        } else if (change == QLatin1String("key")) {
            const QString before = model->keyText();
            controller->setSemitoneOffset(model->semitoneOffset() < ProjectEditViewModel::semitoneRange().second
                                              ? model->semitoneOffset() + 1
                                              : model->semitoneOffset() - 1);
            QTRY_VERIFY(model->keyText() != before);
        } else {
            useLanguage(true);
        }

        const QString total = formatPlaybackTime(model->songDuration());
        QTRY_VERIFY2(textOf(root, "headerTime").endsWith(u'/' + total),
                     qPrintable(textOf(root, "headerTime") + " vs " + total));
        QCOMPARE(textOf(root, "headerTime"), controller->headerTime());
        QCOMPARE(controller->headerTime(), formatPlaybackTime(controller->elapsedSeconds()) + u'/' + total);
        if (!elapsed.isEmpty())
            QCOMPARE(textOf(root, "headerTime"), elapsed + u'/' + total);
        QCOMPARE(textOf(root, "headerKey"), model->v3Project()->key.name());
        QCOMPARE(textOf(root, "headerKey"), controller->keyName());
        QCOMPARE(textOf(root, "toolbarTitle"), controller->displayName());
        QCOMPARE(textOf(root, "lengthChip"), total);
        QCOMPARE(textOf(root, "keyChip"), model->keyText());
        QCOMPARE(textOf(root, "tempoChip"), model->bpmText());
        const bool japanese = change == QLatin1String("language");
        click(window, findVisibleItem(root, QStringLiteral("projectMenuButton")));
        QQuickItem *rename = nullptr;
        QTRY_VERIFY((rename = findVisibleItem(sceneRoot(window), QStringLiteral("menuRename"))));
        QCOMPARE(rename->property("text").toString(),
                 QStringLiteral("✎  ") + (japanese ? QStringLiteral("名前を変更") : QStringLiteral("Rename")));
        QCOMPARE(textOf(sceneRoot(window), "menuSave"),
                 QStringLiteral("⬇  ") + (japanese ? QStringLiteral("保存") : QStringLiteral("Save")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!findVisibleItem(sceneRoot(window), QStringLiteral("menuRename")));
        if (japanese)
            saveShot(window, QStringLiteral("editor-header-%1").arg(played ? "played-ja" : "ja"));
        else if (change == QLatin1String("scrub"))
            saveShot(window, QStringLiteral("editor-header-%1").arg(played ? "played-en" : "en"));
        useLanguage(false);
        model->scrub(0);
    }

    // The effect panel in the modal sheet: a drag of the slider's thumb stores the amount on
    // the track, in the editor and in the shared state, and a panel opened again shows it;
    // the close button and Escape close the sheet and end the editing.
    void effectSheet_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("close button") << false;
        QTest::newRow("Escape") << true;
    }
    void effectSheet()
    {
        QFETCH(bool, byEscape);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        ProjectEditScreenController *controller = editor.controller;
        const std::optional<V3Track> found = firstMusicTrack();
        QVERIFY(found);
        const QString trackId = found->id;
        m_editor->openEffectEditor(trackId, 0);
        QObject *sheet = modalSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(controller->modalKind(), ProjectEditScreenController::Modal::Effect);

        QQuickItem *slider = nullptr;
        QTRY_VERIFY((slider = inModalSheet(QStringLiteral("slider"))));
        QQuickItem *thumb = findItem(slider, QStringLiteral("thumb"));
        QQuickItem *amount = inModalSheet(QStringLiteral("amount"));
        QVERIFY(thumb && amount);
        auto *panel = slider->parentItem();
        while (panel && !panel->property("controller").isValid())
            panel = panel->parentItem();
        QVERIFY(panel);
        QObject *panelController = panel->property("controller").value<QObject *>();
        const auto effect = fromRawValue<EffectSelectionType>(panelController->property("selectedEffect").toString());
        QVERIFY(effect);
        // The sheet grows into place as it opens: the drag starts once it stands still.
        const auto placed = [slider] {
            return slider->mapRectToScene(QRectF(0, 0, slider->width(), slider->height()));
        };
        QRectF last;
        QTRY_VERIFY([&] { return std::exchange(last, placed()) == last; }());

        // The thumb dragged to three quarters of the usable width, as a user does.
        const double usable = slider->width() - thumb->width();
        QVERIFY(usable > 100);
        const QPoint from = thumb->mapToScene(QPointF(thumb->width() / 2, thumb->height() / 2)).toPoint();
        const QPoint to =
            slider->mapToScene(QPointF(thumb->width() / 2 + usable * 0.75, slider->height() / 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(window, from + (to - from) * step / 10, 5);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
        const auto stored = [&](const V3Project &project) {
            for (const V3Track &track : project.trackData.tracks)
                if (track.id == trackId)
                    return EffectCodec::values(track.effects.value_or(QList<V3TrackEffect>{})).value(*effect, 0.0);
            return -1.0;
        };
        QTRY_VERIFY2(qAbs(stored(*m_editor->v3Project()) - 0.75) < 0.02,
                     qPrintable(QString::number(stored(*m_editor->v3Project()))));
        ContentViewModel *content = editor.content;
        QVERIFY(content && content->currentProjectState());
        QTRY_VERIFY(qAbs(stored(content->currentProjectState()->project()) - 0.75) < 0.02);
        const double value = stored(*m_editor->v3Project());
        QCOMPARE(amount->property("text").toString(), EffectSliderMath::amountText(value));
        QVERIFY(qAbs(thumb->mapToScene(QPointF(thumb->width() / 2, 0)).x() - to.x()) <= 1);

        if (byEscape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            click(window, inModalSheet(QStringLiteral("modalClose")));
        QTRY_VERIFY(!sheet->property("opened").toBool());
        QCOMPARE(controller->modalKind(), ProjectEditScreenController::Modal::None);
        QCOMPARE(m_editor->effectEditingTrackId(), std::nullopt);
        QCOMPARE(m_editor->effectEditingBlockIndex(), std::nullopt);
        QVERIFY(controller->modalEffectValues().isEmpty());
        QCOMPARE(stored(content->currentProjectState()->project()), value);

        // Opened again, the panel starts from what the track holds.
        m_editor->openEffectEditor(trackId, 0);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_VERIFY((amount = inModalSheet(QStringLiteral("amount"))));
        QTRY_COMPARE(amount->property("text").toString(), EffectSliderMath::amountText(value));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("opened").toBool());
        // Back as it was for the next row.
        m_editor->updateEffect(trackId, 0, *effect, 0.0);
        m_editor->endEffectEditing();
    }

    // The effect a track holds on the service, after Projects → Open: the panel opens on it,
    // with its amount, as it does within one run.
    void effectSheetAfterOpeningFromProjects()
    {
        dropSharedEditor();
        QList<QUrl> opened;
        AppShell shell(recordingBrowser(opened));
        const QString en = useLanguage(false);
        const ComposedEditor editor = composedEditor(shell, opened, en);
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        ContentViewModel *content = editor.content;
        ProjectEditViewModel *model = editor.model;
        QString trackId;
        for (const V3Track &track : model->v3Project()->trackData.tracks)
            if (!isFill(track.stem) && effectsFor(track.stem).contains(EffectSelectionType::distortion)
                && effectsFor(track.stem).first() != EffectSelectionType::distortion) {
                trackId = track.id;
                break;
            }
        QVERIFY2(!trackId.isEmpty(), "no track offers distortion after another effect");
        model->openEffectEditor(trackId, 0);
        model->updateEffect(trackId, 0, EffectSelectionType::distortion, 0.34);
        model->endEffectEditing();
        // Saved from the editor's menu.
        model->requestSave();
        QQuickItem *confirm = nullptr;
        QTRY_VERIFY((confirm = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
        QTest::qWait(100);
        click(window, confirm);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving() && !content->currentProjectState()->hasUnsavedChanges(), 30000);
        const QString remoteId = content->currentProjectState()->remoteId().value_or(QString());
        QVERIFY(!remoteId.isEmpty());
        content->closeEditor(false);
        QTRY_VERIFY_WITH_TIMEOUT(!content->isEditorOpen(), 10000);

        // Projects → Open, then the editor again. Saved on the service: what is left here may go.
        content->select(QStringLiteral("projects"));
        if (QTest::qWaitFor([content] { return content->showUnsavedChangesAlert(); }, 1000))
            content->discardChangesAndLeave();
        openFromProjects(window, content, remoteId);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = findItem(window->contentItem(), QStringLiteral("sampleSelectionScreen")))
                                     && screen->isVisible(),
                                 20000);
        declineTutorialOffer(window, screen);
        model = handToEditor(window, content);
        QVERIFY(model);
        model->openEffectEditor(trackId, 0);
        QQuickItem *loader = findItem(window->contentItem(), QStringLiteral("songEditorLoader"));
        QVERIFY(loader);
        QQuickItem *editorScreen = nullptr;
        QTRY_VERIFY((editorScreen = loader->property("item").value<QQuickItem *>()));
        QObject *sheet = nullptr;
        QTRY_VERIFY((sheet = editorScreen->findChild<QObject *>(QStringLiteral("modalSheet")))
                    && sheet->property("opened").toBool());
        auto *sheetContent = sheet->property("contentItem").value<QQuickItem *>();
        QQuickItem *amount = nullptr;
        QTRY_VERIFY((amount = findVisibleItem(sheetContent, QStringLiteral("amount"))));
        QQuickItem *panel = amount->parentItem();
        while (panel && !panel->property("controller").isValid())
            panel = panel->parentItem();
        QVERIFY(panel);
        QObject *panelController = panel->property("controller").value<QObject *>();
        QCOMPARE(panelController->property("selectedEffect").toString(), rawValue(EffectSelectionType::distortion));
        QTRY_COMPARE(amount->property("text").toString(), EffectSliderMath::amountText(0.34));
        saveShot(window, QStringLiteral("editor-effect-after-projects-open-") + en);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("opened").toBool());
    }

    // The sample picker in the modal sheet, opened from the timeline's controller as the block
    // menu does: a sample chosen with the mouse replaces the block's sample and closes the
    // sheet. One whose audio the service does not have is refused with the audio error toast:
    // the sheet stays open and neither the editor nor the shared project changes.
    void samplePickerSheet_data()
    {
        QTest::addColumn<bool>("audioMissing");
        QTest::newRow("picked") << false;
        QTest::newRow("audio missing") << true;
    }
    void samplePickerSheet()
    {
        QFETCH(bool, audioMissing);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        QObject *timeline = nullptr;
        QQuickItem *screen = editor.screen;
        for (QObject *object : screen->findChildren<QObject *>())
            if (object->inherits("TimelineController"))
                timeline = object;
        QVERIFY(timeline);
        // The picker of a music track whose list offers a sample the project holds nowhere: its
        // audio comes only with the pick. Which tracks do depends on what was composed.
        QSet<QString> held;
        QList<V3Track> music;
        for (const V3Track &track : m_editor->v3Project()->trackData.tracks) {
            for (const V3Sample &sample : track.samples)
                held << sample.id;
            if (!isFill(track.stem))
                music << track;
        }
        QObject *sheet = modalSheet();
        QQuickItem *results = nullptr;
        QAbstractItemModel *samples = nullptr;
        QString trackId;
        QString chosen;
        int chosenRow = -1;
        const auto findUnheld = [&] {
            for (chosenRow = 0; chosenRow < samples->rowCount(); ++chosenRow)
                if (!held.contains(chosen = samples->index(chosenRow, 0).data(SampleListModel::IdRole).toString()))
                    return true;
            chosenRow = -1;
            return false;
        };
        for (const V3Track &track : music) {
            trackId = track.id;
            QVERIFY(QMetaObject::invokeMethod(timeline, "changeSample", Q_ARG(QString, trackId), Q_ARG(int, 0)));
            QTRY_VERIFY(sheet->property("opened").toBool());
            QCOMPARE(editor.controller->modalKind(), ProjectEditScreenController::Modal::SampleSelection);
            QTRY_VERIFY((results = inModalSheet(QStringLiteral("results"))));
            QTRY_VERIFY_WITH_TIMEOUT(results->property("count").toInt() > 1, 15000);
            samples = results->property("model").value<QAbstractItemModel *>();
            QVERIFY(samples);
            if (QTest::qWaitFor(findUnheld, 3000)) // more rows may still come
                break;
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!sheet->property("opened").toBool());
        }
        QVERIFY2(chosenRow >= 0, "no picker offers a sample the project does not hold");
        // The block plays one of the track's samples: that one is replaced.
        const int index = m_editor->modalType().index;
        const V3Track found =
            *std::find_if(music.cbegin(), music.cend(), [&](const V3Track &t) { return t.id == trackId; });
        QVERIFY(index >= 0 && index < found.samples.size());
        const V3Sample before = found.samples.at(index);

        ContentViewModel *content = editor.content;
        const auto shared = [&] {
            for (const V3Track &track : content->currentProjectState()->project().trackData.tracks)
                if (track.id == trackId)
                    return track.samples.value(index).id;
            return QString();
        };
        const auto inEditor = [&] {
            for (const V3Track &track : m_editor->v3Project()->trackData.tracks)
                if (track.id == trackId)
                    return track.samples.value(index).id;
            return QString();
        };

        // That row, tapped, then Select.
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(results, "positionViewAtIndex", Q_ARG(int, chosenRow), Q_ARG(int, 4 /* Contain */));
        QTRY_VERIFY(
            QMetaObject::invokeMethod(results, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, chosenRow))
            && row);
        QTest::qWait(100);
        const V3Project sharedBefore = content->currentProjectState()->project();
        const auto disarm = qScopeGuard([this] { disarmFaults(); });
        if (audioMissing) {
            // Every file of it, at whatever tempo; none may come from the cache instead (this test's own).
            QVERIFY(control(QStringLiteral("faults"), {{"method", "GET"},
                                                       {"path", QStringLiteral("/audio/%1_*").arg(chosen)},
                                                       {"status", 404},
                                                       {"count", 500}}));
            emptyAudioCache();
        }
        const QPointF rowTop = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, rowTop.toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(row->property("isSelected").toBool(), 10000);
        QQuickItem *select = inModalSheet(QStringLiteral("select"));
        QVERIFY(select);
        QTRY_VERIFY(select->property("enabled").toBool());
        QStringList toasts;
        const QMetaObject::Connection watching = onToastShown(window, [&](const Toast &toast) {
            if (toast.style == Toast::Style::error)
                toasts << toast.text;
        });
        const auto unwatch = qScopeGuard([watching] { QObject::disconnect(watching); });
        click(window, select);
        if (audioMissing) {
            QTRY_VERIFY_WITH_TIMEOUT(!toasts.isEmpty(), 30000);
            QCOMPARE(toasts,
                     QStringList{QStringLiteral("Failed to download audio file. Check your internet connection.")});
            QTRY_VERIFY_WITH_TIMEOUT(!m_editor->isSelectingSample(), 30000);
            QTest::qWait(300);
            QVERIFY(sheet->property("opened").toBool());
            QCOMPARE(editor.controller->modalKind(), ProjectEditScreenController::Modal::SampleSelection);
            QCOMPARE(inEditor(), before.id);
            QVERIFY(content->currentProjectState()->project() == sharedBefore);
            // The player went back to the block's own sample and can play it.
            auto *live = dynamic_cast<AudioPlayerServiceLive *>(m_player.get());
            QVERIFY(live && live->sequencer());
            const std::optional<AudioPlayerContent> held = live->content();
            QVERIFY(held);
            for (const V3Track &track : held->project.trackData.tracks)
                if (track.id == trackId)
                    QCOMPARE(track.samples.value(index).id, before.id);
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!sheet->property("opened").toBool());
            QCOMPARE(inEditor(), before.id);
            QVERIFY(content->currentProjectState()->project() == sharedBefore);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("opened").toBool(), 60000);
        QVERIFY(toasts.isEmpty());

        QCOMPARE(editor.controller->modalKind(), ProjectEditScreenController::Modal::None);
        QCOMPARE(inEditor(), chosen);
        QTRY_COMPARE(shared(), chosen);
        QVERIFY(!(content->currentProjectState()->project() == sharedBefore));
        // Back to the block's own sample for the later cases.
        QTRY_VERIFY(m_editor->canUndo());
        m_editor->undo();
        QTRY_COMPARE(inEditor(), before.id);
    }

    // Opening the editor reports its screen once; going back reports sample selection's.
    // The editor comes back with eight music tracks for the rows' cases below.
    // Quitting while a stems export renders: the window closes at once, the export is
    // cancelled (its end is told as such, and no archive is made unseen afterwards), nothing
    // of it is left in the temporary folder, and the program's exit steps run to their end.
    void quitDuringAnExportLeavesNothing()
    {
        dropSharedEditor();
        const QString temporary = m_home.filePath(QStringLiteral("quit-temporary"));
        QVERIFY(QDir(temporary).removeRecursively() && QDir().mkpath(temporary));
        const FileClient files = FileClient::live(temporary, FileClient::live().documentDirectory().toLocalFile());
        auto ended = std::make_shared<std::optional<QString>>();
        V3AudioExporter exporter =
            makeV3AudioExporter(std::make_shared<ExporterSession>(files, ExportAudioSource::shared()));
        exporter.exportStems = [stems = exporter.exportStems, ended](V3Project project, AudioExportFormat format) {
            return toldStems(stems(std::move(project), format), ended);
        };
        auto scope = Dependencies::override([&](Dependencies &d) { d.set<V3AudioExporter>(exporter); });
        const QStringList chosenBefore = QDir(m_chosen.path()).entryList(QDir::Files);
        const QString en = useLanguage(false);
        QList<QUrl> opened;
        std::optional<AppShell> shell(std::in_place, [&](const QUrl &url) {
            opened << url;
            return true;
        });
        QQuickWindow *window = keptOrSignedInWindow(*shell, opened);
        QVERIFY(window);
        auto *content = findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(content);
        composeFromGenres(window, content, en);
        if (QTest::currentTestFailed())
            return;
        // Saved first, so that quitting has nothing to ask.
        QQuickItem *selection = nullptr;
        QTRY_VERIFY((selection = findItem(window->contentItem(), QStringLiteral("sampleSelectionScreen")))
                    && selection->isVisible());
        QVERIFY(declineTutorialOffer(window, selection));
        // The project menu waits for the project's audio.
        auto *selectionModel = qobject_cast<SampleSelectionViewModel *>(content->sampleSelectionScreenModel());
        QVERIFY(selectionModel);
        QTRY_VERIFY_WITH_TIMEOUT(!selectionModel->isPreparingAudio() && !selectionModel->isLoading(), 60000);
        saveFromMenu(window, selection);
        QTRY_VERIFY_WITH_TIMEOUT(!content->currentProjectState()->hasUnsavedChanges(), 30000);
        ProjectEditScreenController *controller = openEditorScreen(window, content);
        QVERIFY(controller);
        controller->download();
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findVisibleItem(sceneRoot(window), QStringLiteral("downloadView"))), 10000);
        const auto filesIn = [&](const QString &pattern) {
            QStringList found;
            QDirIterator it(temporary, {pattern}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            return found;
        };
        QQuickItem *stems = findItem(sheet, QStringLiteral("download_stems_wav"));
        QVERIFY(stems);
        QTRY_VERIFY_WITH_TIMEOUT(stems->isEnabled(), 20000);
        QVERIFY(settledInPlace(stems));
        click(window, stems);
        // Under way: a stem file being written into the export's own folder, no archive yet.
        QTRY_VERIFY_WITH_TIMEOUT(!filesIn(QStringLiteral("*.wav")).isEmpty(), 60000);
        QVERIFY2(!ended->has_value(), qPrintable(ended->value_or(QString())));
        QVERIFY(filesIn(QStringLiteral("*.zip")).isEmpty());

        // Quit: the window closes at once, with nothing to ask.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());
        // What the program does once its window has closed: the shell goes (cancelling what it
        // ran), the pooled work is waited for, and the folder emptied.
        shell.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ended->has_value(), 30000);
        QCOMPARE(ended->value(), QStringLiteral("cancelled"));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QVERIFY2(filesIn(QStringLiteral("*.zip")).isEmpty(), "the export went on to its archive after the quit");
        // The cancelled export took its own folder with it: the exit step finds nothing of it.
        QCOMPARE(QDir(temporary).entryList({QStringLiteral("export-*")}, QDir::Dirs), QStringList());
        TemporaryFolder::removeAtQuit(temporary);
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(m_chosen.path()).entryList(QDir::Files), chosenBefore); // nothing handed to the user
    }

    void reopeningReportsItsScreens()
    {
        if (!useSharedEditor())
            return;
        // The editor made here keeps the recording client: what it records must outlive this test.
        const auto recording = Dependencies::override([this](Dependencies &d) {
            d.set<AnalyticsClient>(recordingAnalytics(m_recordedEvents, &m_recordedScreens));
        });
        reopenWithEightTracks();
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(300);
        QCOMPARE(m_recordedScreens.join(u' '), QStringLiteral("loop_editor song_editor"));
    }

    // The download sheet says what each button costs. A stems download that needs more than
    // remain is refused with both numbers, in a banner drawn above the sheet and its dimming
    // (the same colours as the banner without a sheet), and the remaining line stays with
    // the service's figure, the buttons where they were.
    void downloadAllowanceRefusalAboveTheSheet_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("900x600 en") << QSize(900, 600) << false;
        QTest::newRow("900x600 ja") << QSize(900, 600) << true;
        QTest::newRow("2560x1440 ja") << QSize(2560, 1440) << true;
    }
    void downloadAllowanceRefusalAboveTheSheet()
    {
        QFETCH(QSize, size);
        QFETCH(bool, japanese);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        QQuickItem *root = sceneRoot(window);
        ProjectEditScreenController *controller = editor.controller;
        const QString language = useLanguage(japanese);
        const QString name = QStringLiteral("%1-%2x%3").arg(language).arg(size.width()).arg(size.height());
        const auto restore = qScopeGuard([&] {
            control(QStringLiteral("limits"), {{"downloads_per_period", 1000}});
            QTest::keyClick(window, Qt::Key_Escape);
            useLanguage(false);
            window->resize(m_testSize);
        });
        resizeTo(window, size);
        if (QTest::currentTestFailed())
            return;
        // The sheet, once its usage has come: a download used, one left.
        const auto openSheet = [&]() -> QQuickItem * {
            controller->download();
            QQuickItem *sheet = nullptr;
            if (!QTest::qWaitFor([&] { return (sheet = findVisibleItem(root, QStringLiteral("downloadView"))); }, 10000)
                || !QTest::qWaitFor([&] { return controller->unmasteredMixDownload()->usage().has_value(); }, 10000))
                return nullptr;
            return settledInPlace(sheet) ? sheet : nullptr;
        };
        QQuickItem *sheet = openSheet();
        QVERIFY(sheet);
        const qint64 used = controller->unmasteredMixDownload()->usage()->downloadsUsed;
        QVERIFY(control(QStringLiteral("limits"), {{"downloads_per_period", used + 1}}));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!findVisibleItem(root, QStringLiteral("downloadView")));
        QVERIFY((sheet = openSheet()));
        V3DownloadViewModel *download = controller->unmasteredMixDownload();
        QCOMPARE(download->usage()->downloadsRemaining, std::optional<qint64>(1));

        // Each button's cost under its title.
        QQuickItem *stems = findItem(sheet, QStringLiteral("download_stems_wav"));
        QQuickItem *fullMix = findItem(sheet, QStringLiteral("download_fullMix_m4a"));
        QVERIFY(stems && fullMix);
        const qint64 needed = download->stemsCost();
        QVERIFY2(needed > 1, qPrintable(QString::number(needed)));
        QCOMPARE(textOf(stems, QStringLiteral("detail")), V3DownloadViewModel::costText(needed));
        QCOMPARE(textOf(fullMix, QStringLiteral("detail")), V3DownloadViewModel::costText(download->fullMixCost()));
        QCOMPARE(V3DownloadViewModel::costText(needed), japanese ? QStringLiteral("%1ダウンロードを使用").arg(needed)
                                                                 : QStringLiteral("Uses %1 downloads").arg(needed));
        saveShot(window, QStringLiteral("editor-download-costs-") + name, sheet);

        // The refusal.
        const QString refusal = V3DownloadViewModel::quotaExceededText(needed, 1);
        QCOMPARE(refusal, japanese ? QStringLiteral(
                                         "ダウンロードが足りません（必要：%1、残り：1）。アップグレードしてください。")
                                         .arg(needed)
                                   : QStringLiteral("Not enough downloads left: this one needs %1, you have 1. "
                                                    "Upgrade to download more.")
                                         .arg(needed));
        ToastManager::shared().clear();
        const qreal stemsTop = sceneRect(stems).top();
        click(window, stems);
        // The banner with `text`, shown in full; null when none came.
        const auto shownBanner = [&](const QString &text) -> QQuickItem * {
            QQuickItem *banner = nullptr;
            const auto find = [&] {
                std::function<QQuickItem *(QQuickItem *)> walk = [&](QQuickItem *item) -> QQuickItem * {
                    if (item->objectName() == QLatin1String("toastBanner") && item->property("text").toString() == text
                        && item->opacity() == 1)
                        return item;
                    for (QQuickItem *child : item->childItems())
                        if (QQuickItem *found = walk(child))
                            return found;
                    return nullptr;
                };
                return (banner = walk(root)) != nullptr;
            };
            return QTest::qWaitFor(find, 5000) ? banner : nullptr;
        };
        QQuickItem *banner = shownBanner(refusal);
        QVERIFY2(banner, qPrintable(ToastManager::shared().count() ? ToastManager::shared().toasts().last().text
                                                                   : QStringLiteral("no toast")));
        const QImage overSheet = window->grabWindow();
        const QRect bannerRect = sceneRect(banner).intersected(overSheet.rect());
        QVERIFY(overSheet.save(shotPath(QStringLiteral("editor-quota-toast-") + name)));
        // Still open, the line kept with the service's figure, nothing moved.
        QVERIFY(findVisibleItem(root, QStringLiteral("downloadView")) == sheet);
        QVERIFY(findItem(sheet, QStringLiteral("remainingDownloads"))->isVisible());
        QCOMPARE(download->remainingDownloadsLine(), download->remainingDownloadsText().value_or(QString()));
        QCOMPARE(download->usage()->downloadsRemaining, std::optional<qint64>(1));
        QVERIFY(!textOf(sheet, QStringLiteral("remainingDownloadsText")).isEmpty());
        QCOMPARE(sceneRect(stems).top(), stemsTop);
        QCOMPARE(download->activeDownload(), V3DownloadViewModel::DownloadType::none());

        // The same banner without a sheet.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!findVisibleItem(root, QStringLiteral("downloadView")));
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 5000);
        ToastManager::shared().show(Toast(Toast::Style::warning, refusal));
        QQuickItem *plain = shownBanner(refusal);
        QVERIFY(plain);
        const QImage alone = window->grabWindow();
        const QRect aloneRect = sceneRect(plain).intersected(alone.rect());
        QCOMPARE(aloneRect, bannerRect);
        const QColor warning = AppStyle::color().warning;
        const int warningOverSheet = pixelsNear(overSheet, bannerRect, warning);
        const int warningAlone = pixelsNear(alone, aloneRect, warning);
        QVERIFY2(warningAlone > 20 && warningOverSheet > warningAlone * 0.9,
                 qPrintable(QStringLiteral("warning-coloured pixels: %1 over the sheet, %2 alone")
                                .arg(warningOverSheet)
                                .arg(warningAlone)));
        const double contrastOverSheet = textContrast(overSheet, bannerRect.adjusted(8, 8, -8, -8));
        const double contrastAlone = textContrast(alone, aloneRect.adjusted(8, 8, -8, -8));
        QVERIFY2(
            contrastOverSheet >= 4.5 && qAbs(contrastOverSheet - contrastAlone) < 0.5,
            qPrintable(QStringLiteral("%1:1 over the sheet, %2:1 alone").arg(contrastOverSheet).arg(contrastAlone)));
        ToastManager::shared().clear();
    }

    // What the sheets and fields show can be read: the effect slider's track and the effect's
    // description, the prompt's placeholder, a selection in the rename field in the kit's
    // colour; a click on the slider's track moves the thumb there; the amount has its unit.
    void sheetsAndFieldsCanBeRead_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("effect en 900x600") << QStringLiteral("effect") << QSize(900, 600) << false;
        QTest::newRow("effect ja 2560x1440") << QStringLiteral("effect") << QSize(2560, 1440) << true;
        QTest::newRow("prompt en 2560x1440") << QStringLiteral("prompt") << QSize(2560, 1440) << false;
        QTest::newRow("prompt ja 900x600") << QStringLiteral("prompt") << QSize(900, 600) << true;
        QTest::newRow("rename en 900x600") << QStringLiteral("rename") << QSize(900, 600) << false;
        QTest::newRow("rename ja 2560x1440") << QStringLiteral("rename") << QSize(2560, 1440) << true;
    }
    void sheetsAndFieldsCanBeRead()
    {
        QFETCH(QString, part);
        QFETCH(QSize, size);
        QFETCH(bool, japanese);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        const QString language = useLanguage(japanese);
        const QString name = QStringLiteral("%1-%2-%3x%4").arg(part, language).arg(size.width()).arg(size.height());
        const auto restore = qScopeGuard([&] {
            useLanguage(false);
            window->resize(m_testSize);
        });
        resizeTo(window, size);
        if (QTest::currentTestFailed())
            return;
        const std::optional<V3Track> track = firstMusicTrack();
        QVERIFY(track);
        const auto contrast = [](QRgb a, QRgb b) {
            const double la = relativeLuminance(a), lb = relativeLuminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        QObject *sheet = modalSheet();
        QVERIFY(sheet);
        const auto closeSheet = qScopeGuard([&] {
            if (sheet->property("opened").toBool()) {
                QTest::keyClick(window, Qt::Key_Escape);
                QTRY_VERIFY(!sheet->property("opened").toBool());
            }
        });

        if (part == QLatin1String("effect")) {
            m_editor->openEffectEditor(track->id, 0);
            QTRY_VERIFY(sheet->property("opened").toBool());
            QQuickItem *slider = nullptr;
            QTRY_VERIFY((slider = inModalSheet(QStringLiteral("slider"))));
            QVERIFY(settledInPlace(slider));
            QQuickItem *thumb = findItem(slider, QStringLiteral("thumb"));
            QQuickItem *description = inModalSheet(QStringLiteral("effectDescription"));
            QQuickItem *amount = inModalSheet(QStringLiteral("amount"));
            QQuickItem *unit = inModalSheet(QStringLiteral("amountUnit"));
            QVERIFY(thumb && description && amount && unit);
            auto *panel = slider->parentItem();
            while (panel && !panel->property("controller").isValid())
                panel = panel->parentItem();
            QVERIFY(panel);
            const auto effect = fromRawValue<EffectSelectionType>(
                panel->property("controller").value<QObject *>()->property("selectedEffect").toString());
            QVERIFY(effect);
            // A click on the track, a quarter of the way along: the thumb goes there.
            const double usable = slider->width() - thumb->width();
            const QPoint at =
                slider->mapToScene(QPointF(thumb->width() / 2 + usable * 0.25, slider->height() / 2)).toPoint();
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
            const auto thumbCentre = [thumb] { return thumb->mapToScene(QPointF(thumb->width() / 2, 0)).x(); };
            QTRY_VERIFY2(qAbs(thumbCentre() - at.x()) <= 1,
                         qPrintable(QStringLiteral("thumb at %1, click at %2").arg(thumbCentre()).arg(at.x())));
            QTRY_COMPARE(amount->property("text").toString(), QStringLiteral("25"));
            QCOMPARE(unit->property("text").toString(), QStringLiteral("%"));
            // The unit follows the figure's new width a frame after its text changed.
            QTRY_VERIFY(sceneRect(unit).left() >= sceneRect(amount).right() - 1);
            const QImage shot = grab(window);
            QVERIFY(shot.save(shotPath(QStringLiteral("editor-sheet-") + name)));
            const QRect sliderRect = sceneRect(slider);
            // The unfilled groove, three quarters of the way, against the panel just above the slider.
            const QPoint grooveAt(sliderRect.left() + sliderRect.width() * 3 / 4, sliderRect.center().y());
            const double groove = contrast(shot.pixel(grooveAt), shot.pixel(grooveAt.x(), sliderRect.top() - 2));
            QVERIFY2(groove >= 3, qPrintable(QStringLiteral("groove %1:1").arg(groove)));
            const double text = textContrast(shot, sceneRect(description).intersected(shot.rect()));
            QVERIFY2(text >= 4.5, qPrintable(QStringLiteral("description %1:1").arg(text)));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!sheet->property("opened").toBool());
            m_editor->updateEffect(track->id, 0, *effect, 0.0);
            m_editor->endEffectEditing();
        } else if (part == QLatin1String("prompt")) {
            QObject *timeline = nullptr;
            for (QObject *object : editor.screen->findChildren<QObject *>())
                if (object->inherits("TimelineController"))
                    timeline = object;
            QVERIFY(timeline);
            QVERIFY(QMetaObject::invokeMethod(timeline, "changeSample", Q_ARG(QString, track->id), Q_ARG(int, 0)));
            QTRY_VERIFY(sheet->property("opened").toBool());
            QQuickItem *placeholder = nullptr;
            QTRY_VERIFY((placeholder = inModalSheet(QStringLiteral("placeholder"))));
            QVERIFY(settledInPlace(placeholder));
            QCOMPARE(placeholder->property("text").toString(),
                     japanese ? QStringLiteral("どんな音が欲しい？") : QStringLiteral("Describe your sound"));
            const QImage shot = grab(window);
            QVERIFY(shot.save(shotPath(QStringLiteral("editor-sheet-") + name)));
            const double shown = textContrast(shot, sceneRect(placeholder).intersected(shot.rect()));
            QVERIFY2(shown >= 3, qPrintable(QStringLiteral("placeholder %1:1").arg(shown)));
        } else {
            editor.controller->rename();
            QQuickItem *field = nullptr;
            QTRY_VERIFY((field = findVisibleItem(sceneRoot(window), QStringLiteral("renameField"))));
            QVERIFY(settledInPlace(field));
            if (!field->hasActiveFocus())
                click(window, field);
            QTRY_VERIFY(field->hasActiveFocus());
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            typeText(window, QStringLiteral("Night take"));
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            QTRY_VERIFY(!field->property("selectedText").toString().isEmpty());
            const QImage shot = grab(window);
            QVERIFY(shot.save(shotPath(QStringLiteral("editor-field-") + name)));
            const QRect rect = sceneRect(field).adjusted(4, 4, -4, -4).intersected(shot.rect());
            QVERIFY2(pixelsNear(shot, rect, AppStyle::color().primary) > 50, "no selection in the kit's colour");
            QCOMPARE(pixelsNear(shot, rect, QColor(0x00, 0x66, 0xFF)), 0);
            const double selected = textContrast(shot, rect);
            QVERIFY2(selected >= 4.5, qPrintable(QStringLiteral("selected text %1:1").arg(selected)));
            m_editor->setAlertState(std::nullopt);
            QTRY_VERIFY(!field->isVisible());
        }
    }

    // With eight music tracks the last row and the fill row come into view with the
    // wheel, level with their headers, and their mute buttons work, while the ruler stays
    // at the top and scrubs; at a large size everything fits and the ruler and rows take
    // the whole width. A horizontal wheel (`sideways`: over the headers or the rows) moves
    // the timeline by the wheel's own step and leaves the rows where they are.
    void everyRowInReach_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("sideways");
        QTest::newRow("smallest en") << QSize() << false << QString();
        QTest::newRow("1200x800 en") << QSize(1200, 800) << false << QString();
        QTest::newRow("1200x800 ja") << QSize(1200, 800) << true << QString();
        QTest::newRow("2560x1440 en") << QSize(2560, 1440) << false << QString();
        QTest::newRow("smallest, sideways over the headers, en") << QSize() << false << QStringLiteral("headers");
        QTest::newRow("smallest, sideways over the rows, ja") << QSize() << true << QStringLiteral("rows");
    }
    void everyRowInReach()
    {
        QFETCH(QSize, size);
        QFETCH(bool, japanese);
        QFETCH(QString, sideways);
        if (!useSharedEditor())
            return;
        if (m_lastMusicTrack.isEmpty())
            reopenWithEightTracks();
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = m_editorWindow;
        QQuickItem *root = window->contentItem();
        const QString language = useLanguage(japanese);
        if (!size.isValid())
            size = window->minimumSize();
        resizeTo(window, size);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *area = findVisibleItem(root, QStringLiteral("timelineScrollArea"));
        QVERIFY(area);
        area->setProperty("contentY", 0);
        area->setProperty("contentX", 0);
        QQuickItem *lastHeader = findVisibleItem(root, QStringLiteral("header-") + m_lastMusicTrack);
        QQuickItem *lastRow = findVisibleItem(root, QStringLiteral("row-") + m_lastMusicTrack);
        QQuickItem *fillHeader = findVisibleItem(root, QStringLiteral("header-fill"));
        QQuickItem *fillRow = findVisibleItem(root, QStringLiteral("fillRow"));
        QVERIFY(lastHeader && lastRow && fillHeader && fillRow);
        QTRY_VERIFY(area->height() > 0);
        // The window's menu bar takes its height from the language's font a frame or two after
        // a change: the view is measured once the layout has settled.
        QVERIFY(settledInPlace(area));
        const QRect view = sceneRect(area);
        const QPoint overRows = view.center();
        // Whole between the top and the bottom of the timeline's view.
        const auto shown = [&view](QQuickItem *item) {
            const QRect rect = sceneRect(item);
            return rect.top() >= view.top() && rect.bottom() <= view.bottom();
        };

        const bool overflows = area->property("contentHeight").toDouble() > area->height();
        if (size.width() >= 2000) {
            // Everything fits: a vertical wheel cannot move the rows up.
            QVERIFY2(
                !overflows,
                qPrintable(
                    QStringLiteral("%1 in %2").arg(area->property("contentHeight").toDouble()).arg(area->height())));
            turnWheel(window, overRows, -3);
            QCOMPARE(area->property("contentY").toDouble(), 0.0);
            QQuickItem *ruler = findVisibleItem(root, QStringLiteral("timelineRuler"));
            QCOMPARE(ruler->width(), area->width());
            QCOMPARE(lastRow->width(), area->width());
        } else {
            QVERIFY2(overflows, "eight tracks fit in the window: nothing to scroll");
            QVERIFY2(!shown(fillHeader), "the fill row shows before any scrolling");
            // Shift+wheel goes sideways and leaves the rows where they are.
            if (area->property("contentWidth").toDouble() > area->width()) {
                turnWheel(window, overRows, -2, Qt::ShiftModifier);
                QTRY_VERIFY(area->property("contentX").toDouble() > 0);
                QCOMPARE(area->property("contentY").toDouble(), 0.0);
                turnWheel(window, overRows, 2, Qt::ShiftModifier);
                QTRY_COMPARE(area->property("contentX").toDouble(), 0.0);
            }
            // The wheel over the rows, then over the headers, brings the fill row into view.
            for (int turn = 0; turn < 20 && !shown(fillRow); ++turn)
                turnWheel(window, turn % 2 ? overRows : sceneRect(lastHeader).center(), -1);
            QVERIFY2(shown(fillRow), qPrintable(QStringLiteral("the wheel did not bring the fill row into view: "
                                                               "contentY %1 of %2 in %3, fill row at %4, view %5..%6")
                                                    .arg(area->property("contentY").toDouble())
                                                    .arg(area->property("contentHeight").toDouble())
                                                    .arg(area->height())
                                                    .arg(sceneRect(fillRow).top())
                                                    .arg(view.top())
                                                    .arg(view.bottom())));
            QCOMPARE(area->property("contentX").toDouble(), 0.0);
        }
        // The ruler has stayed at the top of the view, and a click on it still scrubs.
        QQuickItem *ruler = findVisibleItem(root, QStringLiteral("timelineRuler"));
        QVERIFY(ruler);
        QCOMPARE(sceneRect(ruler).top(), view.top());
        QQuickItem *playhead = findVisibleItem(root, QStringLiteral("playhead"));
        QVERIFY(playhead);
        const QPoint onRuler(view.left() + 4 + 72 * 2 + 2, view.top() + 12);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onRuler);
        QTRY_VERIFY2(
            qAbs(sceneRect(playhead).left() - onRuler.x()) <= 4,
            qPrintable(QStringLiteral("playhead at %1, click at %2").arg(sceneRect(playhead).left()).arg(onRuler.x())));
        m_editor->scrub(0);
        if (!sideways.isEmpty()) {
            QVERIFY2(area->property("contentWidth").toDouble() > area->width() + 96, "nothing to scroll sideways");
            const QPoint at = sideways == QLatin1String("headers") ? sceneRect(lastHeader).center() : overRows;
            const double rowsAt = area->property("contentY").toDouble();
            // A wheel turned one notch to the left moves the song one step to the left.
            turnWheel(window, at, -1, Qt::NoModifier, true);
            QTRY_COMPARE(area->property("contentX").toDouble(), 48.0);
            turnWheel(window, at, -1, Qt::NoModifier, true);
            QTRY_COMPARE(area->property("contentX").toDouble(), 96.0);
            QCOMPARE(area->property("contentY").toDouble(), rowsAt);
            QCOMPARE(sceneRect(ruler).top(), view.top());
            saveShot(window, QStringLiteral("editor-sideways-%1-%2").arg(sideways, language));
            turnWheel(window, at, 2, Qt::NoModifier, true);
            QTRY_COMPARE(area->property("contentX").toDouble(), 0.0);
        }
        QVERIFY2(shown(fillHeader) && shown(lastHeader),
                 qPrintable(QStringLiteral("fill header at %1, view %2..%3 %4 wide")
                                .arg(sceneRect(fillHeader).top())
                                .arg(view.top())
                                .arg(view.bottom())
                                .arg(view.left())));
        // Each header stays level with its row.
        QCOMPARE(sceneRect(lastHeader).top(), sceneRect(lastRow).top());
        QCOMPARE(sceneRect(fillHeader).top(), sceneRect(fillRow).top());

        const bool wasMuted = m_editor->isTrackMuted(m_lastMusicTrack);
        click(window, findItem(lastHeader, QStringLiteral("muteButton")));
        QTRY_COMPARE(m_editor->isTrackMuted(m_lastMusicTrack), !wasMuted);
        const bool fillWasMuted = m_editor->isFillMuted();
        click(window, findItem(fillHeader, QStringLiteral("muteButton")));
        QTRY_COMPARE(m_editor->isFillMuted(), !fillWasMuted);
        saveShot(window, QStringLiteral("editor-rows-%1x%2-%3").arg(size.width()).arg(size.height()).arg(language));
        click(window, findItem(lastHeader, QStringLiteral("muteButton")));
        click(window, findItem(fillHeader, QStringLiteral("muteButton")));
        QTRY_COMPARE(m_editor->isFillMuted(), fillWasMuted);
        QTRY_COMPARE(m_editor->isTrackMuted(m_lastMusicTrack), wasMuted);
        useLanguage(false);
        window->resize(m_testSize);
    }

    // The open project, saved and then edited in the editor, deleted on the service (another
    // device): Save, or the leave alert's "Save and leave", asks what to do, and its "Save New
    // Copy" stores the edited song as a new project under a new id; the deleted one is not
    // asked for again, and nothing offers a retry that cannot succeed.
    void deletedOnTheServiceIsKeptAsANewCopy_data()
    {
        QTest::addColumn<bool>("leaving");
        QTest::newRow("save") << false;
        QTest::newRow("save and leave") << true;
    }
    void deletedOnTheServiceIsKeptAsANewCopy()
    {
        QFETCH(bool, leaving);
        // A shell of its own: the shared editor goes, and the next case that needs it opens it anew.
        m_editorWindow = nullptr;
        m_editor = nullptr;
        m_shell.reset();
        AppShell &shell = m_shell.emplace(recordingBrowser(m_opened));
        const auto closeShell = qScopeGuard([this] { m_shell.reset(); });
        const QString language = useLanguage(false);
        const ComposedEditor editor = composedEditor(shell, m_opened, language);
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        ContentViewModel *contentModel = editor.content;
        ProjectEditViewModel *model = editor.model;
        QQuickItem *screen = nullptr;
        QTRY_VERIFY((screen = findItem(window->contentItem(), QStringLiteral("songEditorLoader"))
                                  ->property("item")
                                  .value<QQuickItem *>()));
        QTRY_VERIFY(findVisibleItem(screen, QStringLiteral("lengthChip")));
        const std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        QStringList toasts;
        const QMetaObject::Connection watching =
            onToastShown(window, [&](const Toast &toast) { toasts << toast.text; });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watching); });
        const auto saveThroughMenu = [&] {
            click(window, findVisibleItem(window->contentItem(), QStringLiteral("projectMenuButton")));
            QQuickItem *save = nullptr;
            QTRY_VERIFY((save = findVisibleItem(sceneRoot(window), QStringLiteral("menuSave"))) && save->isEnabled());
            QTRY_COMPARE(save->property("opacity").toReal(), 1.0);
            click(window, save);
            QQuickItem *confirm = nullptr;
            QTRY_VERIFY((confirm = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
            QTest::qWait(100);
            click(window, confirm);
        };
        saveThroughMenu();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving() && state->remoteId(), 60000);
        const QString deletedRemote = *state->remoteId();
        const QUuid deletedId = model->v3Project()->id;

        // An edit: a track muted from its header.
        const auto track =
            std::find_if(model->v3Project()->trackData.tracks.cbegin(), model->v3Project()->trackData.tracks.cend(),
                         [](const V3Track &t) { return !isFill(t.stem); });
        QVERIFY(track != model->v3Project()->trackData.tracks.cend());
        const V3Track muted = *track;
        QQuickItem *header = findVisibleItem(screen, QStringLiteral("header-") + muted.id);
        QVERIFY(header);
        click(window, findItem(header, QStringLiteral("muteButton")));
        QTRY_VERIFY(model->isTrackMuted(muted.id));
        QTRY_VERIFY(state->hasUnsavedChanges());
        const V3Project edited = *model->v3Project();

        QCoro::waitFor(Dependencies::current().get<V3APIClient>().deleteProject(deletedRemote, *state->etag()));
        const QString replaceTarget = QStringLiteral("/api/internal/v3/mobile/projects/") + deletedRemote;
        if (leaving) {
            QQuickItem *leaveDialog =
                alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                             QStringLiteral("leaveProjectDialog"));
            QVERIFY(leaveDialog);
            click(window, findItem(window->contentItem(), QStringLiteral("sidebar-projects")));
            QTRY_VERIFY(leaveDialog->isVisible());
            QQuickItem *saveAndLeave = findButton(leaveDialog, QStringLiteral("Save and leave"), "title");
            QVERIFY(saveAndLeave);
            QTest::qWait(100);
            click(window, saveAndLeave);
        } else {
            saveThroughMenu();
        }
        QTRY_VERIFY_WITH_TIMEOUT(model->alertState() == std::optional(ProjectEditAlertState::deletedOnServer), 30000);
        QQuickItem *saveNewCopy = nullptr;
        QTRY_VERIFY((saveNewCopy = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_saveNewCopy"))));
        QVERIFY(findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_dismiss")));
        QVERIFY(grab(window).save(shotPath(QStringLiteral("editor-deleted-on-service-") + language)));
        // The question follows a change of language at once (its buttons are made anew).
        const auto saveNewCopyLabel = [window] {
            QQuickItem *button = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_saveNewCopy"));
            return button ? button->property("text").toString() : QString();
        };
        QCOMPARE(saveNewCopyLabel(), QStringLiteral("Save New Copy"));
        useLanguage(true);
        QTRY_COMPARE(saveNewCopyLabel(), QStringLiteral("新規コピーを保存"));
        QVERIFY(grab(window).save(shotPath(QStringLiteral("editor-deleted-on-service-ja"))));
        useLanguage(false);
        QTRY_COMPARE(saveNewCopyLabel(), QStringLiteral("Save New Copy"));
        QTRY_VERIFY((saveNewCopy = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_saveNewCopy"))));
        QCOMPARE(journalOf(QStringLiteral("PUT"), replaceTarget).size(), 1);
        QVERIFY(!toasts.contains(ContentViewModel::saveFailedText())); // no "try again" that cannot succeed
        QVERIFY(contentModel->hasOpenProject());
        QTest::qWait(100);
        click(window, saveNewCopy);

        QTRY_VERIFY_WITH_TIMEOUT(!model->isSaving() && state->remoteId() && *state->remoteId() != deletedRemote, 60000);
        QVERIFY(model->v3Project()->id != deletedId);
        QVERIFY(!state->hasUnsavedChanges());
        QVERIFY(state->isPersistedProject());
        QTRY_VERIFY(toasts.contains(ProjectEditViewModel::changesSavedText()));
        const V3PersistedProjectResponse stored =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getProject(*state->remoteId()));
        const auto kept = std::find_if(stored.project.trackData.tracks.cbegin(), stored.project.trackData.tracks.cend(),
                                       [&](const V3Track &t) { return t.id == muted.id; });
        QVERIFY(kept != stored.project.trackData.tracks.cend());
        const auto mutedNow = std::find_if(edited.trackData.tracks.cbegin(), edited.trackData.tracks.cend(),
                                           [&](const V3Track &t) { return t.id == muted.id; });
        QCOMPARE(kept->volume, mutedNow->volume);                            // the mute is in the copy
        QCOMPARE(journalOf(QStringLiteral("PUT"), replaceTarget).size(), 1); // the deleted id is not tried again
        if (leaving) {
            // Stored, the project leaves without another question.
            click(window, findItem(window->contentItem(), QStringLiteral("sidebar-projects")));
            QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 10000);
        }
    }

    // A name of spaces only is no name: the rename's Save is disabled for it, as for an empty
    // one, and enabled again for a real name.
    void blankNameIsRefused()
    {
        useLanguage(false);
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        m_editor->setAlertState(ProjectEditAlertState::renameDialog);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = findVisibleItem(sceneRoot(window), QStringLiteral("renameField")))
                    && field->hasActiveFocus());
        QQuickItem *save = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_commitRename"));
        QVERIFY(save);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeText(window, QStringLiteral("   "));
        QTRY_COMPARE(m_editor->renameProjectName(), QStringLiteral("   "));
        QTRY_VERIFY(!save->isEnabled());
        // Enter does not save it either.
        QTest::keyClick(window, Qt::Key_Return);
        QTest::qWait(200);
        QVERIFY(m_editor->alertState());
        typeText(window, QStringLiteral("x"));
        QTRY_VERIFY(save->isEnabled());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!m_editor->alertState());
    }

    // The editor's alerts, shown and closed or still open, through a window made narrower and
    // lower than the content's minimum (the process once died here after an alert).
    void narrowWindowAfterEditorAlerts_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("keepOpen");
        for (const char *alert : {"save", "rename", "leave"}) {
            QTest::addRow("%s, closed", alert) << QString::fromLatin1(alert) << false;
            QTest::addRow("%s, open", alert) << QString::fromLatin1(alert) << true;
        }
    }
    void narrowWindowAfterEditorAlerts()
    {
        QFETCH(QString, alert);
        QFETCH(bool, keepOpen);
        // The open rows in Japanese, whose texts are the longer.
        const QString language = useLanguage(keepOpen);
        const auto back = qScopeGuard([] { useLanguage(false); });
        const SharedEditor editor = useSharedEditor();
        if (!editor)
            return;
        QQuickWindow *window = editor.window;
        const auto escape = [window] { QTest::keyClick(window, Qt::Key_Escape); };
        if (alert == QLatin1String("leave")) {
            // An unsaved edit, then another screen asked for: the leave question.
            const std::optional<V3Track> track = firstMusicTrack();
            QVERIFY(track);
            const bool muted = m_editor->isTrackMuted(track->id);
            const auto unmute = qScopeGuard([&] { m_editor->setTrackMuted(muted, track->id); });
            m_editor->setTrackMuted(!muted, track->id);
            QTRY_VERIFY(m_editor->isTrackMuted(track->id) != muted);
            QQuickItem *contentView = findItem(window->contentItem(), QStringLiteral("contentView"));
            QVERIFY(contentView);
            checkAlertThroughNarrowWindow(
                window, alertContent(contentView, QStringLiteral("leaveProjectDialog")), keepOpen,
                [&] { editor.content->select(QStringLiteral("projects")); }, escape,
                QStringLiteral("editor-narrow-leave-%1-%2")
                    .arg(keepOpen ? QStringLiteral("open") : QStringLiteral("closed"), language));
            QVERIFY(editor.content->isEditorOpen());
            return;
        }
        const ProjectEditAlertState state = alert == QLatin1String("save") ? ProjectEditAlertState::saveConfirmation
                                                                           : ProjectEditAlertState::renameDialog;
        checkAlertThroughNarrowWindow(
            window, alertContent(editor.screen, QStringLiteral("editorAlert")), keepOpen,
            [&] { m_editor->setAlertState(state); }, escape,
            QStringLiteral("editor-narrow-%1-%2-%3")
                .arg(alert, keepOpen ? QStringLiteral("open") : QStringLiteral("closed"), language));
        QTRY_VERIFY(!m_editor->alertState());
    }
};

QTEST_MAIN(TestEditorWindow)
#include "tst_EditorWindow.moc"
