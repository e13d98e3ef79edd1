// The project list model over the real development service: paging past the
// first twenty, a copy, a delete the service agrees with, a delete refused
// because another device changed the project, and a preview on the offline
// preview sequencer with the files the shared fetcher downloads.
#include "MyProjectFeature/MyProjectListViewModel.h"

#include "AudioSequencer/AudioSequencer.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "tests/support/Notices.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include "tests/support/RunTask.h"

#include <QJsonDocument>
#include <QSet>
#include <QTest>

using testing::runTask;

// The cases share one signed-in service and its projects, and Qt Test runs them in the order
// declared. The paging case needs exactly the 25 saved at the start, so it comes before the case
// that force-deletes one of them. The copy made in between is deleted by its own case.
class tst_MyProjectListLive : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    // Optional because the override can be set up only once the client exists, and so that it can
    // be ended before the service stops.
    std::optional<Dependencies::Scope> m_scope;
    V3APIClient m_client;
    QStringList m_saved; // remote ids, oldest first
    QStringList m_events;
    // Shared ownership keeps each sequencer readable here after the model has let go of it.
    QList<std::shared_ptr<AudioSequencer>> m_sequencers;

    std::unique_ptr<MyProjectListViewModel> makeModel()
    {
        // Only the sequencer factory is replaced; the rest of the live preview audio, downloads
        // included, stays in use.
        MyProjectPreviewAudio audio = MyProjectPreviewAudio::live();
        audio.makeSequencer = [this](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.manualRendering = true;
            auto sequencer = std::make_shared<AudioSequencer>(bpm, std::move(key), options);
            m_sequencers << sequencer;
            return sequencer;
        };
        return std::make_unique<MyProjectListViewModel>(std::move(audio));
    }

private slots:
    void initTestCase()
    {
        notices::record();
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = V3APIClientLive::makeLiveV3APIClient();
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<V3APIClient>(m_client);
            AnalyticsClient analytics = AnalyticsClient::unimplemented();
            analytics.track = [this](const AnalyticsEvent &event) { m_events << event.name(); };
            d.set<AnalyticsClient>(analytics);
        }));
        QVERIFY(m_service.signIn(m_client));
        // Leaves room for the 25 projects below and the copy a later case adds.
        QCOMPARE(m_service.control("POST", QStringLiteral("limits"), QJsonObject{{"projects", 100}}), 200);

        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(m_client.getTags(), &tags).succeeded);
        std::optional<V3ProjectResponse> created;
        // The genre comes from the service's own tags rather than a fixed name, so the request
        // holds one it knows. The created project is the template for all those saved below.
        QVERIFY(outcomeOf(m_client.createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}),
                          &created)
                    .succeeded);
        for (int i = 1; i <= 25; ++i) {
            V3Project project = created->project;
            // A fresh id per save makes 25 separate projects out of the one template.
            project.id = QUuid::createUuid();
            // Padded to two digits: "Live 01" to "Live 25".
            project.name = QStringLiteral("Live %1").arg(i, 2, 10, QChar(u'0'));
            std::optional<V3PersistedProjectResponse> saved;
            QVERIFY(outcomeOf(m_client.saveProject(project), &saved).succeeded);
            m_saved << saved->remoteId;
        }
    }
    void cleanupTestCase()
    {
        m_scope.reset();
        m_service.stop();
    }

    void pagesPastTheFirstTwenty()
    {
        auto model = makeModel();
        runTask(model->loadProjects());
        QCOMPARE(model->count(), 20);
        // 25 projects at 20 a page: one full page and one of five.
        QCOMPARE(model->pagination()->pages, 2);
        // Rows near the start ask for nothing; the last six do.
        model->loadMoreIfNeeded(model->items().at(3).remoteId);
        QVERIFY(!model->isLoadingMore());
        // With 20 rows loaded the last six are indexes 14 to 19, so 16 is among them and 3 above
        // is not.
        model->loadMoreIfNeeded(model->items().at(16).remoteId);
        // Checked with no turn of the event loop in between: the flag has to be up as soon as the
        // call returns, or a second request could start.
        QVERIFY(model->isLoadingMore());
        QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingMore(), 10000);
        QCOMPARE(model->count(), 25);
        QSet<QString> listed;
        for (const V3ProjectSummary &row : model->items())
            listed.insert(row.remoteId);
        // Together with the count of 25 this shows that no project is missing and none is listed
        // twice across the two pages.
        QCOMPARE(listed, QSet<QString>(m_saved.begin(), m_saved.end()));
        // Newest first over the seam between the pages too; equal times are allowed.
        for (int i = 1; i < model->count(); ++i)
            QVERIFY(model->items().at(i - 1).updatedAt >= model->items().at(i).updatedAt);
    }

    void duplicateThenDeleteTheCopy()
    {
        auto model = makeModel();
        runTask(model->loadProjects());
        const V3ProjectSummary source = model->items().at(2);
        model->requestDuplicate(source.remoteId);
        QCOMPARE(model->duplicateProjectName(), source.name + QStringLiteral(" - copy"));
        model->confirmDuplicate();
        // Waits for the reloaded list and not just for the end of loading, since the copy has to
        // be its first row.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isLoading() && model->items().first().name == source.name + " - copy", 10000);
        const V3ProjectSummary copy = model->items().first();
        QVERIFY(!m_saved.contains(copy.remoteId));
        std::optional<V3PersistedProjectResponse> fetched;
        // Asks the service directly, so the copy is known to be saved there and not merely shown
        // by the model.
        QVERIFY(outcomeOf(m_client.getProject(copy.remoteId), &fetched).succeeded);
        QCOMPARE(fetched->project.name, copy.name);

        notices::clear();
        model->requestDelete(copy.remoteId);
        model->confirmDelete();
        // The row leaves the list at once, before the service has answered; the toast awaited next
        // marks the end of the delete.
        QVERIFY(model->items().first().remoteId != copy.remoteId);
        QTRY_VERIFY_WITH_TIMEOUT(
            !notices::all().isEmpty() && notices::all().last().text == QStringLiteral("Project deleted"), 10000);
        const Outcome gone = outcomeOf(m_client.getProject(copy.remoteId), &fetched);
        QVERIFY(gone.apiError && gone.apiError->kind() == V3APIError::Case::notFound);
        QVERIFY(m_events.contains("project_duplicated") && m_events.contains("project_deleted"));
    }

    void deleteOfAProjectChangedElsewhere()
    {
        auto model = makeModel();
        runTask(model->loadProjects());
        const V3ProjectSummary row = model->items().at(4);
        // Another device saves it meanwhile: the row's entity tag is stale.
        std::optional<V3PersistedProjectResponse> current;
        QVERIFY(outcomeOf(m_client.getProject(row.remoteId), &current).succeeded);
        V3Project edited = current->project;
        edited.name = row.name + QStringLiteral(" elsewhere");
        std::optional<V3PersistedProjectResponse> replaced;
        // Replacing with the current tag is accepted and changes the tag, which leaves the one in
        // the row out of date.
        QVERIFY(outcomeOf(m_client.replaceProject(row.remoteId, edited, *current->etag), &replaced).succeeded);

        // Passes the row as it was listed, stale tag included, and skips the request and confirm
        // steps.
        model->deleteProject(row);
        QTRY_COMPARE_WITH_TIMEOUT(model->alertKind(), MyProjectListViewModel::AlertKind::DeleteConflict, 10000);
        // After the refusal the project is back at its old index.
        QCOMPARE(model->items().at(4).remoteId, row.remoteId);
        // std::get throws on another kind of alert, so the kind is checked first. The edited name
        // shows that the alert carries the service's present version, not the row's.
        QCOMPARE(std::get<MyProjectAlertState::DeleteConflict>(model->alertState()->value).serverResponse.project.name,
                 edited.name);
        // An earlier case's toast must not pass for this delete's.
        notices::clear();
        model->resolveDeleteForceDelete();
        QTRY_VERIFY_WITH_TIMEOUT(
            !notices::all().isEmpty() && notices::all().last().text == QStringLiteral("Project deleted"), 10000);
        std::optional<V3PersistedProjectResponse> fetched;
        const Outcome gone = outcomeOf(m_client.getProject(row.remoteId), &fetched);
        QVERIFY(gone.apiError && gone.apiError->kind() == V3APIError::Case::notFound);
        // Keeps the list in step with the service, now at 24 projects.
        m_saved.removeAll(row.remoteId);
    }

    void previewPlaysTheFirstSamplesOnTheSequencer()
    {
        auto model = makeModel();
        runTask(model->loadProjects());
        const V3ProjectSummary row = model->items().first();
        model->togglePreview(row.remoteId);
        // Loading is reported as soon as the toggle returns; playing follows once the samples are
        // fetched, hence the long timeout below.
        QCOMPARE(model->loadingAudioProjectID(), row.remoteId);
        QTRY_COMPARE_WITH_TIMEOUT(model->playingProjectID(), row.remoteId, 30000);
        QVERIFY(!model->loadingAudioProjectID());
        // No earlier case starts a preview, so one sequencer in all means this preview made just
        // one.
        QCOMPARE(m_sequencers.size(), 1);
        std::optional<V3PersistedProjectResponse> project;
        QVERIFY(outcomeOf(m_client.getProject(row.remoteId), &project).succeeded);
        const QList<V3Track> &tracks = project->project.trackData.tracks;
        const std::vector<TrackSlot> &loaded = m_sequencers.first()->trackSlots();
        int expected = 0;
        // Slots go by track index, at most eight. A track without samples is skipped but keeps its
        // number: if track 1 is empty, track 2 is still looked for in slot 2.
        for (int i = 0; i < std::min<int>(8, tracks.size()); ++i) {
            if (tracks.at(i).samples.isEmpty())
                continue;
            ++expected;
            QVERIFY2(loaded.at(i).audioFileURL && loaded.at(i).audioFileURL->isLocalFile(),
                     qPrintable(QString::number(i)));
            // Track volumes are held to 0 to 1 on the way to the slot, so 1.2 would load as 1.0.
            QCOMPARE(loaded.at(i).volume, std::clamp(tracks.at(i).volume, 0.0, 1.0));
        }
        // Without this a project whose tracks have no samples would pass with nothing compared.
        QVERIFY(expected > 0);
        QVERIFY(m_sequencers.first()->isEngineStarted());
        // Leaving the screen stops it.
        model->stopPreviewOnDisappear();
        // Both are polled, so the model and the engine may take some turns of the event loop to
        // stop.
        QTRY_VERIFY(!model->playingProjectID());
        QTRY_VERIFY(!m_sequencers.first()->isEngineStarted());
    }
};

// No GUI is needed: a QCoreApplication is enough to run the event loop that the waits depend on.
QTEST_GUILESS_MAIN(tst_MyProjectListLive)
#include "tst_MyProjectListLive.moc"
