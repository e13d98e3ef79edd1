/*
 * Drives the view model of the Projects screen against a fake project service and fake sequencers,
 * and checks both its state and what it asked of them. init() gives each test a new service, empty
 * logs and its own dependency scope; loadedModel() then fills the service and runs the first load.
 * Tests steer a call by its text, such as "listProjects 2": a gate holds it open and a failure
 * makes it throw, and both have to be in place before the model makes the call. Results are read
 * from the model, from service.calls and from the logs of toasts, analytics events and audio
 * calls.
 */
#include "MyProjectFeature/MyProjectListViewModel.h"

#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "tests/support/Notices.h"
#include "FakeProjectService.h"

#include "tests/support/RunTask.h"

#include <QSignalSpy>
#include <QTest>

using testing::runTask;

namespace {
// Reads the notices recorded since init() last cleared them, so a test can compare the full list
// and thereby also rule out extra toasts.
QStringList toastTexts()
{
    QStringList texts;
    for (const Notice &toast : notices::all())
        texts << toast.text;
    return texts;
}
QStringList ids(const MyProjectListViewModel &model)
{
    QStringList result;
    for (const V3ProjectSummary &row : model.items())
        result << row.remoteId;
    return result;
}
// Gives resumed tasks several turns of the event loop, as one turn can queue work for the next. It
// is meant for checks that something did not happen, where there is no condition for QTRY_VERIFY
// to wait on.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
} // namespace

class tst_MyProjectListViewModel : public QObject {
    Q_OBJECT

    FakeProjectService service;
    QStringList events;
    QStringList audioLog;
    int sequencersMade = 0;
    // Applied to each sequencer as it is made, before the model gets it. A test can change it
    // between two previews to treat their players differently.
    std::function<void(FakeSequencer &)> configureSequencer;
    // Points to a gate on the stack of the running test and is not owned. Null lets the file fetch
    // run through.
    Gate *filesGate = nullptr;
    // The overrides last as long as this object: init() sets it and cleanup() ends it.
    std::optional<Dependencies::Scope> scope;

    // Builds the model on two audio fakes that write to audioLog. They capture this, so they act
    // on the logs, gates and settings as they are when called, not as they were when the model was
    // made.
    std::unique_ptr<MyProjectListViewModel> makeModel()
    {
        MyProjectPreviewAudio audio;
        // The project is taken by value, so the coroutine has its own copy while it waits at the
        // gate. The fetch is logged before the wait, which lets a test see that it has begun.
        audio.fetchProjectFiles = [this](V3Project project, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
            audioLog << QStringLiteral("fetch ") + project.name;
            if (filesGate)
                co_await filesGate->wait();
            // Maps each sample path to a made-up local file, such as "Nine/high-1.wav" to
            // /cache/Nine/high-1.wav. Nothing is read from disk, and a path used by two samples
            // gives one entry.
            QMap<QString, QUrl> files;
            for (const V3Track &track : project.trackData.tracks)
                for (const V3Sample &sample : track.samples)
                    for (const QString &path : sample.paths)
                        files.insert(path, QUrl::fromLocalFile(QStringLiteral("/cache/") + path));
            co_return files;
        };
        audio.makeSequencer = [this](double, ScaleKey) -> std::shared_ptr<AudioSequencing> {
            // Numbers the players from #1 in the order they are made. The number starts each of
            // their log lines, so a test can tell whose stop or cleanup it sees.
            auto sequencer = std::make_shared<FakeSequencer>(&audioLog, QStringLiteral("#%1").arg(++sequencersMade));
            if (configureSequencer)
                configureSequencer(*sequencer);
            return sequencer;
        };
        return std::make_unique<MyProjectListViewModel>(std::move(audio));
    }
    // Adds "Song 1" up to "Song n", and the list comes back newest first: with three projects row
    // 0 is "Song 3" and row 2 is "Song 1". The first load has finished on return, so service.calls
    // already holds one "listProjects 1".
    std::unique_ptr<MyProjectListViewModel> loadedModel(int projects)
    {
        for (int i = 0; i < projects; ++i)
            service.add(QStringLiteral("Song %1").arg(i + 1));
        auto model = makeModel();
        runTask(model->loadProjects());
        return model;
    }

private slots:
    // Recording starts once for the whole run; init() only clears what was recorded.
    void initTestCase() { notices::record(); }

    // Runs before every test and every data row. The service is replaced before its client is
    // handed to the dependencies, so calls, gates and failures of an earlier test can't reach the
    // next one.
    void init()
    {
        service = FakeProjectService();
        events.clear();
        audioLog.clear();
        sequencersMade = 0;
        configureSequencer = {};
        filesGate = nullptr;
        notices::clear();
        // With false the texts are the English ones, which the toast checks compare word for word.
        Localization::setResolver([] { return false; });
        scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<V3APIClient>(service.client());
            // Only track is replaced; it keeps the event name and drops the rest, so events can be
            // compared as a plain list.
            AnalyticsClient analytics = AnalyticsClient::unimplemented();
            analytics.track = [this](const AnalyticsEvent &event) { events << event.name(); };
            d.set<AnalyticsClient>(analytics);
        }));
    }
    // Lets work still queued run while the overrides hold, and only then ends the scope.
    void cleanup()
    {
        settle();
        scope.reset();
    }

    // --- paging ---

    void firstPageIsTwentyNewestAndLastSixRowsPage()
    {
        // 25 projects make one page of 20 and a second of 5.
        auto model = loadedModel(25);
        QCOMPARE(model->count(), 20);
        QCOMPARE(model->items().first().name, QStringLiteral("Song 25"));
        QCOMPARE(service.calls, QStringList{"listProjects 1"});
        Gate gate;
        service.gates.insert("listProjects 2", &gate);
        // Rows 0 to 13 are too far from the end to ask for more. Row 14 is the first of the last
        // six (20 - 6 = 14) and starts page 2.
        for (int row = 0; row < 14; ++row)
            model->loadMoreIfNeeded(model->items().at(row).remoteId);
        QVERIFY(!model->isLoadingMore());
        model->loadMoreIfNeeded(model->items().at(14).remoteId);
        QVERIFY(model->isLoadingMore());
        // The other five rows of the last six come into view while page 2 is held at its gate;
        // none of them may ask for it again.
        for (int row = 15; row < 20; ++row)
            model->loadMoreIfNeeded(model->items().at(row).remoteId);
        QCOMPARE(service.calls.count("listProjects 2"), 1);
        QSignalSpy resets(model->rows(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(model->rows(), &QAbstractItemModel::rowsInserted);
        gate.release();
        QTRY_VERIFY(!model->isLoadingMore());
        QCOMPARE(model->count(), 25);
        // Appended, not rebuilt: the rows above (and the scroll position) stay.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        // The last page asks for nothing more.
        model->loadMoreIfNeeded(model->items().last().remoteId);
        QCOMPARE(service.calls.count("listProjects 3"), 0);
    }

    void rowsAreOnePerRemoteId()
    {
        auto model = loadedModel(25);
        // The first row of page 2 is also in page 1 (it moved meanwhile); a page's own repeat is dropped too.
        QList<V3PersistedProjectResponse> &stored = service.stored;
        // After both inserts page 2 holds seven rows: a repeat of row 3, then old rows 21, 20, 21,
        // 22, 23 and 24. Five of these ids are new, so the list grows from 20 to 25.
        stored.insert(20, stored.at(3));
        stored.insert(21, stored.at(22));
        model->loadMoreIfNeeded(model->items().at(19).remoteId);
        QTRY_VERIFY(!model->isLoadingMore());
        const QStringList rows = ids(*model);
        QCOMPARE(QSet<QString>(rows.begin(), rows.end()).size(), rows.size());
        QCOMPARE(model->count(), 25);

        // A first page that repeats an id lists it once.
        service.stored.insert(1, service.stored.at(0));
        runTask(model->refresh());
        // The first 20 stored rows are now row 0 twice and rows 1 to 18, which makes 19 ids.
        QCOMPARE(model->count(), 19);
        QCOMPARE(ids(*model).count(service.stored.at(0).remoteId), 1);
    }

    void refreshDropsAPageInFlight()
    {
        auto model = loadedModel(25);
        Gate gate;
        service.gates.insert("listProjects 2", &gate);
        // Page 2 is asked for and held, so the refresh below overtakes it.
        model->loadMoreIfNeeded(model->items().at(19).remoteId);
        runTask(model->refresh());
        // The refresh has to take the loading mark down itself, as the page it dropped is still
        // waiting at the gate.
        QVERIFY(!model->isLoadingMore());
        gate.release();
        settle();
        // Released late, the old page must not add its rows: 20 stay, not 25.
        QCOMPARE(model->count(), 20);
        QVERIFY(!model->isLoadingMore());
    }

    void staleNextPageLeavesTheCurrentOnesMark()
    {
        auto model = loadedModel(25);
        Gate stale;
        service.gates.insert("listProjects 2", &stale);
        model->loadMoreIfNeeded(model->items().at(19).remoteId);
        runTask(model->refresh());
        // A new next page, held at a gate of its own.
        Gate current;
        // Replaces the gate for later calls only; the first request goes on waiting at the one it
        // met.
        service.gates.insert("listProjects 2", &current);
        model->loadMoreIfNeeded(model->items().at(19).remoteId);
        QVERIFY(model->isLoadingMore());
        // Ends the dropped request first. It may touch neither the rows nor the mark, which by now
        // belongs to the second request.
        stale.release();
        settle();
        QVERIFY2(model->isLoadingMore(), "the cancelled page task cleared the running one's loading mark");
        QCOMPARE(model->count(), 20);
        current.release();
        QTRY_VERIFY(!model->isLoadingMore());
        QCOMPARE(model->count(), 25);
        // Both requests did reach the service, so the test really had two of them under way.
        QCOMPARE(service.calls.count("listProjects 2"), 2);
    }

    void failedLoadsKeepRowsAndToast_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<QString>("text");
        QTest::newRow("load") << false << "Failed to load projects";
        QTest::newRow("refresh") << true << "Failed to refresh projects";
    }
    void failedLoadsKeepRowsAndToast()
    {
        QFETCH(bool, refresh);
        QFETCH(QString, text);
        auto model = loadedModel(refresh ? 3 : 0);
        // Set after loadedModel(), so the load that fills the list still succeeds and only the
        // next one fails.
        service.failures.insert("listProjects 1", [] { throw V3APIError(V3APIError::Case::serverError); });
        runTask(refresh ? model->refresh() : model->loadProjects());
        // A failed refresh leaves the three rows on screen; the failed first load had none to
        // keep.
        QCOMPARE(model->count(), refresh ? 3 : 0);
        QVERIFY(!model->isLoading());
        QCOMPARE(toastTexts(), QStringList{text});
    }

    void savedElsewhereRefreshesOnNextShowing()
    {
        auto model = loadedModel(2);
        model->screenShown();
        // Showing the screen with nothing changed asks the service for nothing: the one call is
        // from loadedModel().
        QCOMPARE(service.calls.count("listProjects 1"), 1);
        service.add(QStringLiteral("Saved in the editor"));
        // The notice only sets a mark. The request waits until the screen is shown again.
        NotificationCenter::defaultCenter().post(Notifications::projectSavedExternally);
        QVERIFY(model->needsRefresh());
        model->screenShown();
        // screenShown() starts the refresh without waiting for it, hence the retrying compare.
        QTRY_COMPARE(model->count(), 3);
        QCOMPARE(model->items().first().name, QStringLiteral("Saved in the editor"));
        QVERIFY(!model->needsRefresh());
        // The mark is gone after the refresh, so this showing adds no third call.
        model->screenShown();
        QCOMPARE(service.calls.count("listProjects 1"), 2);
    }

    // At most one row is selected: choosing another moves the selection, and choosing the same one
    // again clears it.
    void toggleSelection()
    {
        auto model = loadedModel(2);
        const QString a = model->items().at(0).remoteId, b = model->items().at(1).remoteId;
        model->toggleSelection(a);
        QCOMPARE(model->selectedProjectID(), a);
        model->toggleSelection(b);
        QCOMPARE(model->selectedProjectID(), b);
        model->toggleSelection(b);
        QCOMPARE(model->selectedProjectID(), std::nullopt);
    }

    void summaryOfASavedProject()
    {
        V3PersistedProjectResponse response;
        response.project = makeProject(QStringLiteral("X"), 2);
        // Track 1 gets a jazz sample and then a copy of it, so jazz is on two of the project's
        // three samples and comes out as the primary genre.
        response.project.trackData.tracks[1].samples[0].genres = {{QStringLiteral("jazz"), QStringLiteral("Jazz")}};
        response.project.trackData.tracks[1].samples.append(response.project.trackData.tracks[1].samples[0]);
        response.remoteId = QStringLiteral("r");
        // Without an entity tag there is no version to list, so no summary is made. Once set, the
        // tag becomes the version as it stands.
        QCOMPARE(MyProjectSummary::makeSummary(response), std::nullopt);
        response.etag = QStringLiteral("e");
        const V3ProjectSummary summary = *MyProjectSummary::makeSummary(response);
        QCOMPARE(summary.version, QStringLiteral("e"));
        QCOMPARE(summary.trackCount, 2);
        QCOMPARE(summary.sampleCount, 3);
        QCOMPARE(summary.primaryGenre, QStringLiteral("jazz"));
        // The clock moves on between making the summary and checking it, so anything within five
        // seconds of now passes.
        QVERIFY(qAbs(summary.createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 5);
        // With no genre on any sample the field holds no value, which differs from an empty text.
        for (V3Track &track : response.project.trackData.tracks)
            for (V3Sample &sample : track.samples)
                sample.genres.clear();
        QCOMPARE(MyProjectSummary::makeSummary(response)->primaryGenre, std::nullopt);
    }

    // --- opening ---

    void openHandsTheProjectOver()
    {
        auto model = loadedModel(1);
        const QString id = model->items().first().remoteId;
        // Selected first, so that the check below can show that opening clears the selection.
        model->toggleSelection(id);
        model->open(id);
        QTRY_VERIFY(model->sampleSelectionPresentation());
        const SampleSelectionPresentation &presentation = *model->sampleSelectionPresentation();
        QCOMPARE(presentation.remoteId, id);
        // The tag handed over has to be the stored one, as a later save from the next screen is
        // made against it.
        QCOMPARE(presentation.etag, service.find(id)->etag);
        QCOMPARE(presentation.selectedGenreKeys, QStringList{"house"});
        QCOMPARE(presentation.genreTags.value("house"), QStringLiteral("House"));
        QCOMPARE(model->selectedProjectID(), std::nullopt);
        QVERIFY(!model->isLoading());
        QCOMPARE(events, QStringList{"project_opened"});
    }

    void latestOpenWins()
    {
        auto model = loadedModel(2);
        const QString first = model->items().at(0).remoteId, second = model->items().at(1).remoteId;
        Gate slow;
        // Holds the answer for the first project, so the second one, asked for later, is answered
        // first.
        service.gates.insert("getProject " + first, &slow);
        model->open(first);
        model->open(second);
        QTRY_VERIFY(model->sampleSelectionPresentation());
        QCOMPARE(model->sampleSelectionPresentation()->remoteId, second);
        // The late answer must change nothing: the second project stays presented and only its
        // opening is recorded.
        slow.release();
        settle();
        QCOMPARE(model->sampleSelectionPresentation()->remoteId, second);
        QCOMPARE(events.count("project_opened"), 1);
        QVERIFY(!model->isLoading());
    }

    // The column tells how many answers in a row come without a tag. After one the model asks
    // again and opens the project; after two it gives up and says so in a toast.
    void openWithoutEntityTag_data()
    {
        QTest::addColumn<int>("answersWithoutTag");
        QTest::addColumn<bool>("opens");
        QTest::newRow("asked again") << 1 << true;
        QTest::newRow("never tagged") << 2 << false;
    }
    void openWithoutEntityTag()
    {
        QFETCH(int, answersWithoutTag);
        QFETCH(bool, opens);
        auto model = loadedModel(1);
        service.getWithoutTag = answersWithoutTag;
        // Awaits the opening directly instead of through open(), so the outcome is settled when
        // the checks start.
        runTask(model->onTapNavigationConfirmationButton(model->items().first()));
        QCOMPARE(model->sampleSelectionPresentation().has_value(), opens);
        if (opens)
            QVERIFY(model->sampleSelectionPresentation()->etag);
        else
            QCOMPARE(toastTexts(), QStringList{"Failed to load project"});
        QCOMPARE(events.count("project_opened"), opens ? 1 : 0);
    }

    // Opening needs the tags as well as the project. The event belongs to a finished opening, so a
    // failure at the tags leaves neither a presentation nor an event.
    void failedTagFetchOpensNothingAndRecordsNothing()
    {
        auto model = loadedModel(1);
        service.failures.insert("getTags", [] { throw V3APIError(V3APIError::Case::serverError); });
        runTask(model->onTapNavigationConfirmationButton(model->items().first()));
        QVERIFY(!model->sampleSelectionPresentation());
        QCOMPARE(toastTexts(), QStringList{"Failed to load project tags"});
        QVERIFY(!events.contains("project_opened"));
    }

    // --- duplicate ---

    void copyNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        // A copy's name may have 255 characters, suffix included. " - copy" takes 7 and leaves 248
        // of the name; " - copy 2" takes 9 and leaves 246.
        const QString long255(255, u'a');
        QTest::newRow("free") << "Song" << QStringList{} << "Song - copy";
        QTest::newRow("taken") << "Song" << QStringList{"Song - copy"} << "Song - copy 2";
        QTest::newRow("two taken") << "Song" << QStringList{"Song - copy", "Song - copy 2"} << "Song - copy 3";
        QTest::newRow("empty") << "" << QStringList{} << " - copy";
        QTest::newRow("255 cut") << long255 << QStringList{} << QString(248, u'a') + " - copy";
        QTest::newRow("255 cut, 2") << long255 << QStringList{QString(248, u'a') + " - copy"}
                                    << QString(246, u'a') + " - copy 2";
        // Takes the names of copies 1 to 9, each cut to fit its own suffix. The tenth needs 10
        // characters for " - copy 10", so one more letter goes and 245 are left.
        QStringList nine{QString(248, u'a') + " - copy"};
        for (int n = 2; n <= 9; ++n)
            nine << QString(246, u'a') + " - copy " + QString::number(n);
        QTest::newRow("255 cut, 10") << long255 << nine << QString(245, u'a') + " - copy 10";
        // User-perceived characters: a letter with its combining mark counts once.
        const QString accented = QString(254, u'a') + QStringLiteral("e\u0301");
        // The name is 256 UTF-16 units long but 255 characters as a reader counts them. The copy
        // keeps the first 248, all plain letters, and adds the 7 of the suffix.
        QTest::newRow("graphemes") << accented << QStringList{} << QString(248, u'a') + " - copy";
    }
    void copyNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QCOMPARE(MyProjectSummary::makeDuplicateName(name, QSet<QString>(taken.begin(), taken.end())), expected);
    }

    // The save may be answered with or without an entity tag. Either way the new row needs a
    // version, since deleting it later sends one.
    void duplicateAddsTheCopyAtTheTop_data()
    {
        QTest::addColumn<bool>("saveWithoutTag");
        QTest::newRow("tagged") << false;
        QTest::newRow("answered without tag") << true;
    }
    void duplicateAddsTheCopyAtTheTop()
    {
        QFETCH(bool, saveWithoutTag);
        auto model = loadedModel(3);
        service.saveWithoutTag = saveWithoutTag;
        const V3ProjectSummary source = model->items().at(1);
        model->requestDuplicate(source.remoteId);
        QCOMPARE(model->alertKind(), MyProjectListViewModel::AlertKind::Duplicate);
        QCOMPARE(model->duplicateProjectName(), source.name + " - copy");
        QSignalSpy resets(model->rows(), &QAbstractItemModel::modelReset);
        model->confirmDuplicate();
        // The alert closes on confirming, before the copy is fetched and saved.
        QVERIFY(!model->alertState());
        QTRY_COMPARE(model->count(), 4);
        QCOMPARE(model->items().first().name, source.name + " - copy");
        QVERIFY(!model->items().first().version.isEmpty());
        // The new row at the top moves the source from row 1 to row 2 and leaves it otherwise
        // unchanged. No reset is sent, so the copy was inserted without reloading the list.
        QCOMPARE(model->items().at(2), source);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(toastTexts(), QStringList{"Project duplicated"});
        QCOMPARE(events, QStringList{"project_duplicated"});
        QVERIFY(!model->isLoading());
    }

    void duplicateRefusedByTheLimitIsShown()
    {
        auto model = loadedModel(3);
        // The key contains the new project's name, so it has to match the name passed to
        // duplicate() below, or the save would succeed.
        service.failures.insert("saveProject Song 1 - copy",
                                [] { throw V3APIError::projectLimitReached(3, 3, std::nullopt); });
        runTask(model->duplicate(model->items().last(), QStringLiteral("Song 1 - copy")));
        QCOMPARE(model->count(), 3);
        // The refusal is recorded as an event of its own in place of project_duplicated, and its
        // one toast shows the count against the limit.
        QCOMPARE(events, QStringList{"limit_reached"});
        QCOMPARE(toastTexts().size(), 1);
        QVERIFY2(toastTexts().first().contains("3/3"), qPrintable(toastTexts().first()));
        QVERIFY(!model->isLoading());
    }

    void duplicateFetchFails()
    {
        auto model = loadedModel(1);
        const QString id = model->items().first().remoteId;
        service.failures.insert("getProject " + id, [] { throw V3APIError(V3APIError::Case::networkError); });
        runTask(model->duplicate(model->items().first(), QStringLiteral("copy")));
        QCOMPARE(toastTexts(), QStringList{"Failed to duplicate project"});
        // The source is fetched before anything is saved, so a failed fetch must leave no save
        // call behind.
        QVERIFY(!service.calls.contains("saveProject copy"));
    }

    // --- delete ---

    void deleteOutcomes_data()
    {
        // Each row pairs an answer to the delete with what the user is left with. "Not found"
        // keeps the row off the list, as the project is gone anyway. A conflict can only be
        // offered for a decision when the server's copy came with it; without one it ends in the
        // same toast as other errors.
        QTest::addColumn<int>(
            "outcome"); // 0 ok, 1 not found, 2 conflict with copy, 3 without, 4 other, 5 not an API error
        QTest::addColumn<bool>("restored");
        QTest::addColumn<MyProjectListViewModel::AlertKind>("alert");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QStringList>("recorded");
        using Alert = MyProjectListViewModel::AlertKind;
        QTest::newRow("deleted") << 0 << false << Alert::None << QStringList{"Project deleted"}
                                 << QStringList{"project_deleted"};
        QTest::newRow("already gone") << 1 << false << Alert::DeleteAlreadyDeleted << QStringList{} << QStringList{};
        QTest::newRow("conflict") << 2 << true << Alert::DeleteConflict << QStringList{} << QStringList{};
        QTest::newRow("conflict, no copy")
            << 3 << true << Alert::None << QStringList{"Failed to delete project"} << QStringList{};
        QTest::newRow("server error") << 4 << true << Alert::None << QStringList{"Failed to delete project"}
                                      << QStringList{};
        // An exception of another type than V3APIError must be caught as well, or the row would
        // stay missing.
        QTest::newRow("other error") << 5 << true << Alert::None << QStringList{"Failed to delete project"}
                                     << QStringList{};
    }
    void deleteOutcomes()
    {
        QFETCH(int, outcome);
        QFETCH(bool, restored);
        QFETCH(MyProjectListViewModel::AlertKind, alert);
        QFETCH(QStringList, toasts);
        QFETCH(QStringList, recorded);
        auto model = loadedModel(3);
        // The middle of three rows, so that a restore at the top or at the end would be noticed.
        const V3ProjectSummary row = model->items().at(1);
        const V3PersistedProjectResponse server = *service.find(row.remoteId);
        // The call text includes the listed version, so a failure or gate set under it takes
        // effect only if the model sends that version.
        const QString call = "deleteProject " + row.remoteId + u' ' + row.version;
        if (outcome == 1)
            service.failures.insert(call, [] { throw V3APIError(V3APIError::Case::notFound); });
        if (outcome == 2)
            service.failures.insert(call, [server] { throw V3APIError::conflict(server); });
        if (outcome == 3)
            service.failures.insert(call, [] { throw V3APIError::conflict(std::nullopt); });
        if (outcome == 4)
            service.failures.insert(call, [] { throw V3APIError(V3APIError::Case::serverError); });
        if (outcome == 5)
            service.failures.insert(call, [] { throw std::runtime_error("socket"); });
        Gate gate;
        // Holds the delete, so the checks after confirmDelete() see the model before any answer:
        // the row is already off the list and no longer selected.
        service.gates.insert(call, &gate);
        model->toggleSelection(row.remoteId);
        model->requestDelete(row.remoteId);
        QCOMPARE(model->alertKind(), MyProjectListViewModel::AlertKind::Delete);
        QCOMPARE(model->alertProjectName(), row.name);
        model->confirmDelete();
        QVERIFY(!ids(*model).contains(row.remoteId));
        QCOMPARE(model->selectedProjectID(), std::nullopt);
        gate.release();
        settle();
        QCOMPARE(model->count(), restored ? 3 : 2);
        // The row comes back whole and at its old index 1.
        if (restored)
            QCOMPARE(model->items().at(1), row);
        QCOMPARE(model->alertKind(), alert);
        QCOMPARE(toastTexts(), toasts);
        QCOMPARE(events, recorded);
    }

    void restoreAfterARefreshDoesNotRepeatTheRow()
    {
        auto model = loadedModel(3);
        const V3ProjectSummary row = model->items().at(1);
        const QString call = "deleteProject " + row.remoteId + u' ' + row.version;
        Gate gate;
        service.gates.insert(call, &gate);
        service.failures.insert(call, [] { throw V3APIError(V3APIError::Case::serverError); });
        // Takes the row off at once while the call waits. The refresh then lists it again, because
        // the service still has it.
        model->deleteProject(row);
        runTask(model->refresh());
        // The failure now calls for a restore, but the row is already back; it has to be found by
        // id, not inserted a second time.
        gate.release();
        settle();
        QCOMPARE(model->count(), 3);
        QCOMPARE(ids(*model).count(row.remoteId), 1);
    }

    void restoreBeyondTheEndAppends()
    {
        auto model = loadedModel(3);
        const V3ProjectSummary row = model->items().at(2);
        // The row is still listed at 2, so the index 7 is ignored and the count stays at 3.
        model->restoreRow(row, 7);
        QCOMPARE(model->count(), 3);
        QCOMPARE(model->items().last(), row);
        V3ProjectSummary other = row;
        other.remoteId = QStringLiteral("elsewhere");
        // This id is not listed, so 9 is taken as the end of the list.
        model->restoreRow(other, 9);
        QCOMPARE(model->items().last().remoteId, QStringLiteral("elsewhere"));
    }

    void conflictReviewAndForceDelete()
    {
        auto model = loadedModel(2);
        const V3ProjectSummary row = model->items().at(0);
        V3PersistedProjectResponse server = *service.find(row.remoteId);
        // Gives the server's copy a tag unlike the listed one, so that the review can be seen to
        // open that copy.
        server.etag = QStringLiteral("\"v2\"");
        service.failures.insert("deleteProject " + row.remoteId + u' ' + row.version,
                                [server] { throw V3APIError::conflict(server); });
        // Selects the row that is not deleted, to follow its selection through both deletes.
        model->toggleSelection(model->items().at(1).remoteId);
        model->deleteProject(row);
        settle();
        QCOMPARE(model->alertKind(), MyProjectListViewModel::AlertKind::DeleteConflict);
        model->resolveDeleteReviewChanges();
        QTRY_VERIFY(model->sampleSelectionPresentation());
        QCOMPARE(model->sampleSelectionPresentation()->etag, QStringLiteral("\"v2\""));
        // The conflict has put the row back in its place before the review.
        QCOMPARE(model->items().at(0), row);

        // The failure set above still applies, so this delete meets the same conflict and raises
        // the alert again.
        model->deleteProject(row);
        settle();
        const QString kept = *model->selectedProjectID();
        model->resolveDeleteForceDelete();
        QVERIFY(!ids(*model).contains(row.remoteId));
        settle();
        // The forced delete still carries the version of the listed row, not the "v2" of the
        // server's copy.
        QVERIFY(service.calls.contains("forceDeleteProject " + row.remoteId + u' ' + row.version));
        QVERIFY(!service.find(row.remoteId));
        QCOMPARE(model->selectedProjectID(), kept);
        QCOMPARE(toastTexts().last(), QStringLiteral("Project deleted"));
        // Not the case it expects: nothing.
        model->resolveDeleteForceDelete();
        model->confirmDuplicate();
        model->confirmDelete();
        QCOMPARE(model->count(), 1);
    }

    void failedForceDeleteRestores()
    {
        auto model = loadedModel(2);
        const V3ProjectSummary row = model->items().at(0);
        // Sets the alert directly with no delete before it, so the row is still listed when the
        // forced delete starts and has to be taken off and restored by that step alone.
        model->setAlertState(MyProjectAlertState{
            MyProjectAlertState::DeleteConflict{PresentedProject::of(row), *service.find(row.remoteId)}});
        service.failures.insert("forceDeleteProject " + row.remoteId + u' ' + row.version,
                                [] { throw V3APIError(V3APIError::Case::serverError); });
        model->resolveDeleteForceDelete();
        settle();
        QCOMPARE(model->items().at(0), row);
        QCOMPARE(toastTexts(), QStringList{"Failed to delete project"});
        QVERIFY(!model->alertState());
    }

    void alertTitlesFollowTheLanguage()
    {
        auto model = loadedModel(1);
        model->requestDelete(model->items().first().remoteId);
        QCOMPARE(model->alertTitle(), QStringLiteral("Delete Project"));
        // The alert stays the same and only the language changes, so the title has to be worked
        // out each time it is read. Its id holds no translated text and does not change with it.
        Localization::setResolver([] { return true; });
        QCOMPARE(model->alertTitle(), QStringLiteral("プロジェクトを削除"));
        Localization::setResolver([] { return false; });
        QCOMPARE(model->alertState()->id(), "delete_" + model->items().first().remoteId);
    }

    // --- preview ---

    void previewFillsTheSlots()
    {
        // Nine tracks are one more than the player has slots (0 to 7). Each edit below gives one
        // track a case of its own, and the calls are checked by slot number.
        service.add(QStringLiteral("Nine"), 9);
        V3PersistedProjectResponse &stored = service.stored.first();
        QList<V3Track> &tracks = stored.project.trackData.tracks;
        // A track without samples leaves its slot empty; the later tracks keep their own numbers
        // and don't move up.
        tracks[0].samples.clear();
        // Track 1 now has two files, and the added one is expected in its slot.
        tracks[1].samples[0].paths << QStringLiteral("Nine/high-1.wav");
        // Gives this sample a key of its own, which is passed on with its file. The samples
        // without one show "-" in the log.
        tracks[2].samples[0].chordProgression = V3ChordProgression{};
        tracks[2].samples[0].chordProgression->key = ScaleKey::fromName(QStringLiteral("F#"));
        // Volume and effect amounts are held between 0 and 1: 1.7 and 1.4 become 1, and -0.3
        // becomes 0.
        tracks[3].volume = 1.7;
        tracks[3].effects =
            QList<V3TrackEffect>{V3TrackEffect::make("reverb", 1.4), V3TrackEffect::make("delay", -0.3)};
        auto model = makeModel();
        runTask(model->loadProjects());
        model->togglePreview(model->items().first().remoteId);
        QTRY_COMPARE(model->playingProjectID(), model->items().first().remoteId);
        // Keeps the lines of the first player only, dropping the file fetch from the log.
        const QStringList calls = audioLog.filter(QStringLiteral("#1 "));
        QVERIFY(!calls.join('\n').contains("add 0 "));
        QVERIFY(calls.contains("#1 add 1 high-1.wav 90 -"));
        QVERIFY(calls.contains("#1 add 2 low-2.wav 90 F#"));
        QVERIFY(calls.contains("#1 volume 3 1"));
        QVERIFY(calls.contains("#1 effect 3 reverb 1"));
        QVERIFY(calls.contains("#1 effect 3 delay 0"));
        QVERIFY(calls.contains("#1 add 7 low-7.wav 90 -"));
        // Track 7 filled the last slot, so the ninth track is left out.
        QVERIFY(!calls.join('\n').contains("add 8 "));
        // Start comes last, after every file, volume and effect is in place.
        QCOMPARE(calls.last(), QStringLiteral("#1 start"));
        QCOMPARE(events, QStringList{"playback_control"});
        QVERIFY(!model->loadingAudioProjectID());
        // Pressing it again stops it.
        model->togglePreview(model->items().first().remoteId);
        settle();
        QVERIFY(!model->playingProjectID());
        QVERIFY(!model->audioSequencer());
        // Stop has to come before cleanup, and nothing may follow them.
        QCOMPARE(audioLog.mid(audioLog.size() - 2), (QStringList{"#1 stop", "#1 cleanup"}));
    }

    void failedStartStopsAndCleansItsPlayer()
    {
        auto model = loadedModel(1);
        // The player is made and filled but fails to start. It must be stopped and cleaned up all
        // the same, and no loading or playing mark may be left.
        configureSequencer = [](FakeSequencer &s) { s.failStart = true; };
        model->togglePreview(model->items().first().remoteId);
        settle();
        QVERIFY(audioLog.contains("#1 stop"));
        QVERIFY(audioLog.contains("#1 cleanup"));
        QVERIFY(!model->audioSequencer());
        QVERIFY(!model->playingProjectID());
        QVERIFY(!model->loadingAudioProjectID());
        QCOMPARE(toastTexts(), QStringList{"Failed to play audio"});
    }

    void supersededLoadKeepsAwayFromTheNewerOne_data()
    {
        QTest::addColumn<bool>("oldFails");
        QTest::newRow("cancelled") << false;
        QTest::newRow("fails late") << true;
    }
    void supersededLoadKeepsAwayFromTheNewerOne()
    {
        QFETCH(bool, oldFails);
        auto model = loadedModel(2);
        const QString a = model->items().at(0).remoteId, b = model->items().at(1).remoteId;
        Gate slow;
        service.gates.insert("getProject " + a, &slow);
        if (oldFails)
            service.failures.insert("getProject " + a, [] { throw V3APIError(V3APIError::Case::networkError); });
        model->togglePreview(a);
        QCOMPARE(model->loadingAudioProjectID(), a);
        Gate holdB;
        // Holds b at its start, so b is still loading when a's old load ends and its spinner can
        // be checked.
        configureSequencer = [&holdB](FakeSequencer &s) { s.startGate = &holdB; };
        model->togglePreview(b);
        QCOMPARE(model->loadingAudioProjectID(), b);
        slow.release();
        settle();
        QVERIFY2(model->loadingAudioProjectID() == b, "the superseded load cleared the newer one's spinner");
        holdB.release();
        QTRY_COMPARE(model->playingProjectID(), b);
        QVERIFY(model->audioSequencer());
        // Here #1 is b's player: a was stopped before it got as far as making one.
        QVERIFY(!audioLog.contains("#1 cleanup"));
        QCOMPARE(toastTexts(), QStringList{});
    }

    void loadCancelledWhileStartingNeverLoopsTwice()
    {
        auto model = loadedModel(2);
        const QString a = model->items().at(0).remoteId, b = model->items().at(1).remoteId;
        Gate holdA;
        // Holds a inside its start, later than the fetch: its player exists and may begin to sound
        // after b has taken over.
        configureSequencer = [&holdA](FakeSequencer &s) { s.startGate = &holdA; };
        model->togglePreview(a);
        settle();
        QVERIFY(audioLog.contains("#1 start"));
        // Lets the second player start without waiting; the first keeps the gate it was given.
        configureSequencer = {};
        model->togglePreview(b);
        QTRY_COMPARE(model->playingProjectID(), b);
        holdA.release();
        settle();
        // The first player, started after it was superseded, goes down; the second keeps playing.
        QVERIFY(audioLog.contains("#1 stop"));
        QVERIFY(audioLog.contains("#1 cleanup"));
        QVERIFY(!audioLog.contains("#2 stop"));
        QCOMPARE(model->playingProjectID(), b);
    }

    void deletingOrDuplicatingThePlayingRowStopsIt_data()
    {
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("delete") << false;
        QTest::newRow("duplicate") << true;
    }
    void deletingOrDuplicatingThePlayingRowStopsIt()
    {
        QFETCH(bool, duplicate);
        auto model = loadedModel(2);
        const V3ProjectSummary row = model->items().at(0);
        model->togglePreview(row.remoteId);
        QTRY_COMPARE(model->playingProjectID(), row.remoteId);
        // Duplicating goes through the alert and deleting is called directly, but both must stop
        // the preview of the row they act on.
        if (duplicate) {
            model->requestDuplicate(row.remoteId);
            model->confirmDuplicate();
        } else {
            model->deleteProject(row);
        }
        settle();
        QVERIFY(!model->playingProjectID());
        QVERIFY(audioLog.contains("#1 stop"));
        QVERIFY(audioLog.contains("#1 cleanup"));
    }

    void leavingTheScreenCancelsTheLoadAndStops()
    {
        auto model = loadedModel(2);
        model->togglePreview(model->items().at(0).remoteId);
        QTRY_VERIFY(model->playingProjectID());
        Gate hold;
        // Set only once the first preview plays, so it holds the second one at its file fetch,
        // before a player is made.
        filesGate = &hold;
        model->togglePreview(model->items().at(1).remoteId);
        QTRY_VERIFY(model->loadingAudioProjectID());
        // The first player goes down as soon as another row is pressed, not when the new one is
        // ready.
        QVERIFY(audioLog.contains("#1 cleanup"));
        model->stopPreviewOnDisappear();
        QVERIFY(!model->loadingAudioProjectID());
        QVERIFY(!model->isPreviewLoadRunning());
        hold.release();
        settle();
        // The fetch is released after the screen was left; the cancelled load must not go on to
        // make a second player.
        QCOMPARE(sequencersMade, 1);
        QVERIFY(!model->playingProjectID());
        QVERIFY(!model->loadingAudioProjectID());
        QCOMPARE(toastTexts(), QStringList{});
    }

    void openStopsThePreview()
    {
        auto model = loadedModel(1);
        model->togglePreview(model->items().first().remoteId);
        QTRY_VERIFY(model->playingProjectID());
        runTask(model->onTapNavigationConfirmationButton(model->items().first()));
        QVERIFY(!model->playingProjectID());
        // The files go along with the player, so nothing of the preview is kept once a project is
        // opened.
        QVERIFY(!model->audioFiles());
        QVERIFY(audioLog.contains("#1 cleanup"));
    }
};

QTEST_GUILESS_MAIN(tst_MyProjectListViewModel)
#include "tst_MyProjectListViewModel.moc"
