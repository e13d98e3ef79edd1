// One user's whole way through the real window against the development
// service, driven with the mouse and keys: the browser sign-in, five genres on
// Create, sample selection (play, swap, mute, tempo, key, save), the song
// editor (length, strength, undo and redo, save, a WAV mix and a stems archive
// read back by ffprobe and unzip), Projects (preview, duplicate, open the
// copy), Profile's usage and language, log-out; then the ways it can go wrong
// on the way, each once. Every step is grabbed to a numbered PNG in the folder
// the test prints (MELVARON_SCREENSHOT_DIR, else beside the test program),
// each checked for drawn content.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/Environment/AppLanguageModel.h"
#include "CoreUI/Component/ToastManager.h"
#include "MyProjectFeature/MyProjectListViewModel.h"
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"
#include "ProjectEditFeature/Screen/ProjectEditScreenController.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "SampleSelectionFeature/Screen/SampleSelectionAlertContent.h"
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"
#include "Core/Environment/LanguageState.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "V3APIClient/V3APIError.h"
#include "tests/HeldSaveCases.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/WindowTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace windowtest;

namespace {
const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");

std::optional<V3ProjectSummary> listedProject(const QString &name)
{
    const V3ProjectListResponse list = QCoro::waitFor(Dependencies::current().get<V3APIClient>().listProjects(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    for (const V3ProjectSummary &summary : list.projects)
        if (summary.name == name)
            return summary;
    return std::nullopt;
}
} // namespace

class tst_Journey : public WindowTestBase {
    Q_OBJECT
    int m_step = 0;
    std::shared_ptr<AppLanguageModel> m_language;
    std::shared_ptr<AudioPlayerService> m_player;
    std::optional<Dependencies::Scope> m_languageScope;

    // Grabs the window as the next numbered step; the area of `shown` must
    // hold drawn content, not one flat colour.
    void shoot(QQuickWindow *window, const QString &name, QQuickItem *shown)
    {
        QVERIFY2(shown && shown->isVisible(), qPrintable(name));
        // A screen that has just opened may still be filling in: on a busy machine the sidebar
        // was one flat colour 600 ms after the sign-in. A screen that never draws still fails.
        QImage shot;
        int drawn = 0;
        (void)QTest::qWaitFor(
            [&] {
                shot = grab(window);
                drawn = shot.isNull() ? 0 : colours(shot, sceneRect(shown).intersected(shot.rect()));
                return drawn > 8;
            },
            20000);
        QVERIFY(!shot.isNull());
        const QString path = shotPath(QStringLiteral("%1-%2").arg(++m_step, 2, 10, QLatin1Char('0')).arg(name));
        QImageWriter writer(path);
        QVERIFY2(writer.write(shot), qPrintable(path + QStringLiteral(": ") + writer.errorString()));
        QVERIFY2(drawn > 8, qPrintable(QStringLiteral("%1 is blank (%2 colours)").arg(name).arg(drawn)));
    }

    static ContentViewModel *contentModelOf(QQuickWindow *window)
    {
        QQuickItem *content = findItem(window->contentItem(), QStringLiteral("contentView"));
        return content ? content->findChild<ContentViewModel *>() : nullptr;
    }

    // Projects in the sidebar with the project unsaved: the leave dialog, then
    // "Save and leave".
    static void saveAndLeave(QQuickWindow *window)
    {
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        QQuickItem *leaveDialog = alertContent(findVisibleItem(window->contentItem(), QStringLiteral("contentView")),
                                               QStringLiteral("leaveProjectDialog"));
        QVERIFY(projectsRow && leaveDialog);
        click(window, projectsRow);
        QTRY_VERIFY(leaveDialog->isVisible());
        QQuickItem *save =
            findButton(leaveDialog,
                       ShellText::text(QStringLiteral("Save and leave"), LanguageState::shared().japanese()), "title");
        QVERIFY(save);
        click(window, save);
        QTRY_VERIFY(!leaveDialog->isVisible());
    }

    // The first opening's tutorial offer, declined.
    static void declineTutorial(QQuickWindow *window, QQuickItem *screen, SampleSelectionViewModel *viewModel)
    {
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        QVERIFY(alert);
        if (!viewModel->isFirstOpen())
            return;
        QQuickItem *decline = nullptr;
        QTRY_VERIFY(alert->isVisible() && (decline = findItem(alert, QStringLiteral("alertButton-declineTutorial")))
                    && decline->isVisible());
        click(window, decline);
        QTRY_VERIFY(!alert->isVisible());
    }

    // Scrolls the profile's column so that `item` is in view, then clicks it.
    static void scrollToAndClick(QQuickWindow *window, QQuickItem *item)
    {
        QQuickItem *scroller = findItem(window->contentItem(), QStringLiteral("profileScroller"));
        QVERIFY(scroller && item);
        const qreal top = item->mapToItem(scroller, QPointF()).y() + scroller->property("contentY").toReal();
        const qreal most = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        scroller->setProperty("contentY", std::clamp<qreal>(top - scroller->height() / 2, 0, most));
        QTRY_VERIFY(QRectF(QPointF(), window->size())
                        .contains(item->mapToScene(QPointF(item->width() / 2, item->height() / 2))));
        click(window, item);
    }

    // The language popover of Profile, and one of its choices ("en", "ja").
    static void chooseLanguage(QQuickWindow *window, const QString &choice)
    {
        scrollToAndClick(window, findItem(window->contentItem(), QStringLiteral("languageTrigger")));
        QQuickItem *option = nullptr;
        QTRY_VERIFY((option = findItem(sceneRoot(window), QStringLiteral("languageChoice-") + choice))
                    && option->isVisible());
        QTRY_COMPARE(option->property("opacity").toReal(), 1.0);
        click(window, option);
        QTRY_VERIFY(!option->isVisible());
    }

    // The editor's project menu, and one of its items.
    static void chooseFromEditorMenu(QQuickWindow *window, const QString &itemName)
    {
        click(window, findVisibleItem(window->contentItem(), QStringLiteral("projectMenuButton")));
        QQuickItem *item = nullptr;
        QTRY_VERIFY((item = findVisibleItem(sceneRoot(window), itemName)));
        QTRY_COMPARE(item->property("opacity").toReal(), 1.0);
        QTRY_VERIFY(item->isEnabled());
        click(window, item);
        QTRY_VERIFY(!item->isVisible());
    }

    static bool toastShown(const QString &text)
    {
        const QList<Toast> &toasts = ToastManager::shared().toasts();
        return std::any_of(toasts.begin(), toasts.end(), [&](const Toast &toast) { return toast.text == text; });
    }

    // What a tool outside the app prints for `arguments`; empty when it failed.
    static QString toolOutput(const QString &program, const QStringList &arguments)
    {
        QProcess tool;
        tool.start(program, arguments);
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            qWarning().noquote() << program << "failed:" << tool.errorString() << tool.readAllStandardError();
            return {};
        }
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The container's name and duration as ffprobe reads them ("format_name", "duration").
    static QMap<QString, QString> probeFormat(const QString &file)
    {
        QMap<QString, QString> fields;
        const QString out = toolOutput(QStringLiteral("ffprobe"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=format_name,duration"), QStringLiteral("-of"),
                                        QStringLiteral("default=noprint_wrappers=1"), file});
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
            if (const qsizetype equals = line.indexOf(u'='); equals > 0)
                fields.insert(line.left(equals), line.mid(equals + 1).trimmed());
        return fields;
    }

    // The names of an archive's entries, as `unzip -l` lists them.
    static QStringList zipEntries(const QString &file)
    {
        // "  Length      Date    Time    Name", a rule, the entries, a rule and the total.
        static const QRegularExpression entry(QStringLiteral("^\\s*\\d+\\s+\\S+\\s+\\d\\d:\\d\\d\\s+(.+)$"));
        QStringList names;
        for (const QString &line : toolOutput(QStringLiteral("unzip"), {QStringLiteral("-l"), file}).split(u'\n'))
            if (const QRegularExpressionMatch match = entry.match(line); match.hasMatch())
                names << match.captured(1);
        return names;
    }

    // The service brought back on the port and data it had.
    void restartService(quint16 port)
    {
        QStringList arguments = m_service.arguments();
        arguments[arguments.indexOf(QStringLiteral("--port")) + 1] = QString::number(port);
        m_service.setArguments(arguments);
        m_service.start();
        QVERIFY(m_service.waitForStarted(5000));
        QVERIFY(m_service.waitForReadyRead(20000));
        QVERIFY(QString::fromUtf8(m_service.readLine()).contains(m_baseURL.toString()));
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("MELVARON_SCREENSHOT_DIR"))
            qputenv("MELVARON_SCREENSHOT_DIR",
                    QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("journey-shots")).toUtf8());
        const QString dir = qEnvironmentVariable("MELVARON_SCREENSHOT_DIR");
        QDir(dir).removeRecursively();
        qInfo().noquote() << "screenshots in" << dir;
        startService();
        // The editor's project player on the engine, as the app installs it.
        m_player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
        DependencyKey<AudioPlayerService>::setLiveFactory(
            [weak = std::weak_ptr<AudioPlayerService>(m_player)] { return weak.lock(); });
        // The language the Profile switch sets is kept in the test's own defaults.
        m_language = std::make_shared<AppLanguageModel>(UserDefaultsClient::live(m_settings));
        m_languageScope.emplace(Dependencies::override([&](Dependencies &d) { d.set<AppLanguageModel>(m_language); }));
        m_language->setSelection(AppLanguageSelection::english);
        LanguageState::shared().refresh();
    }

    void cleanupTestCase()
    {
        m_languageScope.reset();
        // The player goes while the application is still there.
        Dependencies::current().set<AudioPlayerService>(nullptr);
        m_player.reset();
        stopService();
    }

    void init()
    {
        QVERIFY(control(QStringLiteral("reset")));
        ToastManager::shared().clear();
    }

    // Each case starts signed out, whatever the one before left stored.
    void cleanup()
    {
        QCoro::waitFor(Dependencies::current().get<KeyChainClient>().saveToken(std::nullopt));
        Dependencies::current().get<UserDefaultsClient>().setUserID(std::nullopt);
    }

    void journey()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        shoot(window, QStringLiteral("sign-in"), findItem(window->contentItem(), QStringLiteral("startNow")));

        signInThroughBrowser(shell, opened);
        if (QTest::currentTestFailed())
            return;
        shoot(window, QStringLiteral("signed-in"), findItem(window->contentItem(), QStringLiteral("sidebar")));

        QQuickItem *content = window->contentItem();
        ContentViewModel *contentModel = contentModelOf(window);
        QVERIFY(contentModel);
        composeFromGenres(window, contentModel, QStringLiteral("journey"));
        if (QTest::currentTestFailed())
            return;
        const QString name = contentModel->currentProjectState()->project().name;
        QVERIFY(!name.isEmpty());

        // Sample selection: the rows once the audio is ready, the tutorial declined.
        auto *viewModel = qobject_cast<SampleSelectionViewModel *>(contentModel->sampleSelectionScreenModel());
        QVERIFY(viewModel);
        QQuickItem *screen = nullptr;
        QTRY_VERIFY((screen = findItem(content, QStringLiteral("sampleSelectionScreen"))) && screen->isVisible());
        auto *screenModel = qvariant_cast<SampleSelectionScreenModel *>(screen->property("screenModel"));
        QVERIFY(screenModel);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 60000);
        declineTutorial(window, screen, viewModel);
        const QList<V3Track> tracks = viewModel->tracks();
        QVERIFY(tracks.size() >= 2);
        shoot(window, QStringLiteral("sample-selection"), findItem(screen, QStringLiteral("samplesList")));

        // Play: the space bar starts the project's loop on the engine.
        if (!viewModel->isPlaying())
            QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->playbackProgress() > 0, 10000);
        shoot(window, QStringLiteral("playing"), findItem(screen, QStringLiteral("playbackBar")));

        // Swap: "Regenerate" on the first row's hover items brings another sample.
        QQuickItem *firstRow = findItem(screen, QStringLiteral("trackRow-") + tracks.first().id);
        QVERIFY(firstRow);
        QTest::mouseMove(window, sceneRect(firstRow).center() - QPoint(int(firstRow->width() / 4), 0));
        QQuickItem *hover = findItem(firstRow, QStringLiteral("hoverActions"));
        QTRY_VERIFY(hover && hover->isVisible() && hover->opacity() == 1);
        const QString sampleBefore = tracks.first().samples.first().id;
        // A candidate that is the sample already playing is passed over, so one press changes it.
        click(window, findItem(hover, QStringLiteral("hoverReplace")));
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->trackReplacementIndexes().value(tracks.first().id) > 0
                                     && !viewModel->loadingTrackIds().contains(tracks.first().id),
                                 30000);
        QVERIFY(viewModel->tracks().first().samples.first().id != sampleBefore);
        shoot(window, QStringLiteral("sample-swapped"), firstRow);
        QTest::mouseMove(window, QPoint(5, window->height() / 2));
        QTRY_VERIFY(!hover->isVisible());

        // Add a stem: a track other than the swapped one goes by its row's Delete, and
        // its stem comes back through the add sheet's prompt search.
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->loadingTrackIds().isEmpty(), 30000);
        const QList<V3Track> beforeDelete = viewModel->tracks();
        const auto removed = std::find_if(beforeDelete.cbegin() + 1, beforeDelete.cend(),
                                          [](const V3Track &t) { return !isFill(t.stem); });
        QVERIFY(removed != beforeDelete.cend());
        const V3Stem removedStem = removed->stem;
        QQuickItem *removedRow = findItem(screen, QStringLiteral("trackRow-") + removed->id);
        QVERIFY(removedRow);
        QTest::mouseMove(window, sceneRect(removedRow).center() - QPoint(int(removedRow->width() / 4), 0));
        QQuickItem *removedHover = findItem(removedRow, QStringLiteral("hoverActions"));
        QTRY_VERIFY(removedHover && removedHover->isVisible() && removedHover->opacity() == 1);
        click(window, findItem(removedHover, QStringLiteral("hoverDelete")));
        QTRY_COMPARE(viewModel->tracks().size(), beforeDelete.size() - 1);
        QTest::mouseMove(window, QPoint(5, window->height() / 2));
        QQuickItem *addOther = nullptr;
        QTRY_VERIFY((addOther = findItem(screen, QStringLiteral("addOtherStem"))) && addOther->isVisible());
        // Its stem is offered again above "Add Other Stem", which moves down once the list is laid out.
        QQuickItem *addRemoved = nullptr;
        QTRY_VERIFY((addRemoved = findItem(screen, QStringLiteral("addStem-") + rawValue(removedStem)))
                    && addRemoved->isVisible());
        QTRY_VERIFY(sceneRect(addOther).top() > sceneRect(addRemoved).bottom());
        click(window, addOther);
        QQuickItem *addSheet = findItem(screen, QStringLiteral("stemSampleSheet"));
        QTRY_VERIFY(viewModel->showAddModal() && addSheet && addSheet->isVisible());
        QVERIFY(fullyOpen(addSheet));
        click(window, findItem(addSheet, QStringLiteral("segment-") + rawValue(removedStem)));
        QTRY_COMPARE(addSheet->property("stem").toString(), rawValue(removedStem));
        QQuickItem *promptField = findItem(findItem(addSheet, QStringLiteral("prompt")), QStringLiteral("field"));
        QVERIFY(promptField);
        click(window, promptField);
        QTRY_VERIFY(promptField->hasActiveFocus());
        // Words of every stem's name: the service answers any of them, the sheet keeps its stem.
        for (const QChar c : QStringLiteral("bass melody chords drums"))
            QTest::keyClick(window, c.toLatin1());
        QQuickItem *searchButton = findItem(addSheet, QStringLiteral("search"));
        QTRY_VERIFY(searchButton->isEnabled());
        click(window, searchButton);
        QQuickItem *results = findItem(addSheet, QStringLiteral("results"));
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() > 0, 15000);
        const V3Sample picked = viewModel->promptSearchResults().first();
        QQuickItem *firstResult = nullptr;
        QVERIFY(
            QMetaObject::invokeMethod(results, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, firstResult), Q_ARG(int, 0)));
        QVERIFY(firstResult);
        click(window, firstResult);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->previewSample() && viewModel->previewSample()->id == picked.id
                                     && !viewModel->isLoadingSample(picked),
                                 60000);
        shoot(window, QStringLiteral("stem-search-results"), results);
        QQuickItem *selectButton = findItem(addSheet, QStringLiteral("select"));
        QTRY_VERIFY(selectButton->isEnabled());
        click(window, selectButton);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->showAddModal() && !addSheet->isVisible(), 20000);
        QCOMPARE(viewModel->tracks().size(), beforeDelete.size());
        QCOMPARE(viewModel->tracks().last().stem, removedStem);
        QCOMPARE(viewModel->tracks().last().samples.first().id, picked.id);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->loadingTrackIds().isEmpty(), 30000);
        shoot(window, QStringLiteral("stem-added"),
              findItem(screen, QStringLiteral("trackRow-") + viewModel->tracks().last().id));

        // Mute the second track with a click on its row, once no row is loading.
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->loadingTrackIds().isEmpty(), 30000);
        const QString mutedTrack = viewModel->tracks().at(1).id;
        QQuickItem *mutedRow = findItem(screen, QStringLiteral("trackRow-") + mutedTrack);
        QVERIFY(mutedRow);
        // Left of the hover items, which come up over the row's right half.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          sceneRect(findItem(mutedRow, QStringLiteral("rowPanel"))).center()
                              - QPoint(int(mutedRow->width() / 3), 0));
        QTRY_COMPARE(viewModel->tracks().at(1).volume, 0.0);
        QTRY_VERIFY(findItem(mutedRow, QStringLiteral("muteVeil"))->isVisible());
        shoot(window, QStringLiteral("track-muted"), mutedRow);

        // Tempo one up, key a semitone up, through their popovers.
        const qint64 bpm = viewModel->bpm();
        click(window, findItem(screen, QStringLiteral("tempoTile")));
        QQuickItem *tempoPanel = nullptr;
        QTRY_VERIFY((tempoPanel = findItem(content, QStringLiteral("tempoPanel"))) && tempoPanel->isVisible());
        click(window, findItem(tempoPanel, QStringLiteral("plusButton")));
        QTRY_COMPARE(viewModel->bpm(), bpm + 1);
        shoot(window, QStringLiteral("tempo-changed"), tempoPanel);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!tempoPanel->isVisible());
        const int offset = viewModel->semitoneOffset();
        click(window, findItem(screen, QStringLiteral("keyTile")));
        QQuickItem *keyPanel = nullptr;
        QTRY_VERIFY((keyPanel = findItem(content, QStringLiteral("keyPanel"))) && keyPanel->isVisible());
        click(window, findItem(keyPanel, QStringLiteral("plusButton")));
        QTRY_COMPARE(viewModel->semitoneOffset(), offset + 1);
        shoot(window, QStringLiteral("key-changed"), keyPanel);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!keyPanel->isVisible());

        // Save from the project menu: the service's copy has the edits.
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(contentModel->currentProjectState()->remoteId().has_value(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->currentProjectState()->hasUnsavedChanges(), 15000);
        const QString remoteId = *contentModel->currentProjectState()->remoteId();
        const V3Project stored =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getProject(remoteId)).project;
        QCOMPARE(stored.bpm, bpm + 1);
        QCOMPARE(stored.trackData.tracks.size(),
                 contentModel->currentProjectState()->project().trackData.tracks.size());
        QCOMPARE(stored.trackData.tracks.at(1).volume, 0.0);
        QVERIFY(stored.trackData.tracks.first().samples.first().id != sampleBefore);
        shoot(window, QStringLiteral("saved"), screen);

        // "Go to Song Editor": the hand-over is raised and the loop pauses.
        if (!viewModel->isPlaying())
            QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->isPlaying(), 10000);
        click(window, findItem(screen, QStringLiteral("goToSongEditorButton")));
        QTRY_VERIFY_WITH_TIMEOUT(viewModel->shouldNavigateToProjectEdit() || viewModel->isNavigatingToProjectEdit(),
                                 20000);
        QTRY_VERIFY(!viewModel->isPlaying());

        // The song editor: one block more through the length chip's panel.
        ProjectEditViewModel *editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor())), 20000);
        QQuickItem *headerTime = nullptr;
        QTRY_VERIFY((headerTime = findItem(content, QStringLiteral("headerTime"))) && headerTime->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 90000);
        shoot(window, QStringLiteral("song-editor"), findItem(content, QStringLiteral("timelineView")));
        const qint64 blocks = editor->compositionBlockCount();
        click(window, findItem(content, QStringLiteral("lengthChip")));
        QQuickItem *plus = nullptr;
        QTRY_VERIFY((plus = findItem(content, QStringLiteral("lengthPlus"))) && plus->isVisible());
        click(window, plus);
        QTRY_COMPARE(editor->compositionBlockCount(), blocks + 1);
        shoot(window, QStringLiteral("song-lengthened"), findItem(content, QStringLiteral("songLengthPanel")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(editor->presentationStateId(), QString());

        // A block's strength: a click on it in the timeline steps it; the transport bar's
        // undo takes it back, its redo brings it again.
        const V3APIClient api = Dependencies::current().get<V3APIClient>();
        QQuickItem *timeline = findVisibleItem(content, QStringLiteral("timelineView"));
        QVERIFY(timeline);
        QString blockTrack;
        QQuickItem *block = nullptr;
        for (const V3Track &track : editor->v3Project()->trackData.tracks)
            if ((block = findVisibleItem(timeline, QStringLiteral("block-%1-0").arg(track.id)))) {
                blockTrack = track.id;
                break;
            }
        QVERIFY(block);
        const auto strengthIn = [&](const V3Project &project) {
            return project.composition ? int(project.composition->value(blockTrack).value(0).strength) : -2;
        };
        const int strengthBefore = strengthIn(*editor->v3Project());
        click(window, block);
        QTRY_VERIFY(strengthIn(*editor->v3Project()) != strengthBefore);
        const int strengthAfter = strengthIn(*editor->v3Project());
        QCOMPARE(editor->compositionBlockCount(), blocks + 1);
        shoot(window, QStringLiteral("strength-changed"), block);
        QQuickItem *undo = findVisibleItem(timeline, QStringLiteral("transportUndo"));
        QQuickItem *redo = findVisibleItem(timeline, QStringLiteral("transportRedo"));
        QVERIFY(undo && redo);
        QTRY_VERIFY(undo->isEnabled());
        click(window, undo);
        QTRY_COMPARE(strengthIn(*editor->v3Project()), strengthBefore);
        QCOMPARE(editor->compositionBlockCount(), blocks + 1); // the strength only, not the length
        QTRY_VERIFY(redo->isEnabled());
        shoot(window, QStringLiteral("strength-undone"), block);
        click(window, redo);
        QTRY_COMPARE(strengthIn(*editor->v3Project()), strengthAfter);
        QCOMPARE(editor->compositionBlockCount(), blocks + 1);
        shoot(window, QStringLiteral("strength-redone"), block);

        // The editor's own Save, confirmed: the service's copy has the longer song and the strength.
        chooseFromEditorMenu(window, QStringLiteral("menuSave"));
        QQuickItem *confirmSave = nullptr;
        QTRY_VERIFY((confirmSave = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
        shoot(window, QStringLiteral("editor-save-question"), confirmSave->parentItem()->parentItem());
        click(window, confirmSave);
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(ProjectEditViewModel::changesSavedText()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isSaving() && !contentModel->currentProjectState()->hasUnsavedChanges(),
                                 15000);
        const V3Project edited = QCoro::waitFor(api.getProject(remoteId)).project;
        QVERIFY(edited.composition && stored.composition);
        QCOMPARE(edited.composition->value(blockTrack).size(),
                 editor->v3Project()->composition->value(blockTrack).size());
        QVERIFY(edited.composition->value(blockTrack).size() > stored.composition->value(blockTrack).size());
        QCOMPARE(strengthIn(edited), strengthAfter);
        shoot(window, QStringLiteral("editor-saved"), timeline);

        // The download sheet: a WAV full mix and the stems archive, saved through the save
        // dialog and read back by tools of their own.
        // The stems cost a credit per sample the song uses, which depends on what the service
        // picked: an allowance roomy enough for any pick.
        QVERIFY(control(QStringLiteral("limits"), {{"downloads_per_period", 100}}));
        const qint64 downloadsBefore = QCoro::waitFor(api.getVorlDownloadUsage()).downloadsUsed;
        QTemporaryDir chosen;
        SaveDialogAnswer answer(chosen);
        chooseFromEditorMenu(window, QStringLiteral("menuDownload"));
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findVisibleItem(sceneRoot(window), QStringLiteral("downloadView"))), 10000);
        QTRY_VERIFY(findItem(sheet, QStringLiteral("remainingDownloads"))->isVisible());
        auto *editScreen =
            findVisibleItem(content, QStringLiteral("songEditorLoader"))->property("item").value<QQuickItem *>();
        QVERIFY(editScreen);
        auto *editController = editScreen->findChild<ProjectEditScreenController *>();
        QVERIFY(editController && editController->unmasteredMixDownload());
        V3DownloadViewModel *download = editController->unmasteredMixDownload();
        shoot(window, QStringLiteral("download-sheet"), sheet);

        // A failed download ends the wait at once, with its message.
        QStringList downloadErrors;
        const QMetaObject::Connection errorsShown = onToastShown(window, [&](const Toast &toast) {
            if (toast.style == Toast::Style::error)
                downloadErrors << toast.text;
        });
        click(window, findItem(sheet, QStringLiteral("download_fullMix_wav")));
        QString mix;
        QTRY_VERIFY_WITH_TIMEOUT(!downloadErrors.isEmpty() || !(mix = download->savedFileURL().toLocalFile()).isEmpty(),
                                 120000);
        QVERIFY2(downloadErrors.isEmpty(), qPrintable(downloadErrors.join(u"; ")));
        QTRY_COMPARE_WITH_TIMEOUT(download->activeDownloadId(), QString(), 10000);
        QVERIFY(mix.startsWith(chosen.path()));
        const QMap<QString, QString> probed = probeFormat(mix);
        QCOMPARE(probed.value(QStringLiteral("format_name")), QStringLiteral("wav"));
        const double seconds = probed.value(QStringLiteral("duration")).toDouble();
        // The outro's tail may end inside the last block.
        const double blockSeconds = 960.0 / double(editor->bpm());
        QVERIFY2(seconds > editor->songDuration() - blockSeconds - 0.01 && seconds < editor->songDuration() + 0.01,
                 qPrintable(QStringLiteral("%1 s of a %2 s song").arg(seconds).arg(editor->songDuration())));
        shoot(window, QStringLiteral("downloaded-mix"), sheet);

        click(window, findItem(sheet, QStringLiteral("download_stems_wav")));
        QString stems;
        QTRY_VERIFY_WITH_TIMEOUT(!downloadErrors.isEmpty()
                                     || (!(stems = download->savedFileURL().toLocalFile()).isEmpty() && stems != mix),
                                 180000);
        QVERIFY2(downloadErrors.isEmpty(), qPrintable(downloadErrors.join(u"; ")));
        QObject::disconnect(errorsShown);
        QTRY_COMPARE_WITH_TIMEOUT(download->activeDownloadId(), QString(), 10000);
        QVERIFY(stems.startsWith(chosen.path()) && stems.endsWith(QStringLiteral(".zip")));
        QMultiMap<int, QString> stemFiles;
        static const QRegularExpression stemEntry(QStringLiteral("^track_(\\d+)_[^/]+/[^/]+_full\\.wav$"));
        for (const QString &entry : zipEntries(stems))
            if (const QRegularExpressionMatch match = stemEntry.match(entry); match.hasMatch())
                stemFiles.insert(match.captured(1).toInt(), entry);
        const qsizetype trackCount = editor->v3Project()->trackData.tracks.size();
        QCOMPARE(stemFiles.size(), trackCount);
        for (int track = 1; track <= trackCount; ++track)
            QVERIFY2(stemFiles.count(track) == 1,
                     qPrintable(QStringLiteral("track %1: %2").arg(track).arg(stemFiles.values().join(u", "))));
        shoot(window, QStringLiteral("downloaded-stems"), sheet);
        click(window, findItem(sheet, QStringLiteral("downloadClose")));
        QTRY_VERIFY(!editController->unmasteredMixDownload());
        const V3VorlDownloadUsageResponse usage = QCoro::waitFor(api.getVorlDownloadUsage());
        QVERIFY(usage.downloadsUsed > downloadsBefore);

        // Projects (nothing is left unsaved, so nothing asks): the song is listed.
        click(window, findItem(content, QStringLiteral("sidebar-projects")));
        QQuickItem *projects = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (projects = findItem(content, QStringLiteral("projectsScreen"))) && projects->isVisible(), 20000);
        MyProjectListViewModel *list = contentModel->projectList();
        QVERIFY(list);
        QQuickItem *listView = findItem(projects, QStringLiteral("projectList"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (row = findItem(listView, QStringLiteral("projectRow-") + remoteId)) && row->isVisible(), 15000);
        QCOMPARE(findItem(row, QStringLiteral("projectName"))->property("text").toString(), name);
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000); // the toasts lie over the first rows

        // Its preview plays, and stops again.
        click(window, findItem(row, QStringLiteral("artworkButton")));
        // Its loops are fetched and rendered in the project's key first: 30–50 s on a machine
        // shared with other builds.
        QTRY_COMPARE_WITH_TIMEOUT(list->playingProjectIDText(), remoteId, 120000);
        QTRY_VERIFY(findItem(row, QStringLiteral("pauseGlyph")));
        shoot(window, QStringLiteral("projects-preview"), row);
        click(window, findItem(row, QStringLiteral("artworkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!list->playingProjectID(), 10000);

        // Duplicated: the copy is listed here and on the service.
        click(window, findItem(row, QStringLiteral("projectName")));
        QTRY_VERIFY(findItem(row, QStringLiteral("actionRow"))->isVisible());
        const qsizetype listedBefore = list->count();
        click(window, findItem(row, QStringLiteral("duplicateButton")));
        QQuickItem *projectAlert = alertContent(projects, QStringLiteral("projectAlert"));
        QTRY_VERIFY(projectAlert->isVisible());
        const QString copyName = name + QStringLiteral(" - copy");
        QCOMPARE(findItem(projectAlert, QStringLiteral("duplicateNameField"))->property("text").toString(), copyName);
        shoot(window, QStringLiteral("projects-duplicate"), findItem(projectAlert, QStringLiteral("alertPanel")));
        click(window, findItem(projectAlert, QStringLiteral("alertDuplicate")));
        QTRY_VERIFY(!projectAlert->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), listedBefore + 1, 15000);
        const auto copy = std::find_if(list->items().begin(), list->items().end(),
                                       [&](const V3ProjectSummary &summary) { return summary.name == copyName; });
        QVERIFY(copy != list->items().end());
        const QString copyId = copy->remoteId;
        QVERIFY(copyId != remoteId);
        const std::optional<V3ProjectSummary> copyListed = listedProject(copyName);
        QVERIFY(copyListed && copyListed->remoteId == copyId);
        QQuickItem *copyRow = nullptr;
        QTRY_VERIFY((copyRow = findItem(listView, QStringLiteral("projectRow-") + copyId)) && copyRow->isVisible());
        shoot(window, QStringLiteral("projects-copied"), listView);

        // The copy opened: sample selection with its name.
        openListedProject(window, copyRow);
        QTRY_VERIFY_WITH_TIMEOUT(
            contentModel->hasOpenProject() && contentModel->currentProjectState()->remoteId() == copyId, 15000);
        QCOMPARE(contentModel->currentProjectState()->project().name, copyName);
        // The copy is the song as saved from the editor.
        const V3Project &copied = contentModel->currentProjectState()->project();
        QVERIFY(copied.composition);
        QCOMPARE(copied.composition->value(blockTrack).size(), edited.composition->value(blockTrack).size());
        QCOMPARE(strengthIn(copied), strengthAfter);
        auto *copySelection = qobject_cast<SampleSelectionViewModel *>(contentModel->sampleSelectionScreenModel());
        QVERIFY(copySelection);
        QTRY_VERIFY((screen = findVisibleItem(content, QStringLiteral("sampleSelectionScreen"))));
        QTRY_COMPARE(findVisibleItem(screen, QStringLiteral("projectName"))->property("text").toString(), copyName);
        QTRY_VERIFY_WITH_TIMEOUT(!copySelection->isPreparingAudio() && !copySelection->isLoading(), 60000);
        shoot(window, QStringLiteral("copy-opened"), findItem(screen, QStringLiteral("samplesList")));

        // Leaving the unchanged copy for Profile asks nothing.
        click(window, findItem(content, QStringLiteral("sidebar-profile")));
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 20000);

        // Profile: the account and its usage as the service counts it.
        QQuickItem *profile = nullptr;
        QTRY_VERIFY((profile = findItem(content, QStringLiteral("profileScreen"))) && profile->isVisible());
        QTRY_COMPARE(findItem(profile, QStringLiteral("emailRow"))->property("title").toString(), windowtest::email);
        QQuickItem *projectsTile = findItem(profile, QStringLiteral("projectsTile"));
        QVERIFY(projectsTile);
        QTRY_COMPARE(findItem(projectsTile, QStringLiteral("tileValue"))->property("text").toString(),
                     QStringLiteral("2/3"));
        // The downloads tile counts the two just made, as the service does.
        QVERIFY(usage.downloadsLimit);
        QQuickItem *downloadsTile = findItem(profile, QStringLiteral("downloadsTile"));
        QVERIFY(downloadsTile);
        QTRY_COMPARE_WITH_TIMEOUT(findItem(downloadsTile, QStringLiteral("tileValue"))->property("text").toString(),
                                  QStringLiteral("%1/%2").arg(usage.downloadsUsed).arg(*usage.downloadsLimit), 15000);
        shoot(window, QStringLiteral("profile"), findItem(profile, QStringLiteral("planCard")));

        // 日本語 and back: the profile and the sidebar follow at once.
        QQuickItem *profileRow = findItem(content, QStringLiteral("sidebar-profile"));
        QQuickItem *section = findItem(profile, QStringLiteral("accountSection"));
        QVERIFY(profileRow && section);
        chooseLanguage(window, QStringLiteral("ja"));
        QCOMPARE(section->property("title").toString(), QStringLiteral("アカウント"));
        QVERIFY(textsUnder(profileRow).contains(QStringLiteral("プロフィール")));
        shoot(window, QStringLiteral("profile-ja"), section);
        chooseLanguage(window, QStringLiteral("en"));
        QCOMPARE(section->property("title").toString(), QStringLiteral("Account"));
        QVERIFY(textsUnder(profileRow).contains(QStringLiteral("Profile")));

        // Log out, confirmed: the sign-in screen.
        scrollToAndClick(window, findItem(profile, QStringLiteral("logoutRow")));
        QQuickItem *panel = nullptr;
        QTRY_VERIFY((panel = findItem(sceneRoot(window), QStringLiteral("logoutPanel"))) && panel->isVisible());
        shoot(window, QStringLiteral("log-out-question"), panel);
        QQuickItem *confirm = findButton(panel, QStringLiteral("Log out"), "title");
        QVERIFY(confirm);
        click(window, confirm);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isLogin(), 10000);
        QQuickItem *start = nullptr;
        QTRY_VERIFY((start = findItem(content, QStringLiteral("startNow"))) && start->isVisible());
        QTRY_VERIFY(!shell.session().isLoading());
        shoot(window, QStringLiteral("signed-out"), start);
    }

    // A callback that is not the answer to this sign-in (another code, a
    // guessed state) is refused before any code exchange; the sign-in still
    // waits, and its genuine callback signs in.
    void forgedSignInCallbackIsRefused()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        click(window, findItem(window->contentItem(), QStringLiteral("startNow")));
        QTRY_COMPARE(opened.size(), 1);
        const QUrl genuine = browserSignIn(opened.first());
        const QString code = QUrlQuery(genuine).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        QUrl forged = genuine;
        forged.setQuery(QStringLiteral("code=forged-code&state=guessed"));
        shell.handleMessage(forged.toString(QUrl::FullyEncoded));
        QVERIFY(shell.session().isLoading());
        QVERIFY(journalOf(QStringLiteral("POST"), QStringLiteral("/oauth/token")).isEmpty());
        shoot(window, QStringLiteral("forged-callback-refused"),
              findItem(window->contentItem(), QStringLiteral("cancelSignIn")));

        shell.handleMessage(genuine.toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT(shell.session().isLogin(), 15000);
        const QList<QJsonObject> exchanges = journalOf(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
        QCOMPARE(exchanges.size(), 1);
        QCOMPARE(exchanges.first().value("code").toString(), code);
    }

    // The service goes away while a save waits for its answer: the save fails
    // visibly, the project stays open with its changes, and once the service is
    // back the same save succeeds.
    void serviceStoppedMidSave()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        // The project's audio is in before the save: only the save meets the stopped service. The
        // first opening's tutorial offer is declined, as the user of a new account would.
        ComposedProject composed;
        composedProject(shell, opened, QStringLiteral("mid-save"), composed);
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = composed.window;
        ContentViewModel *contentModel = composed.contentModel;
        const QString name = contentModel->currentProjectState()->project().name;

        // Held long enough to be stopped while the request waits.
        QVERIFY(control(QStringLiteral("faults"), {{"method", "POST"}, {"path", savePath}, {"delay_ms", 20000}}));
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(journalOf(QStringLiteral("POST"), savePath).size(), 1, 10000);
        const quint16 port = quint16(m_baseURL.port());
        m_service.kill();
        QVERIFY(m_service.waitForFinished(5000));

        // The save names its cause: the service could not be reached.
        const QString noConnection = V3APIError(V3APIError::Case::networkError).userText();
        QCOMPARE(noConnection, QStringLiteral("Could not connect to the service. Check your internet connection."));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ToastManager::shared().toasts().begin(),
                                             ToastManager::shared().toasts().end(),
                                             [&](const Toast &toast) { return toast.text == noConnection; }),
                                 30000);
        QVERIFY(contentModel->hasOpenProject());
        QVERIFY(contentModel->currentProjectState()->hasUnsavedChanges());
        QCOMPARE(contentModel->currentProjectState()->project().name, name);
        shoot(window, QStringLiteral("save-failed-service-stopped"),
              findItem(sceneRoot(window), QStringLiteral("toastBanner")));

        restartService(port);
        if (QTest::currentTestFailed())
            return;
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 15000);
        QVERIFY(listedProject(name));
    }

    void aFailedSaveAndLeaveSaysSoOnce_data()
    {
        QTest::addColumn<bool>("inEditor");
        QTest::addColumn<bool>("atLimit");
        QTest::addColumn<QString>("expected");
        // Both screens say why their save failed, in the same words; the shell adds nothing.
        QTest::newRow("sample selection, refused") << false << false << ProjectSaveHelper::saveFailedText();
        QTest::newRow("sample selection, at the limit") << false << true << ProjectSaveHelper::projectLimitText();
        QTest::newRow("song editor, refused") << true << false << ProjectSaveHelper::saveFailedText();
        QTest::newRow("song editor, at the limit") << true << true << ProjectSaveHelper::projectLimitText();
    }

    // "Save and leave" with the service refusing the save, or the account at its
    // project limit: one toast, and the project stays open.
    void aFailedSaveAndLeaveSaysSoOnce()
    {
        QFETCH(bool, inEditor);
        QFETCH(bool, atLimit);
        QFETCH(QString, expected);
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        ComposedProject composed;
        composedProject(shell, opened,
                        QStringLiteral("leave-%1%2").arg(inEditor ? "editor" : "loop", atLimit ? "-limit" : ""),
                        composed);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, screen, viewModel] = composed;
        if (inEditor) {
            click(window, findItem(screen, QStringLiteral("goToSongEditorButton")));
            ProjectEditViewModel *editor = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor())),
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 90000);
        }

        if (atLimit)
            QVERIFY(control(QStringLiteral("limits"), {{"projects", 0}}));
        else
            QVERIFY(control(QStringLiteral("faults"),
                            {{"method", "POST"}, {"path", savePath}, {"status", 500}, {"count", 10}}));
        QStringList shown;
        const QMetaObject::Connection recording =
            onToastShown(window, [&](const Toast &toast) { shown << toast.text; });
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!journalOf(QStringLiteral("POST"), savePath).isEmpty(), 5000);
        // A second message would follow within the same turn of the save; give it time to show.
        QTest::qWait(500);
        QObject::disconnect(recording);
        QCOMPARE(shown, QStringList{expected});
        QVERIFY(contentModel->hasOpenProject());
        QCOMPARE(contentModel->isEditorOpen(), inEditor);
        QVERIFY(contentModel->currentProjectState()->hasUnsavedChanges());
    }

    void saveAndLeaveWhileSaving_data()
    {
        QTest::addColumn<bool>("inEditor");
        QTest::addColumn<bool>("editedMeanwhile");
        QTest::addColumn<bool>("refused");
        for (bool inEditor : {false, true})
            for (const heldsave::Case &held : heldsave::cases())
                QTest::addRow("%s, %s", inEditor ? "song editor" : "sample selection", held.name)
                    << inEditor << held.editedMeanwhile << held.refused;
    }

    // Save, then "Save and leave" while that save is still out: the leave waits for
    // it and takes its outcome. Saved, the leave goes on with the save's own message
    // and nothing more; edits made meanwhile are saved before it goes; refused, its
    // message is the only one and the project stays open.
    void saveAndLeaveWhileSaving()
    {
        QFETCH(bool, inEditor);
        QFETCH(bool, editedMeanwhile);
        QFETCH(bool, refused);
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        ComposedProject composed;
        const QString row = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
        composedProject(shell, opened, QStringLiteral("while-saving-") + row, composed);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, screen, viewModel] = composed;
        ProjectEditViewModel *editor = nullptr;
        if (inEditor) {
            click(window, findItem(screen, QStringLiteral("goToSongEditorButton")));
            QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor())),
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 90000);
        }
        const QString name = contentModel->currentProjectState()->project().name;
        const qint64 bpm = contentModel->currentProjectState()->project().bpm;

        QVERIFY(control(QStringLiteral("faults"), heldsave::fault(3000, refused)));
        QStringList shown;
        const QMetaObject::Connection recording =
            onToastShown(window, [&](const Toast &toast) { shown << toast.text; });
        if (inEditor) {
            chooseFromEditorMenu(window, QStringLiteral("menuSave"));
            QQuickItem *confirmSave = nullptr;
            QTRY_VERIFY((confirmSave = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
            click(window, confirmSave);
        } else {
            saveFromMenu(window, screen);
        }
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(journalOf(QStringLiteral("POST"), savePath).size(), 1, 5000);
        QVERIFY(inEditor ? editor->isSaving() : viewModel->isSaving());
        if (editedMeanwhile) {
            if (inEditor)
                editor->setBPM(editor->bpm() + 1);
            else
                tempoUp(window, screen, viewModel);
            if (QTest::currentTestFailed())
                return;
        }
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(contentModel->hasOpenProject(), "the leave waits for the save");

        const QString savedText =
            inEditor ? ProjectEditViewModel::changesSavedText() : SampleSelectionViewModel::savedText();
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
            // A second message would follow within the same turn of the save; give it time to show.
            QTest::qWait(500);
            QCOMPARE(shown, QStringList{ProjectSaveHelper::saveFailedText()});
            QVERIFY(contentModel->hasOpenProject());
            QCOMPARE(contentModel->isEditorOpen(), inEditor);
            QVERIFY(contentModel->currentProjectState()->hasUnsavedChanges());
            QVERIFY(!listedProject(name));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 20000);
            QTest::qWait(500);
            QCOMPARE(shown, QStringList{savedText});
            const std::optional<V3ProjectSummary> listed = listedProject(name);
            QVERIFY(listed);
            QCOMPARE(listed->bpm, editedMeanwhile ? bpm + 1 : bpm);
            // The save the leave met created the project; no second one came.
            QCOMPARE(journalOf(QStringLiteral("POST"), savePath).size(), 1);
        }
        QObject::disconnect(recording);
    }

private:
    struct ComposedProject {
        QQuickWindow *window = nullptr;
        ContentViewModel *contentModel = nullptr;
        QQuickItem *screen = nullptr; // sample selection
        SampleSelectionViewModel *viewModel = nullptr;
    };

    // The shell's window signed in, a project composed on Create, its sample
    // selection ready with the tutorial declined.
    void composedProject(AppShell &shell, QList<QUrl> &opened, const QString &language, ComposedProject &composed)
    {
        QVERIFY((composed.window = signedInWindow(shell, opened)));
        QVERIFY((composed.contentModel = contentModelOf(composed.window)));
        composeFromGenres(composed.window, composed.contentModel, language);
        if (QTest::currentTestFailed())
            return;
        QVERIFY((composed.viewModel =
                     qobject_cast<SampleSelectionViewModel *>(composed.contentModel->sampleSelectionScreenModel())));
        QTRY_VERIFY(
            (composed.screen = findItem(composed.window->contentItem(), QStringLiteral("sampleSelectionScreen")))
            && composed.screen->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!composed.viewModel->isPreparingAudio() && !composed.viewModel->isLoading(), 60000);
        declineTutorial(composed.window, composed.screen, composed.viewModel);
    }

    // The tempo one up through its popover.
    static void tempoUp(QQuickWindow *window, QQuickItem *screen, SampleSelectionViewModel *viewModel)
    {
        const qint64 bpm = viewModel->bpm();
        click(window, findItem(screen, QStringLiteral("tempoTile")));
        QQuickItem *panel = nullptr;
        QTRY_VERIFY((panel = findItem(window->contentItem(), QStringLiteral("tempoPanel"))) && panel->isVisible());
        click(window, findItem(panel, QStringLiteral("plusButton")));
        QTRY_COMPARE(viewModel->bpm(), bpm + 1);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());
    }

    // The tempo the service holds for the project.
    static qint64 storedBpm(const QString &remoteId)
    {
        return QCoro::waitFor(Dependencies::current().get<V3APIClient>().getProject(remoteId)).project.bpm;
    }

    // Records downloads for the whole remaining allowance, as another device of the account would.
    static void useUpDownloads()
    {
        const V3APIClient api = Dependencies::current().get<V3APIClient>();
        const V3VorlDownloadUsageResponse before = QCoro::waitFor(api.getVorlDownloadUsage());
        QVERIFY(before.downloadsRemaining && *before.downloadsRemaining > 0);
        const V3VorlDownloadUsageResponse after = QCoro::waitFor(api.recordVorlDownload(
            V3VorlDownloadKind::stems, *before.downloadsRemaining, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(after.downloadsRemaining, std::optional<qint64>(0));
        QCOMPARE(std::optional<qint64>(after.downloadsUsed), after.downloadsLimit);
    }

    // The text of every toast shown from now on, kept after its banner has gone.
    static std::shared_ptr<QStringList> recordToasts(QObject *context)
    {
        auto shown = std::make_shared<QStringList>();
        onToastShown(context, [shown](const Toast &toast) { *shown << toast.text; });
        return shown;
    }

private slots:
    void staleEntityTag_data()
    {
        QTest::addColumn<bool>("keepMine");
        QTest::newRow("keep mine") << true;
        QTest::newRow("load theirs") << false;
    }

    // The project is saved, then saved again elsewhere over the same version; the
    // user's next save from sample selection meets the conflict alert. Either
    // answer leaves app and service agreeing, and the save after it asks nothing.
    void staleEntityTag()
    {
        QFETCH(bool, keepMine);
        const QString row = keepMine ? QStringLiteral("keep-mine") : QStringLiteral("load-theirs");
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        ComposedProject composed;
        composedProject(shell, opened, QStringLiteral("conflict-") + row, composed);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, screen, viewModel] = composed;
        const std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(state->remoteId() && state->etag() && !state->hasUnsavedChanges(), 15000);
        const QString remoteId = *state->remoteId();
        const qint64 bpm = viewModel->bpm();

        // Another device saves the same version, with the tag the app holds.
        const V3APIClient api = Dependencies::current().get<V3APIClient>();
        V3Project theirs = QCoro::waitFor(api.getProject(remoteId)).project;
        theirs.bpm = bpm - 2;
        const double myVolume = theirs.trackData.tracks.first().volume;
        QVERIFY(myVolume > 0);
        theirs.trackData.tracks.first().volume = 0; // muted there
        const V3PersistedProjectResponse replaced =
            QCoro::waitFor(api.replaceProject(remoteId, theirs, *state->etag()));
        QVERIFY(replaced.etag && replaced.etag != state->etag());

        tempoUp(window, screen, viewModel);
        if (QTest::currentTestFailed())
            return;
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        const SampleSelectionAlertContent conflict =
            SampleSelectionAlertContent::of({SampleSelectionAlertState::Kind::conflictResolution, {}});
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        QTRY_VERIFY_WITH_TIMEOUT(alert->isVisible() && viewModel->alertState()
                                     && viewModel->alertState()->kind
                                            == SampleSelectionAlertState::Kind::conflictResolution,
                                 15000);
        QTRY_COMPARE(findItem(alert, QStringLiteral("alertTitle"))->property("text").toString(), conflict.title);
        QCOMPARE(findItem(alert, QStringLiteral("alertMessage"))->property("text").toString(), conflict.message);
        for (const SampleSelectionAlertContent::Button &button : conflict.buttons) {
            QQuickItem *shown = findItem(alert, QStringLiteral("alertButton-") + button.actionId);
            QVERIFY2(shown && shown->isVisible(), qPrintable(button.actionId));
        }
        QCOMPARE(storedBpm(remoteId), bpm - 2);
        shoot(window, QStringLiteral("conflict-") + row, alert);

        QQuickItem *tempoTile = findItem(screen, QStringLiteral("tempoTile"));
        QVERIFY(tempoTile);
        QObject recording;
        const std::shared_ptr<QStringList> toasts = recordToasts(&recording);
        if (keepMine) {
            click(window, findItem(alert, QStringLiteral("alertButton-keepMyVersion")));
            QTRY_VERIFY(!alert->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isSaving() && !state->hasUnsavedChanges(), 15000);
            const V3Project stored = QCoro::waitFor(api.getProject(remoteId)).project;
            QCOMPARE(stored.bpm, bpm + 1);
            QCOMPARE(stored.trackData.tracks.first().volume, myVolume);
            QCOMPARE(*toasts, QStringList{SampleSelectionViewModel::savedText()});
        } else {
            click(window, findItem(alert, QStringLiteral("alertButton-loadServerVersion")));
            QTRY_VERIFY(!alert->isVisible());
            QTRY_COMPARE(viewModel->bpm(), bpm - 2);
            QCOMPARE(state->project().bpm, bpm - 2);
            QCOMPARE(state->project().trackData.tracks.first().volume, 0.0);
            QCOMPARE(viewModel->tracks().first().volume, 0.0);
            QVERIFY(!state->hasUnsavedChanges());
            QCOMPARE(state->etag(), replaced.etag);
            QCOMPARE(*toasts, QStringList{SampleSelectionViewModel::loadedServerVersionText()});
            // The preview is prepared anew for the version now shown.
            QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 60000);
        }
        const qint64 shownBpm = keepMine ? bpm + 1 : bpm - 2;
        QTRY_COMPARE(tempoTile->property("value").toString(), QString::number(shownBpm));
        QQuickItem *firstRow = findItem(screen, QStringLiteral("trackRow-") + theirs.trackData.tracks.first().id);
        QVERIFY(firstRow);
        QTRY_COMPARE(findItem(firstRow, QStringLiteral("muteVeil"))->isVisible(), !keepMine);
        shoot(window, QStringLiteral("conflict-") + row + QStringLiteral("-answered"), screen);

        // The next edit saves at once: the app holds the service's new tag.
        tempoUp(window, screen, viewModel);
        if (QTest::currentTestFailed())
            return;
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isSaving() && !state->hasUnsavedChanges(), 15000);
        QVERIFY(!viewModel->alertState());
        QVERIFY(!alert->isVisible());
        QCOMPARE(storedBpm(remoteId), shownBpm + 1);
        shoot(window, QStringLiteral("conflict-") + row + QStringLiteral("-saved-again"), screen);
    }

    void fillRowMuteFollowsTheProject_data()
    {
        QTest::addColumn<double>("drums");
        QTest::addColumn<double>("fills");
        QTest::newRow("both heard") << 0.75 << 0.75;
        QTest::newRow("fills muted") << 0.75 << 0.0;
        QTest::newRow("drums muted") << 0.0 << 0.75;
    }

    // The fill row is muted exactly when every fill track of the document is silent, and the
    // drums' volume does not decide it, whichever way the editor got the document: sample
    // selection's "Load server version" then "Go to Song Editor", the editor's own "Load server
    // version", and the project opened again from Projects.
    void fillRowMuteFollowsTheProject()
    {
        QFETCH(double, drums);
        QFETCH(double, fills);
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        ComposedProject composed;
        composedProject(shell, opened, QStringLiteral("en"), composed);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, screen, viewModel] = composed;
        QQuickItem *content = findItem(window->contentItem(), QStringLiteral("contentView"));
        std::shared_ptr<V3ProjectState> state = contentModel->currentProjectState();
        const auto hasFills = [](const V3Project &project) {
            return std::any_of(project.trackData.tracks.cbegin(), project.trackData.tracks.cend(),
                               [](const V3Track &track) { return isFill(track.stem); });
        };
        QVERIFY(hasFills(state->project()));
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(state->remoteId() && state->etag() && !state->hasUnsavedChanges(), 15000);
        const QString remoteId = *state->remoteId();
        const V3APIClient api = Dependencies::current().get<V3APIClient>();

        // Another device stores the row's volumes over the version the app holds.
        const auto storeElsewhere = [&] {
            V3Project theirs = QCoro::waitFor(api.getProject(remoteId)).project;
            theirs.bpm -= 1;
            for (V3Track &track : theirs.trackData.tracks)
                if (track.stem == V3Stem::drums)
                    track.volume = drums;
                else if (isFill(track.stem))
                    track.volume = fills;
            QVERIFY(hasFills(theirs));
            QVERIFY(QCoro::waitFor(api.replaceProject(remoteId, theirs, *state->etag())).etag != state->etag());
        };
        const auto volumesOf = [](const V3Project &project, bool fill) {
            QList<double> volumes;
            for (const V3Track &track : project.trackData.tracks)
                if (fill ? isFill(track.stem) : track.stem == V3Stem::drums)
                    volumes << track.volume;
            return volumes;
        };
        // The editor shows the document's mutes: the fill row by its fill tracks, the drums by theirs.
        const auto checkEditor = [&](ProjectEditViewModel *editor, const char *path) {
            QQuickItem *fillHeader = nullptr;
            QTRY_VERIFY2((fillHeader = findVisibleItem(content, QStringLiteral("header-fill"))), path);
            QQuickItem *fillMute = findItem(fillHeader, QStringLiteral("muteButton"));
            QVERIFY2(fillMute, path);
            for (double volume : volumesOf(*editor->v3Project(), true))
                QCOMPARE(volume, fills);
            QTRY_COMPARE(fillMute->property("isMuted").toBool(), fills == 0.0);
            QCOMPARE(editor->isFillMuted(), fills == 0.0);
            for (const V3Track &track : editor->v3Project()->trackData.tracks)
                if (track.stem == V3Stem::drums) {
                    QQuickItem *header = findVisibleItem(content, QStringLiteral("header-") + track.id);
                    QVERIFY2(header, path);
                    QTRY_COMPARE(findItem(header, QStringLiteral("muteButton"))->property("isMuted").toBool(),
                                 drums == 0.0);
                }
        };
        const auto openEditor = [&](QQuickItem *on) {
            click(window, findItem(on, QStringLiteral("goToSongEditorButton")));
            ProjectEditViewModel *editor = nullptr;
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor())),
                                         20000);
            }();
            if (editor)
                [&] { QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 90000); }();
            return editor;
        };

        // Sample selection's "Load server version" prepares the document anew; the editor follows it.
        storeElsewhere();
        if (QTest::currentTestFailed())
            return;
        tempoUp(window, screen, viewModel);
        saveFromMenu(window, screen);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        QTRY_VERIFY_WITH_TIMEOUT(alert->isVisible() && viewModel->alertState()
                                     && viewModel->alertState()->kind
                                            == SampleSelectionAlertState::Kind::conflictResolution,
                                 15000);
        QQuickItem *loadServer = nullptr;
        QTRY_VERIFY((loadServer = findItem(alert, QStringLiteral("alertButton-loadServerVersion")))
                    && loadServer->isVisible());
        QVERIFY(fullyOpen(loadServer)); // the click lands on that button
        click(window, loadServer);
        QTRY_VERIFY(!alert->isVisible());
        // The document is taken, then prepared anew: its fill tracks keep their volumes.
        QTRY_COMPARE_WITH_TIMEOUT(volumesOf(state->project(), false), QList<double>{drums}, 15000);
        // A bound, not the expected time: sanitized and at a load of 120 it took 65 s.
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel->isPreparingAudio() && !viewModel->isLoading(), 120000);
        QCOMPARE(volumesOf(state->project(), true), QList<double>(volumesOf(state->project(), true).size(), fills));
        ProjectEditViewModel *editor = openEditor(screen);
        QVERIFY(editor);
        checkEditor(editor, "sample selection, then the editor");
        if (QTest::currentTestFailed())
            return;
        shoot(window, QStringLiteral("fill-mute-from-sample-selection"),
              findVisibleItem(content, QStringLiteral("timelineView")));

        // The editor's own "Load server version", after the fill row was toggled here.
        storeElsewhere();
        if (QTest::currentTestFailed())
            return;
        click(window, findItem(findVisibleItem(content, QStringLiteral("header-fill")), QStringLiteral("muteButton")));
        QTRY_COMPARE(editor->isFillMuted(), fills != 0.0);
        chooseFromEditorMenu(window, QStringLiteral("menuSave"));
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_confirmSave"))));
        QVERIFY(fullyOpen(button));
        click(window, button);
        QTRY_VERIFY_WITH_TIMEOUT(
            (button = findVisibleItem(sceneRoot(window), QStringLiteral("alertButton_loadServer"))), 15000);
        QVERIFY(fullyOpen(button));
        click(window, button);
        QTRY_VERIFY_WITH_TIMEOUT(!state->hasUnsavedChanges() && !editor->isLoading(), 15000);
        checkEditor(editor, "the editor's Load server version");
        if (QTest::currentTestFailed())
            return;

        // Opened again from Projects: sample selection prepares it, the editor shows the same.
        click(window, findVisibleItem(content, QStringLiteral("backButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->isEditorOpen(), 20000);
        click(window, findItem(content, QStringLiteral("sidebar-projects")));
        openFromProjects(window, contentModel, remoteId);
        if (QTest::currentTestFailed())
            return;
        state = contentModel->currentProjectState();
        auto *reopened = qobject_cast<SampleSelectionViewModel *>(contentModel->sampleSelectionScreenModel());
        QVERIFY(reopened);
        QQuickItem *reopenedScreen = nullptr;
        QTRY_VERIFY((reopenedScreen = findVisibleItem(content, QStringLiteral("sampleSelectionScreen"))));
        QTRY_VERIFY_WITH_TIMEOUT(!reopened->isPreparingAudio() && !reopened->isLoading(), 60000);
        declineTutorial(window, reopenedScreen, reopened);
        editor = openEditor(reopenedScreen);
        QVERIFY(editor);
        checkEditor(editor, "reopened from Projects");
    }

    void downloadAllowanceUsedUp_data()
    {
        QTest::addColumn<bool>("beforeSheet");
        QTest::newRow("before the sheet opens") << true;
        QTest::newRow("while the sheet is open") << false;
    }

    // The account's downloads are used up elsewhere, before the editor's download
    // sheet opens or while it is open: a full mix asked for shows the quota
    // message; nothing reaches the chosen folder and nothing is charged.
    void downloadAllowanceUsedUp()
    {
        QFETCH(bool, beforeSheet);
        const QString row = beforeSheet ? QStringLiteral("before-sheet") : QStringLiteral("sheet-open");
        // The desktop's save dialog, answered with a folder of the test's.
        QTemporaryDir chosen;
        QVERIFY(chosen.isValid());
        SaveDialogAnswer answering(chosen);

        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        ComposedProject composed;
        composedProject(shell, opened, QStringLiteral("quota-") + row, composed);
        if (QTest::currentTestFailed())
            return;
        auto [window, contentModel, screen, viewModel] = composed;

        // "Go to Song Editor", and the editor's project menu: Download.
        QQuickItem *content = window->contentItem();
        click(window, findItem(screen, QStringLiteral("goToSongEditorButton")));
        ProjectEditViewModel *editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<ProjectEditViewModel *>(contentModel->projectEditor())), 20000);
        QQuickItem *headerTime = nullptr;
        QTRY_VERIFY((headerTime = findItem(content, QStringLiteral("headerTime"))) && headerTime->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 90000);
        if (beforeSheet) {
            useUpDownloads();
            if (QTest::currentTestFailed())
                return;
        }
        click(window, findItem(content, QStringLiteral("projectMenuButton")));
        QQuickItem *menuDownload = nullptr;
        QTRY_VERIFY((menuDownload = findItem(sceneRoot(window), QStringLiteral("menuDownload")))
                    && menuDownload->isVisible());
        QTRY_COMPARE(menuDownload->property("opacity").toReal(), 1.0);
        QTRY_VERIFY(menuDownload->isEnabled());
        click(window, menuDownload);
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (sheet = findItem(sceneRoot(window), QStringLiteral("downloadView"))) && sheet->isVisible(), 10000);
        auto *download = qvariant_cast<V3DownloadViewModel *>(sheet->property("viewModel"));
        QVERIFY(download);
        QQuickItem *remaining = findItem(sheet, QStringLiteral("remainingDownloadsText"));
        QVERIFY(remaining);
        QTRY_VERIFY_WITH_TIMEOUT(!remaining->property("text").toString().isEmpty(), 15000);
        const QString remainingText = remaining->property("text").toString();
        if (beforeSheet) {
            QVERIFY2(remainingText.startsWith(QStringLiteral("No downloads remaining")), qPrintable(remainingText));
        } else {
            QVERIFY2(remainingText.contains(QRegularExpression(QStringLiteral("^\\d+ downloads remaining"))),
                     qPrintable(remainingText));
            useUpDownloads();
            if (QTest::currentTestFailed())
                return;
        }
        shoot(window, QStringLiteral("quota-sheet-") + row, sheet);

        const QString downloads = QStringLiteral("/api/internal/v3/mobile/downloads");
        const qsizetype recordsBefore = journalOf(QStringLiteral("POST"), downloads).size();
        QQuickItem *wav = findItem(sheet, QStringLiteral("download_fullMix_wav"));
        QVERIFY(wav && wav->isEnabled());
        QObject recording;
        const std::shared_ptr<QStringList> toasts = recordToasts(&recording);
        click(window, wav);
        // With the sheet open the mix is rendered first, a place chosen, and refused when it is
        // recorded: nothing is written there.
        QTRY_VERIFY_WITH_TIMEOUT(!toasts->isEmpty(), 90000);
        QCOMPARE(*toasts, QStringList{V3DownloadViewModel::quotaExceededText()});
        QTRY_COMPARE(download->activeDownloadId(), QString());
        QQuickItem *banner = findItem(sceneRoot(window), QStringLiteral("toastBanner"));
        QVERIFY(banner);
        QTRY_VERIFY(banner->isVisible() && textsUnder(banner).contains(V3DownloadViewModel::quotaExceededText()));
        shoot(window, QStringLiteral("quota-message-") + row, banner);

        // Nothing saved, nothing kept, nothing charged.
        QTest::qWait(int(V3DownloadViewModel::savePanelDelay.count()) * 2);
        QCOMPARE(answering.asked, beforeSheet ? 0 : 1);
        QVERIFY(QDir(chosen.path()).isEmpty());
        QCOMPARE(download->savedFileURL(), QUrl());
        QVERIFY(!download->downloadedFileURL());
        QVERIFY(!download->retainedExportURL());
        const QList<QJsonObject> records = journalOf(QStringLiteral("POST"), downloads);
        QCOMPARE(records.size(), recordsBefore + (beforeSheet ? 0 : 1));
        const V3VorlDownloadUsageResponse usage =
            QCoro::waitFor(Dependencies::current().get<V3APIClient>().getVorlDownloadUsage());
        QCOMPARE(usage.downloadsRemaining, std::optional<qint64>(0));
        QCOMPARE(std::optional<qint64>(usage.downloadsUsed), usage.downloadsLimit);
    }
};

QTEST_MAIN(tst_Journey)
#include "tst_Journey.moc"
