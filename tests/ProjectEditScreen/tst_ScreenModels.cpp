// What the screens' models tell and do. A reader woken by a notification reads the new value:
// for each notification whose value lives in several places (the editor's key offset, the length
// panel's buttons that follow the tempo, the sample selection's tip after "Continue"), every read
// made inside the notification gives what the model holds once the change is over. The editor
// controller's unrelated tasks (a pick, "Download", "Load server version") run side by side.

#include "Core/Client/UserDefaultsClient.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "ProjectEditFeature/Screen/ProjectEditScreenController.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "CoreUI/Common/PromptSampleSearchController.h"
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"
#include "tests/support/RunTask.h"
#include "tests/ProjectEditFeature/EditorFixtures.h"
#include "tests/SampleSelectionFeature/SilentAudio.h"
#include "tests/support/Gate.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

// Picks the listen, read and act functions one data row runs with. The last value uses the sample
// selection, the others the song editor.
enum class Case {
    keyOffsetInTheModel,
    keyOffsetInTheSharedState,
    keyOnTheScreen,
    addBlockAtANewTempo,
    removeBlock,
    tipAfterContinue,
};

// Connects `heard` to the notification under test.
using Listen = std::function<QMetaObject::Connection(std::function<void()> heard)>;

// The screen controller's notification for what the project panels show.
Listen projectChangedOf(ProjectEditScreenController *controller)
{
    // The controller is sender and context at once, so the connection ends with it. On one thread
    // the call is direct: `heard` runs before the emit returns, while the change may still be half
    // done.
    return [controller](std::function<void()> heard) {
        return QObject::connect(controller, &ProjectEditScreenController::projectChanged, controller, heard);
    };
}

// A recording player whose loads can be held at a gate.
class GatedPlayer : public RecordingPlayer {
public:
    // Null lets loads straight through, as the editor's own first load needs. A test sets it
    // later, once only the load it wants to hold is still to come.
    Gate *gate = nullptr;
    // The project comes by value, so the coroutine keeps its own copy while it waits at the gate.
    QCoro::Task<> load(V3Project project, bool autoPlay) override
    {
        if (gate)
            co_await gate->wait();
        // The base class hears of the load only after the gate has opened, so a held load leaves
        // no record yet.
        co_await RecordingPlayer::load(std::move(project), autoPlay);
    }
};

// The song editor over a recording player, loaded, with its screen controller.
struct Editor {
    // The order of these members matters. The player and the recorder exist before the scope whose
    // override uses them, and the scope before the model that is built under it. The controller
    // comes last and so is destroyed first, while the model it points to is still alive.
    std::shared_ptr<GatedPlayer> player = std::make_shared<GatedPlayer>();
    EditorRecorder recorder;
    Dependencies::Scope scope;
    std::shared_ptr<V3ProjectState> state;
    std::unique_ptr<ProjectEditViewModel> model;
    ProjectEditScreenController controller;

    Editor()
        : scope(Dependencies::override([this](Dependencies &d) {
            d.set<AudioPlayerService>(player);
            d.set<V3APIClient>(V3APIClient::unimplemented());
            recorder.install(d);
        }))
        , state(std::make_shared<V3ProjectState>(fixtures::project(), false))
    {
        SamplePreviewAudio audio;
        audio.device = AudioGraph::DeviceKind::Null;
        // No sample gets a file URL: the answer is an empty map, given without any network.
        audio.fetchFiles = [](QStringList, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> { co_return {}; };
        model = std::make_unique<ProjectEditViewModel>(state->project(), true, state,
                                                       ProjectEditViewModel::OnProjectSaved{}, audio);
        // Loading is run before the controller gets the model and before a test connects, so its
        // notifications cannot end up among the reads.
        runTask(model->viewDidLoad());
        controller.setViewModel(model.get());
    }
};

// The sample selection model and its screen, with the tutorial showing a tip.
struct Selection {
    Dependencies::Scope scope;
    std::unique_ptr<SampleSelectionViewModel> model;
    SampleSelectionScreenModel screen;

    // Static, since it runs in the initialiser list before the model exists. The override lambda
    // takes these locals by reference and so has to run before this function returns.
    static Dependencies::Scope dependencies()
    {
        const UserDefaultsClient defaults = visitedSelectionDefaults();
        const AnalyticsClient analytics = ignoredAnalytics();
        V3APIClient api = V3APIClient::unimplemented();
        // Loading needs an answer to end. An empty page of samples is enough, and the rest of the
        // service stays unimplemented.
        api.getSamples = [](V3SamplesRequest, std::optional<qint64>,
                            std::optional<qint64>) -> QCoro::Task<V3SamplesResponse> { co_return V3SamplesResponse{}; };
        return Dependencies::override([&](Dependencies &d) {
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
            d.set<V3APIClient>(api);
        });
    }

    Selection()
        : scope(dependencies())
    {
        V3Project project = fixtures::project();
        model = std::make_unique<SampleSelectionViewModel>(std::make_shared<V3ProjectState>(project, true),
                                                           QMap<QString, QString>{}, V3InstrumentTags{}, std::nullopt,
                                                           SampleSelectionViewModel::OnProjectSaved{}, silentAudio());
        screen.setViewModel(model.get());
        // On a timeout the macro returns from this constructor only, with the tutorial step unset.
        // The test that builds a Selection has to ask whether it failed.
        QTRY_VERIFY(!model->isLoading());
        // This step gives the screen a tip, so there is something for "Continue" to change.
        model->setCurrentTutorialStep(SampleSelectionTutorialStep::key);
    }
};

} // namespace

// Lets QTest carry the enum in a data column. It stands outside the unnamed namespace because it
// specialises a Qt template.
Q_DECLARE_METATYPE(Case)

class tst_ScreenModels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Dependencies::useTestValues(); }

    void readsInsideTheNotificationSeeTheNewValue_data()
    {
        QTest::addColumn<Case>("which");
        QTest::newRow("key offset, read from the editor") << Case::keyOffsetInTheModel;
        QTest::newRow("key offset, read from the shared state") << Case::keyOffsetInTheSharedState;
        QTest::newRow("key chip of the screen") << Case::keyOnTheScreen;
        QTest::newRow("add block, after a faster tempo") << Case::addBlockAtANewTempo;
        QTest::newRow("remove block, down to one") << Case::removeBlock;
        QTest::newRow("tip after Continue on End Tutorial?") << Case::tipAfterContinue;
    }

    void readsInsideTheNotificationSeeTheNewValue()
    {
        QFETCH(Case, which);
        // Both owners are declared ahead of the functions and outside the switch, since the
        // lambdas below keep raw pointers into them until the test ends.
        std::unique_ptr<Editor> editor;
        std::unique_ptr<Selection> selection;
        Listen listen;
        std::function<QVariant()> read;
        std::function<void()> act;
        switch (which) {
        case Case::keyOffsetInTheModel:
        case Case::keyOffsetInTheSharedState: {
            editor = std::make_unique<Editor>();
            ProjectEditViewModel *model = editor->model.get();
            V3ProjectState *state = editor->state.get();
            listen = [model](std::function<void()> heard) {
                return QObject::connect(model, &ProjectEditViewModel::keySelectionOffsetChanged, model, heard);
            };
            // One signal, two places to read: the editor's own value and the one in the state it
            // shares must both be new when the signal comes.
            if (which == Case::keyOffsetInTheModel)
                read = [model] { return QVariant(model->keySelectionOffset()); };
            else
                read = [state] { return QVariant(state->keySelectionOffset()); };
            act = [model] { model->setSemitoneOffset(3); };
            break;
        }
        case Case::keyOnTheScreen: {
            editor = std::make_unique<Editor>();
            ProjectEditViewModel *model = editor->model.get();
            ProjectEditScreenController *controller = &editor->controller;
            listen = projectChangedOf(controller);
            // Both texts are joined into one value, so a read where just one of them is still old
            // already differs from the final one.
            read = [controller] { return QVariant(controller->keyChipText() + u'|' + controller->keyName()); };
            act = [model] { model->setSemitoneOffset(-2); };
            break;
        }
        case Case::addBlockAtANewTempo: {
            editor = std::make_unique<Editor>();
            ProjectEditViewModel *model = editor->model.get();
            ProjectEditScreenController *controller = &editor->controller;
            // As long as the song may be at 120: only a faster tempo leaves room for one more.
            model->setCompositionBlockCount(model->timelineViewContext().maxBlockCount());
            // Fixes the starting point: the button is off, so the tempo alone has to turn it on.
            QVERIFY(!controller->canAddBlock());
            listen = projectChangedOf(controller);
            read = [controller] { return QVariant(controller->canAddBlock()); };
            act = [model] { model->setBPM(ProjectEditViewModel::maxBpm); };
            break;
        }
        case Case::removeBlock: {
            editor = std::make_unique<Editor>();
            ProjectEditViewModel *model = editor->model.get();
            ProjectEditScreenController *controller = &editor->controller;
            // Two blocks less one leaves one, and the last block cannot be removed: the answer
            // goes from true to false.
            model->setCompositionBlockCount(2);
            QVERIFY(controller->canRemoveBlock());
            listen = projectChangedOf(controller);
            read = [controller] { return QVariant(controller->canRemoveBlock()); };
            act = [controller] { controller->changeBlockCount(-1); };
            break;
        }
        case Case::tipAfterContinue: {
            selection = std::make_unique<Selection>();
            // The fixture's wait may have failed inside its constructor, and going on would test a
            // model that is not ready.
            if (QTest::currentTestFailed())
                return;
            SampleSelectionViewModel *model = selection->model.get();
            SampleSelectionScreenModel *screen = &selection->screen;
            QVERIFY(!screen->tipId().isEmpty());
            listen = [screen](std::function<void()> heard) {
                return QObject::connect(screen, &SampleSelectionScreenModel::tipChanged, screen, heard);
            };
            read = [screen] { return QVariant(screen->tipId()); };
            // Two steps make up the action. A tip notification from the first is held to the same
            // rule: it must already read what stands after the second.
            act = [model] {
                model->setAlertState(
                    SampleSelectionAlertState{SampleSelectionAlertState::Kind::tutorialEndConfirmation, {}});
                model->continueTutorial();
            };
            break;
        }
        }

        // Taken before connecting, so this read belongs to no notification.
        const QVariant before = read();
        QVariantList reads;
        const QMetaObject::Connection connection = listen([&] { reads << read(); });
        // Declared after `reads`, so it disconnects first when the test leaves, also on a failed
        // check. A later notification would otherwise write through dangling references.
        const auto disconnect = qScopeGuard([connection] { QObject::disconnect(connection); });
        act();
        const QVariant after = read();
        // If the value stayed the same, an old read could not be told from a new one and the loop
        // below would prove nothing.
        QVERIFY2(after != before, "the action changed nothing");
        // Without a single read the loop would pass unrun.
        QVERIFY2(!reads.isEmpty(), "no notification");
        // In the block removal, for example, the value was true before and is false after, so one
        // true in the list means a notification sent too early.
        for (const QVariant &seen : std::as_const(reads))
            QCOMPARE(seen, after);
    }

    // "Download" while a picked sample is still loading into the player: the pick ends as it
    // would alone (the sample kept, the picker closed), and the download sheet opens.
    void aDownloadLeavesAPickRunning()
    {
        Editor editor;
        ProjectEditViewModel *model = editor.model.get();
        // The pick is meant for index 0 of the track "bs", the place the last check looks at.
        model->setModalType(ProjectEditModalType::sampleSelection(QStringLiteral("bs"), V3Stem::bass, 0));
        PromptSampleSearchController picker;
        editor.controller.attachSamplePicker(&picker);
        Gate gate;
        // Set once the editor has loaded, so the first load to stop here is the pick's.
        editor.player->gate = &gate;
        picker.onSampleSelected(fixtures::sample(QStringLiteral("picked"), V3Stem::bass));
        // One waiter proves the pick is suspended inside the player's load before the download
        // starts.
        QTRY_COMPARE(gate.waiting, 1);
        editor.controller.download();
        QTRY_COMPARE(model->presentation(), ProjectEditViewModel::Presentation::MasteringPreview);
        gate.release();
        // The picker closes only now that its load may finish, although the download sheet opened
        // in between.
        QTRY_COMPARE(model->modalType().kind, ProjectEditModalType::Kind::none);
        QVERIFY(!model->isSelectingSample());
        const V3Track *bass = nullptr;
        for (const V3Track &track : model->v3Project()->trackData.tracks)
            if (track.id == QStringLiteral("bs"))
                bass = &track;
        // The pointer stays null when the track is gone, so this has to come before the sample is
        // read.
        QVERIFY(bass);
        QCOMPARE(bass->samples.first().id, QStringLiteral("picked"));
    }
};

QTEST_MAIN(tst_ScreenModels)
#include "tst_ScreenModels.moc"
