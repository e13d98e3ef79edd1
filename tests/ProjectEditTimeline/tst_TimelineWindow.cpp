// The timeline in a window over the real editor model, a project composed by the
// development service after a real sign-in, and the live player on a silent
// device that runs at real-time pace: rows line up with their headers, a click
// steps a block, the menu duplicates and deletes columns within their limits, a
// mute dims its row, Space plays and pauses, the ruler scrubs, skip-to-start
// scrolls back, no animation runs while stopped, and screenshots in English and
// Japanese.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Environment/Localized.h"
#include "FeatureSupport/Assets/AppImageResource.h"
#include "CoreUI/AppStyle.h"
#include "CoreUI/Component/ToastManager.h"
#include "Core/Environment/LanguageState.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "ProjectEditFeature/Timeline/TimelineStyle.h"
#include "tests/support/RunTask.h"
#include "tests/QuickItemSearch.h"
#include "tests/ProjectEditFeature/SignedInService.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Strength = V3CompositionEntry::Strength;

namespace {

// Running animations and timers anywhere under the window.
QStringList runningAnimations(QQuickWindow *window)
{
    // Collects the class name and object name of whatever is running, so that a failed check can
    // print what still ticks. Callers test the list for emptiness and nothing more, so an object
    // listed twice does no harm.
    QStringList found;
    // A std::function, not auto, because the lambda calls itself through the captured reference.
    std::function<void(QObject *)> walk = [&](QObject *object) {
        // The classes are matched by name because Qt keeps their headers private; the running
        // property is then read through the meta-object.
        if ((object->inherits("QQuickAbstractAnimation") || object->inherits("QQmlTimer"))
            && object->property("running").toBool())
            found << QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName();
        for (QObject *child : object->children())
            walk(child);
        // An item's visual children need not be its QObject children. The timeline view itself is
        // one such case: init() gives it a visual parent only, so without this second descent the
        // walk would stop at the content item.
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems())
                walk(child);
    };
    walk(window->contentItem());
    return found;
}

// Samples every fourth pixel in both directions: a 1280 x 760 image gives 320 x 190 = 60800
// samples. A blank window comes to one colour, which is what screenshot() tells apart from a drawn
// one.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

// The service, audio fetcher, player, dependency overrides and QML engine are set up once for the
// run. The project, its state, the model and the window are rebuilt by init() before each test, so
// one test's edits do not reach the next.
class TestTimelineWindow : public QObject {
    Q_OBJECT

    SignedInService m_service;
    // Declared before the fetcher that writes into it, so the directory is removed after the
    // fetcher has gone.
    QTemporaryDir m_cache;
    std::unique_ptr<TrackAudioFileFetcher> m_fetcher;
    std::shared_ptr<AudioPlayerServiceLive> m_player;
    // Holds the dependency overrides in force from initTestCase() to cleanupTestCase(); resetting
    // it ends them.
    std::optional<Dependencies::Scope> m_scope;
    // Filled by the overridden analytics client and emptied in init(), so a test sees its own
    // events alone.
    QList<AnalyticsEvent> m_events;
    // Filled by the overridden error handler. init() fails when loading the model left anything
    // here.
    QStringList m_errors;
    std::shared_ptr<V3ProjectState> m_state;
    std::unique_ptr<ProjectEditViewModel> m_model;
    // Owned by this object as its QObject parent, hence no delete in the cleanup.
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned here, not by the window: setParentItem() sets the visual parent alone, so cleanup()
    // deletes the view by hand.
    QQuickItem *m_view = nullptr;

    // Has the service create a project, then stretches each track that has entries to 36 columns.
    // The tests count on that length: Duplicate is refused at 36, and the transport reads 4:56.
    V3Project composedProject()
    {
        std::optional<V3ProjectResponse> created;
        // A genre whose loops lie near the song's 120 BPM: of any genre, the loops' stretch to it
        // (and the test's work) changed fourfold from run to run.
        const QStringList genre{QStringLiteral("house")};
        // Throws instead of using QVERIFY, whose bare return does not compile in a function that
        // returns a value.
        if (!outcomeOf(m_service.client.createProject({genre, std::nullopt, std::nullopt}), &created).succeeded)
            throw std::runtime_error("the service made no project");
        // The fill tracks the editor shows beside the music rows, from the drums' fills.
        V3Project project = created->project.withDerivedFillTracks();
        // 36 columns at 120 BPM, the longest song that tempo allows; each added
        // column repeats the service's arrangement.
        project.bpm = 120;
        // Tags and an ampersand in the name, so that the plain-text test can see whether the
        // transport would render them as markup.
        project.name = QStringLiteral("<b>Night</b> & <i>Drive</i>");
        for (auto entries = project.composition->begin(); entries != project.composition->end(); ++entries) {
            const QList<V3CompositionEntry> original = *entries;
            QList<V3CompositionEntry> extended;
            // The modulo repeats the original arrangement: with 16 entries, column 16 takes entry
            // 0 again and column 35 takes entry 3. A track without entries stays empty, and the
            // check on original also keeps the modulo from dividing by zero.
            for (int i = 0; !original.isEmpty() && i < 36; ++i) {
                V3CompositionEntry entry = original.at(i % original.size());
                // A repeated entry gets an id of its own, or the copies of one column would share
                // it.
                entry.id = QUuid::createUuid();
                extended << entry;
            }
            *entries = extended;
        }
        return project;
    }

    // Searches from the window's content item on each call. Blocks come and go as columns are
    // added and deleted, so a pointer kept across an edit may be stale.
    QQuickItem *item(const QString &name) { return findItem(m_window->contentItem(), name); }
    QPoint scenePoint(QQuickItem *target, QPointF at) { return target->mapToScene(at).toPoint(); }
    // Clicks the item's centre in window coordinates, so the item must already be laid out and lie
    // within the window.
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(m_window.get(), button, Qt::NoModifier,
                          scenePoint(target, QPointF(target->width() / 2, target->height() / 2)));
    }
    // Opens the block's menu with a right click, waits for the named entry, clicks it and waits
    // for the menu to close. A failed check in here returns from this helper alone; the calling
    // test runs on.
    void chooseFromMenu(QQuickItem *block, const QString &entryName)
    {
        click(block, Qt::RightButton);
        QQuickItem *entry = nullptr;
        // The width matters because click() aims at the centre, and an entry not yet laid out has
        // no size to aim at.
        QTRY_VERIFY((entry = item(entryName)) && entry->isVisible() && entry->width() > 0);
        QTest::qWait(30);
        click(entry);
        // Closed can mean destroyed or merely hidden, so either is accepted. Waiting for it keeps
        // the next click from landing on a menu that is still open.
        QTRY_VERIFY(!item(entryName) || !item(entryName)->isVisible());
    }
    // Counts music tracks only. For tracks fillStart, A, B and index 1, the fill track ends the
    // condition before seen is raised, A is compared as 0 and B as 1, so B is returned. An index
    // past the last music track throws.
    V3Track musicTrack(int index) const
    {
        int seen = 0;
        for (const V3Track &track : m_model->v3Project()->trackData.tracks)
            if (track.stem != V3Stem::fillStart && track.stem != V3Stem::fillEnd && seen++ == index)
                return track;
        throw std::runtime_error("no such track");
    }
    // The block index must exist for this track: an unknown id gives an empty list, and
    // QList::at() has a valid index as its precondition.
    Strength strengthOf(const QString &trackId, int block) const
    {
        return m_model->v3Project()->composition->value(trackId).at(block).strength;
    }
    // The transport's text: position, length and tempo, as in "0:24 / 4:56 · 120 · ".
    QString info() { return item("transportPlaybackInfo")->property("text").toString(); }
    // Returns the path of the saved image, or an empty string when the sampled picture has twelve
    // colours or fewer. The image is written before that check, so a blank one can still be looked
    // at.
    QString screenshot(const QString &name)
    {
        const QImage image = m_window->grabWindow();
        const QString path = QDir(QStringLiteral(TIMELINE_SCREENSHOT_DIR)).filePath(name);
        image.save(path);
        return distinctColours(image) > 12 ? path : QString();
    }

private slots:
    void initTestCase()
    {
        // Notices are toasts here, as in the app.
        ToastManager::presentNotices();
        // Has to come before the first QQuickWindow is made, since Qt fixes the graphics API then.
        // The software renderer needs no GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));

        m_fetcher = std::make_unique<TrackAudioFileFetcher>(m_cache.path());
        // Both callbacks take their arguments by value, because a coroutine can be suspended at
        // co_await after the caller's own objects have gone. The fetcher answers with a QMap and
        // the player wants a QHash, so the result is copied over.
        PlaybackAudioSource source{
            [this](V3Project project) -> QCoro::Task<QHash<QString, QUrl>> {
                const QMap<QString, QUrl> files = co_await m_fetcher->fetchCompositionAudioFiles(project);
                co_return QHash<QString, QUrl>(files.keyValueBegin(), files.keyValueEnd());
            },
            [this](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
                const QMap<QString, QUrl> files = co_await m_fetcher->fetchAudioFiles(paths);
                co_return QHash<QString, QUrl>(files.keyValueBegin(), files.keyValueEnd());
            },
        };
        AudioPlayerServiceLive::Options options;
        options.engine.device = AudioGraph::DeviceKind::Null;
        m_player = std::make_shared<AudioPlayerServiceLive>(source, options);
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<V3APIClient>(m_service.client);
            d.set<AudioPlayerService>(std::static_pointer_cast<AudioPlayerService>(m_player));
            // Starts from the unimplemented client and fills in tracking alone, which is all these
            // tests expect the editor to use.
            AnalyticsClient analytics = AnalyticsClient::unimplemented();
            analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
            d.set<AnalyticsClient>(analytics);
            d.set<ErrorHandler>(ErrorHandler(
                [this](std::exception_ptr error, ErrorHandler::Retry) { m_errors << ErrorHandler::describe(error); }));
        }));
        m_engine = new QQmlEngine(this);
        // Lets the engine find the timeline's QML module in the resources built into the program.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }

    void init()
    {
        // Emptied before the model is built, so that what loading reports counts for this test.
        m_events.clear();
        m_errors.clear();
        const V3Project project = composedProject();
        m_state = std::make_shared<V3ProjectState>(project, false);
        // The sample preview has an audio device of its own, apart from the player's, and has to
        // be silenced separately.
        SamplePreviewAudio preview = SamplePreviewAudio::live();
        preview.device = AudioGraph::DeviceKind::Null;
        m_model = std::make_unique<ProjectEditViewModel>(project, true, m_state, ProjectEditViewModel::OnProjectSaved{},
                                                         preview);
        // Runs loading to its end before the view exists, so the view starts on a loaded model.
        runTask(m_model->viewDidLoad());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u"; ")));

        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport Melvaron.ProjectEditTimeline\nMacTimelineView {}", QUrl());
        // The model goes in as an initial property, so bindings find it at creation. Setting it
        // afterwards would have them evaluated once without a model.
        m_view = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue(m_model.get())}}));
        QVERIFY2(m_view, qPrintable(component.errorString()));
        m_window = std::make_unique<QQuickWindow>();
        // The editor screen's dark backdrop, which the timeline draws over.
        m_window->setColor(AppStyle::color().dark);
        m_window->resize(1280, 760);
        m_view->setParentItem(m_window->contentItem());
        // A visual child does not follow its parent's size by itself, so the view gets the
        // window's size by hand.
        m_view->setSize(QSizeF(1280, 760));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->requestActivate();
        // Key presses go to the item with active focus, which takes an active window; the Space
        // tests depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Takes things down in order of use: playback stops, the view and window go while the model
    // they are bound to still lives, then the audio is shut down, and last the model and state go.
    // The model is checked for null because one test destroys it itself and init() may have failed
    // before making it.
    void cleanup()
    {
        if (m_model)
            m_model->pausePlayback();
        delete m_view;
        m_view = nullptr;
        m_window.reset();
        if (m_model)
            runTask(m_model->shutDownAudio());
        m_model.reset();
        m_state.reset();
        // Back to the default language, also after a test that failed halfway through its Japanese
        // part.
        Localization::setResolver({});
        LanguageState::shared().refresh();
        ToastManager::shared().clear();
    }
    void cleanupTestCase()
    {
        // The overrides hold a reference to the player, so they go first and the player after
        // them; the service stops once neither is left to use it.
        m_scope.reset();
        m_player.reset();
        m_service.service.stop();
    }

    void headersLineUpAndMutesDim()
    {
        const V3Project &project = *m_model->v3Project();
        int musicRows = 0;
        bool hasFill = false;
        for (const V3Track &track : project.trackData.tracks) {
            if (track.stem == V3Stem::fillStart || track.stem == V3Stem::fillEnd) {
                hasFill = true;
                continue;
            }
            ++musicRows;
            // Headers and rows carry their track's id in their object names, which pairs them
            // without relying on order.
            QQuickItem *header = item("header-" + track.id);
            QQuickItem *row = item("row-" + track.id);
            QVERIFY2(header && row, qPrintable(track.id));
            // Compared in scene coordinates, because positions relative to two different parents
            // would say nothing about alignment.
            QCOMPARE(header->mapToScene(QPointF(0, 0)).y(), row->mapToScene(QPointF(0, 0)).y());
            // The playhead's height below is summed from these 64 px. With five music rows and the
            // fill row it is 32 for the ruler + 320 + 40 + 8 for each of the five gaps = 432.
            QCOMPARE(header->height(), 64.0);
            QCOMPARE(row->height(), 64.0);
        }
        QVERIFY(musicRows > 0);
        QQuickItem *fillHeader = item("header-fill");
        // The fill header exists even without fill tracks and is merely hidden, so visibility is
        // compared and not presence.
        QCOMPARE(fillHeader->isVisible(), hasFill);
        if (hasFill)
            QCOMPARE(fillHeader->mapToScene(QPointF(0, 0)).y(), item("fillRow")->mapToScene(QPointF(0, 0)).y());
        // The playhead spans the ruler and every row.
        QCOMPARE(item("playhead")->height(),
                 32.0 + 64 * musicRows + (hasFill ? 40 : 0) + 8 * (musicRows + hasFill - 1));

        const V3Track first = musicTrack(0);
        QQuickItem *block = item("block-" + first.id + "-0");
        QCOMPARE(block->opacity(), 1.0);
        // The button's name holds no track id, so the search starts at this track's header.
        QQuickItem *mb = findItem(item("header-" + first.id), "muteButton");
        click(mb);
        QTRY_VERIFY(m_model->isTrackMuted(first.id));
        QTRY_COMPARE(block->opacity(), 0.1);
        // With two or more rows the modulo picks track 1, which must stay at full opacity. With a
        // single row it picks track 0 again, the muted one, hence the expected 0.1.
        QCOMPARE(item("block-" + musicTrack(1 % musicRows).id + "-0")->opacity(), musicRows > 1 ? 1.0 : 0.1);
        click(findItem(item("header-" + first.id), "muteButton"));
        QTRY_VERIFY(!m_model->isTrackMuted(first.id));
        QTRY_COMPARE(block->opacity(), 1.0);

        // A fill cell's halves step the fill-start and fill-end blocks of their column.
        QVERIFY(hasFill);
        QString fillStart, fillEnd;
        for (const V3Track &track : m_model->v3Project()->trackData.tracks) {
            if (track.stem == V3Stem::fillStart && fillStart.isEmpty())
                fillStart = track.id;
            if (track.stem == V3Stem::fillEnd && fillEnd.isEmpty())
                fillEnd = track.id;
        }
        QQuickItem *fillCell = item("fill-3");
        const Strength startBefore = strengthOf(fillStart, 3), endBefore = strengthOf(fillEnd, 3);
        // In a fill cell x 8 falls on the fill-start half and x 56, clicked below, on the fill-end
        // half. After the first click the other half's strength must be as before.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, scenePoint(fillCell, QPointF(8, 20)));
        QTRY_VERIFY(strengthOf(fillStart, 3) != startBefore);
        QCOMPARE(strengthOf(fillEnd, 3), endBefore);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, scenePoint(fillCell, QPointF(56, 20)));
        QTRY_VERIFY(strengthOf(fillEnd, 3) != endBefore);

        // Without fill tracks the fill header goes.
        V3Project noFill = *m_model->v3Project();
        // Only the tracks are removed; their composition entries stay in the project. The fill row
        // must therefore follow the track list.
        noFill.trackData.tracks.removeIf(
            [](const V3Track &t) { return t.stem == V3Stem::fillStart || t.stem == V3Stem::fillEnd; });
        m_model->setV3Project(noFill);
        QTRY_VERIFY(!item("header-fill")->isVisible());
        QVERIFY(!item("fillRow")->isVisible());
    }

    void clicksAndTheMenuEditTheArrangement()
    {
        const QString id = musicTrack(0).id;
        const Strength before = strengthOf(id, 2);
        click(item("block-" + id + "-2"));
        QTRY_VERIFY(strengthOf(id, 2) != before);
        // A click goes round mute, low, high and back to mute, so whatever strength the service
        // chose for this block has one expected successor.
        const Strength expected = before == Strength::mute  ? Strength::low
                                  : before == Strength::low ? Strength::high
                                                            : Strength::mute;
        QCOMPARE(strengthOf(id, 2), expected);

        // 36 columns is the most at 120 BPM: Duplicate is refused there.
        QCOMPARE(m_model->compositionBlockCount(), 36);
        chooseFromMenu(item("block-" + id + "-0"), "menuDuplicate");
        QCOMPARE(m_model->compositionBlockCount(), 36);
        // The deletion must take effect on the model's column count, which the check below waits
        // for.
        chooseFromMenu(item("block-" + id + "-5"), "menuDelete");
        QTRY_COMPARE(m_model->compositionBlockCount(), 35);
        // Columns are numbered from 0, so with 35 left the last block is 34 and the former last
        // one, 35, must be gone.
        QTRY_VERIFY(!item("block-" + id + "-35"));
        // The ruler has one label more than there are columns, marking the end of the last: 35
        // columns give 36 labels. The repeater is itself a child item, hence the 1 taken off.
        QCOMPARE(item("timelineRuler")->childItems().first()->childItems().size() - 1,
                 36); // 36 labels and the repeater
        // The same entry that was refused at 36 columns works at 35 and brings the count back to
        // the limit.
        chooseFromMenu(item("block-" + id + "-1"), "menuDuplicate");
        QTRY_COMPARE(m_model->compositionBlockCount(), 36);
        QVERIFY(std::any_of(m_events.cbegin(), m_events.cend(), [](const AnalyticsEvent &e) {
            return std::holds_alternative<AnalyticsEvent::BlockMenuOpened>(e.value);
        }));

        // The last column stays.
        while (m_model->compositionBlockCount() > 1)
            m_model->deleteColumn(0);
        // Waits for the view to catch up with the deletions made straight on the model before the
        // menu is opened on the remaining block.
        QTRY_VERIFY(item("block-" + id + "-0") && !item("block-" + id + "-1"));
        chooseFromMenu(item("block-" + id + "-0"), "menuDelete");
        QCOMPARE(m_model->compositionBlockCount(), 1);
        QVERIFY(item("block-" + id + "-0"));
    }

    void spacePlaysAndPausesTheRulerScrubsAndSkipGoesBack()
    {
        QQuickItem *playhead = item("playhead");
        // The playhead stands 2 px right of the timeline offset, so offset 0 is x 2 and offset 216
        // further down is x 218.
        QCOMPARE(playhead->x(), 2.0);
        QVERIFY2(runningAnimations(m_window.get()).isEmpty(),
                 qPrintable(runningAnimations(m_window.get()).join(u", ")));
        QVERIFY(info().startsWith(QStringLiteral("0:00 / 4:56 \u00B7 120 \u00B7 ")));

        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(m_model->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(playhead->x() > 2.0 + 36, 5000); // half a block: 4 s at 120 BPM... or more
        // A second, later reading beyond this one shows that the playhead keeps moving and did not
        // just jump once.
        const double moving = playhead->x();
        QTRY_VERIFY(playhead->x() > moving);
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(!m_model->isPlaying());
        // Stopped where it was, and nothing keeps ticking: the controller's timer ran only while playing.
        QTRY_VERIFY(playhead->x() >= moving);
        const double stopped = playhead->x();
        // Taken as a plain QObject, so the spies below name their signals with the string-based
        // SIGNAL macro.
        auto *controller = m_view->property("controller").value<QObject *>();
        QSignalSpy playheadMoved(controller, SIGNAL(playheadXChanged()));
        QSignalSpy infoChanged(controller, SIGNAL(playbackInfoChanged()));
        // Time enough for a timer left running to show itself, either as a moved playhead or as a
        // change signal.
        QTest::qWait(200);
        QCOMPARE(playhead->x(), stopped);
        QCOMPARE(playheadMoved.count(), 0);
        QCOMPARE(infoChanged.count(), 0);
        // Waits, unlike the check at the start, because a short animation set off by pausing may
        // still be finishing.
        QTRY_VERIFY2(runningAnimations(m_window.get()).isEmpty(),
                     qPrintable(runningAnimations(m_window.get()).join(u", ")));

        // A click on the ruler at label 3 moves the playhead to 0:24.
        QQuickItem *ruler = item("timelineRuler");
        // The click comes to an offset of 216 px, which is three columns of 72 px. At 8 s a column
        // that reads 0:24.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, scenePoint(ruler, QPointF(220, 16)));
        QTRY_COMPARE(m_model->timelineViewContext().offsetCenterX(), 216.0);
        QCOMPARE(playhead->x(), 218.0);
        QTRY_VERIFY(info().startsWith(QStringLiteral("0:24 / 4:56")));

        // Scrolled away, skip to start brings the start back and reads 0:00.
        auto *scrollArea = item("timelineScrollArea");
        scrollArea->setProperty("contentX", 600);
        // Makes sure the content really is scrolled away; otherwise the return to 0 below would
        // prove nothing.
        QCOMPARE(scrollArea->property("contentX").toDouble(), 600.0);
        click(item("transportSkipToStart"));
        QTRY_COMPARE(scrollArea->property("contentX").toDouble(), 0.0);
        QTRY_VERIFY(info().startsWith(QStringLiteral("0:00 / 4:56")));
        QCOMPARE(m_model->timelineViewContext().offsetCenterX(), 0.0);
        QTRY_VERIFY(runningAnimations(m_window.get()).isEmpty());

        // The clicked button took no focus: Space still plays and pauses.
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(m_model->isPlaying());
        // The button's icon shows what a press would do, so it is the pause icon while playing and
        // the play icon when stopped.
        QTRY_COMPARE(item("transportPlayPause")->property("resource").value<AppImageResource>(),
                     AppImageResource::Icons::Common::pauseSolid());
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(!m_model->isPlaying());
        QCOMPARE(item("transportPlayPause")->property("resource").value<AppImageResource>(),
                 AppImageResource::Icons::Common::playSolid());
    }

    void theMenuOpensTheEffectEditorAndTheSamplePicker()
    {
        // Needs a project with at least two music tracks; musicTrack() throws otherwise.
        const V3Track track = musicTrack(1);
        chooseFromMenu(item("block-" + track.id + "-4"), "menuEffect");
        QTRY_COMPARE(m_model->modalType().kind, ProjectEditModalType::Kind::effect);
        QCOMPARE(m_model->effectEditingTrackId(), std::optional<QString>(track.id));
        QCOMPARE(m_model->effectEditingBlockIndex(), std::optional<int>(4));
        // Ends the effect editing and closes its modal, so the sample picker below is opened from
        // an idle editor.
        m_model->endEffectEditing();
        m_model->setModalType(ProjectEditModalType::none());

        // Playback is started here so that there is something for opening the sample picker to
        // pause.
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(m_model->isPlaying());
        chooseFromMenu(item("block-" + track.id + "-6"), "menuChangeSample");
        // Playback pauses before the picker opens, for this block's sample.
        QVERIFY(!m_model->isPlaying());
        QTRY_COMPARE(m_model->modalType().kind, ProjectEditModalType::Kind::sampleSelection);
        QCOMPARE(m_model->modalType().trackId, track.id);
        // The modal type carries the track, while the block is kept apart in the model's menu
        // selection, so both are checked.
        QCOMPARE(m_model->selectedV3BlockIndexForMenu(), std::optional<int>(6));
    }

    void aDeferredActionAfterTheEditorClosedDoesNothing()
    {
        auto *controller = m_view->property("controller").value<QObject *>();
        QVERIFY(controller);
        const QString id = musicTrack(0).id;
        // Called by name, because the test knows the controller as a QObject only.
        QMetaObject::invokeMethod(controller, "changeEffect", Q_ARG(QString, id), Q_ARG(int, 0));
        // The editor's model goes before the deferred action runs; the views stay a moment.
        runTask(m_model->shutDownAudio());
        // cleanup() finds no model after this and skips the steps that need one.
        m_model.reset();
        // Keeps the event loop running long enough for the deferred action to meet the missing
        // model while the controller still exists.
        QTest::qWait(50);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(controller->property("hasProject").toBool(), false);
    }

    void serviceTextsArePlainAndScreenshotsInBothLanguages()
    {
        QQuickItem *name = item("transportProjectName");
        QCOMPARE(name->property("text").toString(), QStringLiteral("<b>Night</b> & <i>Drive</i>"));
        // With Qt's automatic text format the tags in the name would be taken for rich text and
        // vanish from the display.
        QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));

        // The resolver answers whether the language is Japanese; refresh() then makes the change
        // known to what is already on screen.
        Localization::setResolver([] { return false; });
        LanguageState::shared().refresh();
        QQuickItem *label = findItem(item("header-" + musicTrack(0).id), "headerLabel");
        QTRY_COMPARE(label->property("text").toString(), Timeline::stemLabel(musicTrack(0).stem));
        // stemLabel() goes through the same localization as the label, so their being equal does
        // not tell which language is shown. An ASCII first letter does.
        QVERIFY(label->property("text").toString().at(0).unicode() < 0x80);
        QQuickItem *fillLabel = findItem(item("header-fill"), "headerLabel");
        QTRY_COMPARE(fillLabel->property("text").toString(), QStringLiteral("Fill"));
        // Leaves time for the new labels to be drawn before the window is grabbed.
        QTest::qWait(100);
        const QString english = screenshot(QStringLiteral("timeline-en.png"));
        QVERIFY2(!english.isEmpty(), "the English screenshot is blank");

        Localization::setResolver([] { return true; });
        LanguageState::shared().refresh();
        // The labels follow the language at once.
        QTRY_COMPARE(label->property("text").toString(), Timeline::stemLabel(musicTrack(0).stem));
        // Kana and the common kanji lie above U+3000, so the first character shows that the label
        // is Japanese.
        QVERIFY(label->property("text").toString().at(0).unicode() > 0x3000);
        QTRY_COMPARE(fillLabel->property("text").toString(), QStringLiteral("フィル"));
        QTest::qWait(100);
        const QString japanese = screenshot(QStringLiteral("timeline-ja.png"));
        QVERIFY2(!japanese.isEmpty(), "the Japanese screenshot is blank");
        qInfo() << "screenshots:" << english << japanese;
    }
};

// The variant with a GUI application, which Qt Quick windows need.
QTEST_MAIN(TestTimelineWindow)
#include "tst_TimelineWindow.moc"
