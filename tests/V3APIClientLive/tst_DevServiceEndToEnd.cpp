// The live client against the real development service: a sign-in with a
// real PKCE pair, then create, save, replace, a stale replace (a conflict
// that carries the service's copy), and sign-out.

#include "DevServiceSession.h"

#include <QJsonArray>

#include <QTest>

// Drives the live client through one shared DevServiceSession, which starts before the first test
// and stops after the last. Outcomes come back through outcomeOf, which reports success or the
// error case and fills the optional passed to it with the response. The first test signs in step
// by step and ends by logging out, so the two tests after it sign in again before their first
// client call. Within a test the calls build on one another: ids and tags from one response are
// the input of the next, so their order matters.
class TestDevServiceEndToEnd : public QObject {
    Q_OBJECT

    DevServiceSession m_service;

    QString authorizationCode(const OAuth2PKCEAuthenticatorRequest &request)
    {
        return m_service.authorizationCode(request);
    }
    bool signIn(const V3APIClient &client) { return m_service.signIn(client); }

private slots:
    void initTestCase()
    {
        // An empty optional means the session started, and value_or keeps the message expression
        // valid in that case. A failure here makes Qt Test skip the tests but still run
        // cleanupTestCase, so stop() is also called after a start that failed.
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }
    void cleanupTestCase() { m_service.stop(); }

    void signInCreateSaveReplaceConflict()
    {
        // The default live configuration: base address and language from the environment.
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient();

        // One attempt has to serve both steps: the code is requested with its parameters, and the
        // exchange below sends its verifier. A second attempt would have another verifier, and
        // PKCE ties the code to the first.
        const OAuth2PKCEAuthenticatorRequest attempt(OAuth2Parameter(AppEnvironment::development()));
        // 128 characters is the longest verifier that PKCE allows; the shortest is 43.
        QCOMPARE(attempt.codeVerifier.size(), 128);
        const QString code = authorizationCode(attempt);
        QVERIFY(!code.isEmpty());
        std::optional<V3TokenResponse> token;
        QVERIFY(outcomeOf(client.token({code, attempt.parameters.redirectURI, attempt.codeVerifier,
                                        attempt.parameters.clientID, attempt.parameters.scope}),
                          &token)
                    .succeeded);
        QVERIFY(token->accessToken && token->tokenType);
        // The lambda is a coroutine that reaches the token and the session through its captures.
        // The closure is a temporary that lives until runTask returns, so the task has to be
        // finished by then. The token must be in the key chain before the signed-in calls that
        // follow.
        runTask([&]() -> QCoro::Task<int> {
            co_await m_service.keyChain.client().saveToken(token);
            co_return 0;
        }());
        std::optional<V3UserResponse> user;
        QVERIFY(outcomeOf(client.getUserStatus(), &user).succeeded);
        QCOMPARE(user->email, DevServiceSession::email);

        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(client.getTags(), &tags).succeeded);
        // Guards firstKey() below, which must not be called on an empty map.
        QVERIFY(!tags->genres.isEmpty());

        std::optional<V3ProjectResponse> created;
        QVERIFY(outcomeOf(client.createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}),
                          &created)
                    .succeeded);
        QVERIFY(!created->project.trackData.tracks.isEmpty());

        std::optional<V3PersistedProjectResponse> saved;
        QVERIFY(outcomeOf(client.saveProject(created->project), &saved).succeeded);
        QVERIFY(!saved->remoteId.isEmpty());
        // The tag is dereferenced several times further down. QVERIFY leaves the test on failure,
        // so those lines are reached only with a tag present.
        QVERIFY(saved->etag && !saved->etag->isEmpty());
        QCOMPARE(saved->project.trackData.tracks.size(), created->project.trackData.tracks.size());

        V3Project edited = saved->project;
        edited.name = QStringLiteral("Edited on this machine");
        std::optional<V3PersistedProjectResponse> replaced;
        // The tag from the save says which stored copy the edit is based on. It is still the
        // current one here, so the replace goes through and the service issues a new tag.
        QVERIFY(outcomeOf(client.replaceProject(saved->remoteId, edited, *saved->etag), &replaced).succeeded);
        QVERIFY(replaced->etag && *replaced->etag != *saved->etag);
        QCOMPARE(replaced->project.name, edited.name);

        // The first tag is stale now: the service answers with its own copy and tag.
        V3Project stale = saved->project;
        stale.name = QStringLiteral("Edited elsewhere");
        // Sends the tag from the save a second time. The replace above has already moved the
        // project on to replaced->etag, so this write must be refused.
        const Outcome conflict = outcomeOf(client.replaceProject(saved->remoteId, stale, *saved->etag));
        QCOMPARE(caseName(conflict), QStringLiteral("conflict"));
        // A conflict reaches the caller as it is, whereas the unauthorized error at the end of
        // this test arrives wrapped.
        QVERIFY(!conflict.wrapped);
        const auto *carried = conflict.apiError->asConflict();
        // Both the conflict and the project inside it can be missing, so they are checked before
        // the comparisons read through them.
        QVERIFY(carried && carried->serverProject);
        QCOMPARE(carried->serverProject->remoteId, saved->remoteId);
        QCOMPARE(carried->serverProject->etag, replaced->etag);
        // The carried name is that of the accepted edit, not "Edited elsewhere", so the refused
        // write changed nothing.
        QCOMPARE(carried->serverProject->project.name, edited.name);

        std::optional<V3PersistedProjectResponse> fetched;
        QVERIFY(outcomeOf(client.getProject(saved->remoteId), &fetched).succeeded);
        // A separate fetch confirms it: the current tag is still the one the accepted replace
        // returned.
        QCOMPARE(fetched->etag, replaced->etag);

        // Signing out on the service ends the token.
        QVERIFY(outcomeOf(client.logout()).succeeded);
        // The key chain is not touched by the test after logout; the same client simply asks again
        // and must now be turned away.
        const Outcome after = outcomeOf(client.getUserStatus());
        QCOMPARE(caseName(after), QStringLiteral("unauthorized"));
        QVERIFY(after.wrapped);
    }

    // Every other operation once, through the whole chain.
    void everyOperation()
    {
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient();
        QVERIFY(signIn(client));

        std::optional<QList<V3GenreGroupBpmRange>> groups;
        QVERIFY(outcomeOf(client.getGenreGroupsBpmsKeys(), &groups).succeeded);
        QVERIFY(!groups->isEmpty());
        QVERIFY(groups->at(0).minBpm <= groups->at(0).maxBpm);

        V3SamplesRequest samplesRequest;
        samplesRequest.stem = V3Stem::drums;
        std::optional<V3SamplesResponse> page;
        QVERIFY(outcomeOf(client.getSamples(samplesRequest, 1, 5), &page).succeeded);
        QVERIFY(!page->samples.isEmpty());
        // Five is an upper limit, as a page may hold fewer. The check before it makes sure that
        // at(0) exists.
        QVERIFY(page->samples.size() <= 5);
        QCOMPARE(page->samples.at(0).stemId, V3Stem::drums);

        std::optional<V3StemSearchQueryResponse> found;
        QVERIFY(outcomeOf(client.searchStemsByQuery({"drums", 3, V3Stem::drums}), &found).succeeded);
        QVERIFY(!found->samples.isEmpty() && found->samples.size() <= 3);
        // The count may be larger than the list, which is capped at 3: 3 samples with a count of
        // 40 would pass.
        QVERIFY(found->count >= found->samples.size());

        std::optional<V3VorlDownloadUsageResponse> before, after;
        QVERIFY(outcomeOf(client.getVorlDownloadUsage(), &before).succeeded);
        // A fresh key per run keeps this download from colliding with one recorded by an earlier
        // run against the same service.
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(outcomeOf(client.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, key), &after).succeeded);
        // Compared with the figure read just before, because the account may already have
        // downloads: 4 before must give 5 after.
        QCOMPARE(after->downloadsUsed, before->downloadsUsed + 1);
        // Repeats the same key, so the service has to recognise the request instead of counting it
        // again.
        QCOMPARE(caseName(outcomeOf(client.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, key))),
                 QStringLiteral("duplicateRequest"));

        std::optional<V3ProjectResponse> created, updated;
        QVERIFY(outcomeOf(client.createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
        V3Project renamed = created->project;
        renamed.name = QStringLiteral("Renamed");
        QVERIFY(outcomeOf(client.updateProject({renamed}), &updated).succeeded);
        QCOMPARE(updated->project.name, renamed.name);
        // The answer is converted into a new domain project with a local id of its own, so the
        // names match while the ids differ.
        QVERIFY(updated->project.id != renamed.id);

        std::optional<V3PersistedProjectResponse> saved, forced;
        QVERIFY(outcomeOf(client.saveProject(renamed), &saved).succeeded);
        std::optional<V3ProjectListResponse> list;
        QVERIFY(outcomeOf(
                    client.listProjects(1, 50, ProjectSortField::updatedAt, ProjectSortOrder::descending, std::nullopt),
                    &list)
                    .succeeded);
        // Sorting by last update, newest first, should put the project just saved within the first
        // 50 even on a full account. The search goes by remote id and does not insist on a
        // position.
        QVERIFY(std::any_of(list->projects.begin(), list->projects.end(),
                            [&](const V3ProjectSummary &s) { return s.remoteId == saved->remoteId; }));

        // Force overwrites whatever the tag; a plain delete with the stale tag is a conflict.
        QVERIFY(
            outcomeOf(client.forceReplaceProject(saved->remoteId, saved->project, QStringLiteral("\"stale\"")), &forced)
                .succeeded);
        // The forced replace must issue a new tag too, since the next two deletes depend on it:
        // the tag from the save is now outdated and is refused, and the forced one is accepted.
        // Swapped round, the first delete would remove the project and the second would find
        // nothing to conflict with.
        QVERIFY(forced->etag != saved->etag);
        QCOMPARE(caseName(outcomeOf(client.deleteProject(saved->remoteId, *saved->etag))), QStringLiteral("conflict"));
        QVERIFY(outcomeOf(client.deleteProject(saved->remoteId, *forced->etag)).succeeded);
        QCOMPARE(caseName(outcomeOf(client.getProject(saved->remoteId))), QStringLiteral("notFound"));

        std::optional<V3PersistedProjectResponse> second, third;
        V3Project another = renamed;
        // The copy gets a new local id before it is saved, and again before the next save, so that
        // both count as separate projects with the same content.
        another.id = QUuid::createUuid();
        QVERIFY(outcomeOf(client.saveProject(another), &second).succeeded);
        // The inner quotes belong to the tag, as HTTP entity tags are quoted strings. This one
        // does not come from the save, and the forced delete must succeed regardless.
        QVERIFY(outcomeOf(client.forceDeleteProject(second->remoteId, QStringLiteral("\"stale\""))).succeeded);
        another.id = QUuid::createUuid();
        QVERIFY(outcomeOf(client.saveProject(another), &third).succeeded);
        QVERIFY(outcomeOf(client.permanentlyDeleteProject(third->remoteId, *third->etag)).succeeded);
        // The second attempt uses the same tag and must report a missing project, not a conflict.
        QCOMPARE(caseName(outcomeOf(client.permanentlyDeleteProject(third->remoteId, *third->etag))),
                 QStringLiteral("notFound"));
    }

    // A project that another client stored with values this one cannot type
    // (and keys it does not know) is fetched, edited and replaced here; the
    // service's copy keeps every such value as it was.
    void untypedValuesSurviveAFetchAndReplace()
    {
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient();
        QVERIFY(signIn(client));
        // Several values here do not fit the typed model: 127.5 in a list of whole tempos, a fill
        // with nothing but an id, and the extra key "loudness". The track below adds "colour" in
        // the same way.
        const QJsonObject sample{
            {"id", "s1"},
            {"name", "Keys"},
            {"stem_id", "bc"},
            {"stem_name", "Chords"},
            {"pack_id", "p"},
            {"pack_name", "Pack"},
            {"chord_id", "c"},
            {"instrument_id", "i"},
            {"instrument_name", "Piano"},
            {"phrase_id", "ph"},
            {"paths", QJsonArray{"https://cdn.example/k_120_bc_h1_001.wav"}},
            {"outro_path", QJsonObject{{"url", "https://cdn.example/o.wav"}}},
            {"genres", QJsonObject{{"pop", "Pop"}}},
            {"chord_progression",
             QJsonObject{{"key_id", "k"}, {"key", "Am"}, {"progression", "Am-F"}, {"voicing", "open"}}},
            {"original_bpm", 120},
            {"bpms", QJsonArray{120, 127.5}},
            {"bpm_range", QJsonArray{100, 140}},
            {"fills", QJsonArray{QJsonObject{{"id", "f1"}}}},
            {"loudness", QJsonObject{{"lufs", -14.5}}}};
        const QJsonObject trackData{{"tracks", QJsonArray{QJsonObject{{"id", "t1"},
                                                                      {"stem", "bc"},
                                                                      {"stem_name", "Chords"},
                                                                      {"volume", 0.5},
                                                                      {"samples", QJsonArray{sample}},
                                                                      {"colour", "#ff0000"}}}}};
        const QJsonObject stored{{"name", "From elsewhere"}, {"key", "Am"}, {"bpm", 120}, {"track_data", trackData}};
        QJsonObject answer;
        // Posts the JSON directly, because a project built from the client's own types could not
        // contain these values.
        QCOMPARE(m_service.signedRequest("POST", "/api/internal/v3/mobile/projects/save",
                                         QJsonDocument(QJsonObject{{"project", stored}}).toJson(), {}, &answer),
                 201);
        // Missing keys give an empty string rather than an error along this chain, so the next
        // check also catches an answer of another shape.
        const QString remoteId = answer.value("project").toObject().value("id").toString();
        QVERIFY(!remoteId.isEmpty());

        std::optional<V3PersistedProjectResponse> fetched, replaced;
        QVERIFY(outcomeOf(client.getProject(remoteId), &fetched).succeeded);
        // The edit starts from a copy of the fetched project, which carries the untyped values
        // along. A project built afresh from the typed fields would lose them.
        V3Project edited = fetched->project;
        edited.name = QStringLiteral("Renamed here");
        QVERIFY(outcomeOf(client.replaceProject(remoteId, edited, *fetched->etag), &replaced).succeeded);

        QJsonObject after;
        // Read back as plain JSON, since a fetch through the client would pass the mapping again
        // and could hide a loss.
        QCOMPARE(m_service.signedRequest("GET", "/api/internal/v3/mobile/projects/" + remoteId, {}, {}, &after), 200);
        const QJsonObject project = after.value("project").toObject();
        QCOMPARE(project.value("name").toString(), edited.name);
        // Object equality goes through nested keys and values and ignores key order. A dropped
        // value fails here, and so does an added key, even one set to null.
        QCOMPARE(project.value("track_data").toObject(), trackData);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceEndToEnd)
#include "tst_DevServiceEndToEnd.moc"
