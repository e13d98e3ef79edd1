// Projects and account operations over real HTTP, and the end-to-end round of a client:
// sign in with PKCE, create, fetch audio, save, replace with a stale tag, record downloads.

#include "DevServiceProcess.h"

#include <QTest>
#include <QThread>

#include <algorithm>

// Sends HTTP requests to a service running as a separate process and checks status codes, entity
// tags and JSON bodies. One process and one signed-in Api are shared by the tests, and init()
// resets the service's state before each of them, so keys and counts start afresh. Most project
// tests follow one path: created() composes a project that is not stored yet, save() stores it
// under an idempotency key, and the returned ETag is then needed to replace or delete it. Tests
// that stop or restart a service start further processes of their own.
class tst_Projects : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<Api> api;

    // Posts to one of the service's test endpoints and expects 200. A failed QVERIFY in a helper
    // marks the test as failed but returns only from the helper, so the calling test goes on with
    // its next line.
    void control(const std::string &path, const QJsonObject &body = {})
    {
        auto result = service->client()->Post(path, QJsonDocument(body).toJson().toStdString(), "application/json");
        QVERIFY(result && result->status == 200);
    }

    // Asks the service to compose a project and returns it without saving it. If the answer has no
    // "project" object the result is an empty QJsonObject, so a failed request shows up in the
    // caller's later checks and not here.
    QJsonObject created(const QJsonArray &genres = {"house"})
    {
        return Api::json(api->post("/api/internal/v3/mobile/projects", {{"genres", genres}}))
            .value("project")
            .toObject();
    }

    // Sends a first save. The key identifies the attempt: using it again counts as a replay and is
    // not stored as a second project, so tests that save several projects must pass a different
    // key for each.
    httplib::Result save(const QJsonObject &project, const std::string &key)
    {
        return api->post("/api/internal/v3/mobile/projects/save", {{"project", project}}, {{"Idempotency-Key", key}});
    }

    static std::string projectPath(const QString &id) { return "/api/internal/v3/mobile/projects/" + id.toStdString(); }

private slots:
    void initTestCase()
    {
        // The process has to be up before signIn() can get a token from it. That one token serves
        // the whole run, which works because the reset in init() leaves sign-ins valid.
        service = std::make_unique<DevServiceProcess>();
        api = std::make_unique<Api>(Api{*service, service->signIn()});
    }
    void cleanupTestCase()
    {
        // Api was built from *service, so it goes first.
        api.reset();
        service.reset();
    }
    // Qt Test calls this before every test function and every data row. Besides stored projects
    // and used keys, it has to undo limits: one test lowers the project limit to 1, and later ones
    // save several projects.
    void init() { control("/__test/reset"); }

    void createComposesFittingTracks_data()
    {
        QTest::addColumn<QJsonArray>("genres");
        QTest::newRow("one genre") << QJsonArray{"techno"};
        QTest::newRow("several genres") << QJsonArray{"jazz", "lo-fi", "funk"};
        QTest::newRow("no genre") << QJsonArray{};
    }

    void createComposesFittingTracks()
    {
        QFETCH(QJsonArray, genres);
        const QJsonObject project = created(genres);
        // An id is given by the first save, so a freshly composed project must not have one.
        QVERIFY(!project.contains("id"));
        const QJsonArray tracks = project.value("track_data").toObject().value("tracks").toArray();
        QStringList stems;
        const QJsonObject composition = project.value("composition").toObject();
        for (const QJsonValue &value : tracks) {
            const QJsonObject track = value.toObject();
            stems << track.value("stem").toString();
            QVERIFY(composition.contains(track.value("id").toString()));
            const QJsonArray blocks = composition.value(track.value("id").toString()).toArray();
            QVERIFY(blocks.size() >= 8);
            for (const QJsonValue &sample : track.value("samples").toArray()) {
                const QJsonObject s = sample.toObject();
                // With no genre requested the service may choose freely, so there is nothing to
                // compare. Otherwise the sample's genre, read as the first key of its "genres"
                // object, must be one of those asked for.
                if (!genres.isEmpty())
                    QVERIFY(genres.contains(s.value("genres").toObject().keys().first()));
                // Pitched samples must match the project's key and have exactly its tempo. Drum
                // samples ("dr") are not checked for a key; they list several tempos, one of which
                // must be the project's, and carry two fills.
                if (track.value("stem").toString() != "dr") {
                    QCOMPARE(s.value("chord_progression").toObject().value("key").toString(),
                             project.value("key").toString());
                    QCOMPARE(s.value("original_bpm").toInteger(), project.value("bpm").toInteger());
                } else {
                    QVERIFY(s.value("bpms").toArray().contains(project.value("bpm")));
                    QCOMPARE(s.value("fills").toArray().size(), 2);
                }
            }
            for (const QJsonValue &block : blocks) {
                // A composed block must point into its own track's sample list. Saving is more
                // lenient than this, as blocksPastAShortSampleListAreKept shows.
                QVERIFY(block.toObject().value("sample_index").toInteger() < track.value("samples").toArray().size());
                QVERIFY(block.toObject().value("effects").isArray());
            }
        }
        // The comparison is of lists, so the order of the four tracks is fixed too, not just their
        // presence.
        QCOMPARE(stems, (QStringList{"bc", "bs", "me", "dr"}));
        // Every chords, bass and melody sample of the project plays the same progression.
        QSet<QString> progressions;
        for (const QJsonValue &value : tracks) {
            for (const QJsonValue &sample : value.toObject().value("samples").toArray()) {
                if (value.toObject().value("stem").toString() != "dr")
                    progressions
                        << sample.toObject().value("chord_progression").toObject().value("progression").toString();
            }
        }
        // The set drops duplicates, so a size of 1 means that all the collected progressions are
        // equal. A size of 0 would mean that no pitched sample was found, and fails as well.
        QCOMPARE(progressions.size(), 1);
    }

    void createHonoursExcludedPacks()
    {
        QSet<QString> seen;
        QStringList excluded;
        // Each entry is a pack name and a two-digit number that rises after every second pack.
        // Integer division gives 0/2+1 = 1, 1/2+1 = 1 and 2/2+1 = 2, hence house-pack-1:c01,
        // house-pack-2:c01 and house-pack-3:c02.
        for (int pack = 1; pack <= 3; ++pack)
            excluded << QString("house-pack-%1:c%2").arg(pack).arg((pack - 1) / 2 + 1, 2, 10, QChar('0'));
        // One project could miss the excluded packs by luck, so twelve are composed. Only the
        // first sample of the first track is looked at, and the set must end up holding the single
        // pack left over.
        for (int i = 0; i < 12; ++i) {
            const QJsonObject project = Api::json(api->post("/api/internal/v3/mobile/projects",
                                                            {{"genres", QJsonArray{"house"}},
                                                             {"excluded_packs", QJsonArray::fromStringList(excluded)}}))
                                            .value("project")
                                            .toObject();
            const QJsonObject chords =
                project.value("track_data").toObject().value("tracks").toArray().first().toObject();
            seen << chords.value("samples").toArray().first().toObject().value("pack_id").toString();
        }
        QCOMPARE(seen, (QSet<QString>{"house-pack-4"}));
    }

    void createRefusesBadRequests_data()
    {
        // Bodies are raw bytes, not JSON objects, because one of the rows is not JSON at all.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("six genres") << QByteArray(R"({"genres":["pop","rock","jazz","funk","house","trap"]})");
        QTest::newRow("unknown genre") << QByteArray(R"({"genres":["polka"]})");
        QTest::newRow("genres not a list") << QByteArray(R"({"genres":"pop"})");
        QTest::newRow("not json") << QByteArray("genres=pop");
    }

    void createRefusesBadRequests()
    {
        QFETCH(QByteArray, body);
        // Posts through the plain client, since the bytes must reach the service unchanged. The
        // Api's headers are added so that the refusal comes from the body and not from a missing
        // sign-in.
        auto result = service->client()->Post("/api/internal/v3/mobile/projects", api->headers(), body.toStdString(),
                                              "application/json");
        QVERIFY(result);
        QCOMPARE(result->status, 400);
    }

    void endToEnd()
    {
        // A fresh sign-in with a real PKCE pair.
        Api user{*service, service->signIn()};
        QVERIFY(!user.token.isEmpty());
        // An odd allowance against downloads of 2 credits each leaves a remainder: 2 and 4 fit, 6
        // would not, so the third download must be refused with 1 credit left.
        control("/__test/limits", {{"downloads_per_period", 5}});

        // Create, then fetch every audio file the project names.
        QJsonObject project = Api::json(user.post("/api/internal/v3/mobile/projects", {{"genres", QJsonArray{"pop"}}}))
                                  .value("project")
                                  .toObject();
        // Samples can name the same file more than once; the set fetches each address a single
        // time.
        QSet<QString> urls;
        for (const QJsonValue &track : project.value("track_data").toObject().value("tracks").toArray()) {
            for (const QJsonValue &sample : track.toObject().value("samples").toArray()) {
                for (const QJsonValue &path : sample.toObject().value("paths").toArray())
                    urls << path.toString();
            }
        }
        QVERIFY(urls.size() >= 8);
        for (const QString &url : urls) {
            // The client is already bound to the service's host and port, so only the path of the
            // absolute address is passed on.
            auto audio = service->client()->Get(QUrl(url).path().toStdString());
            QVERIFY(audio);
            QCOMPARE(audio->status, 200);
            QCOMPARE(audio->get_header_value("Content-Type"), std::string("audio/wav"));
        }

        // First save.
        project.insert("name", "Summer Song");
        auto saved = user.post("/api/internal/v3/mobile/projects/save", {{"project", project}},
                               {{"Idempotency-Key", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}});
        QVERIFY(saved);
        QCOMPARE(saved->status, 201);
        const std::string firstTag = saved->get_header_value("ETag");
        // An entity tag includes its double quotes. A length above 2 makes sure there is something
        // between them, and the value is later sent back in If-Match exactly as received, quotes
        // included.
        QVERIFY(firstTag.size() > 2 && firstTag.front() == '"' && firstTag.back() == '"');
        const QJsonObject stored = Api::json(saved).value("project").toObject();
        const QString id = stored.value("id").toString();
        QVERIFY(!id.isEmpty());
        // Times are UTC with whole seconds and a final Z. Clients may rely on this shape, and the
        // list tests below have to allow for its coarse resolution.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(stored.value("created_at").toString())
                    .hasMatch());
        // Saving adds fields such as the id but must hand back the track data unchanged.
        QCOMPARE(stored.value("track_data"), project.value("track_data"));

        // A replace with the tag moves it on; one with the old tag is a conflict carrying the service's version.
        QJsonObject edited = stored;
        // The new tempo marks the second version. When the conflict answer below shows 118
        // together with the name "Summer Song", it is proven to carry this version and none of the
        // stale edit.
        edited.insert("bpm", 118);
        auto replaced = user.put(projectPath(id), {{"project", edited}}, {{"If-Match", firstTag}});
        QVERIFY(replaced);
        QCOMPARE(replaced->status, 200);
        const std::string secondTag = replaced->get_header_value("ETag");
        QVERIFY(secondTag != firstTag);

        QJsonObject stale = stored;
        stale.insert("name", "Lost Edit");
        // The first tag was used up by the replace above, so this edit is based on an outdated
        // version and must not be stored. The 409 brings the current tag and project, which is
        // what a client needs to merge and try again.
        auto conflict = user.put(projectPath(id), {{"project", stale}}, {{"If-Match", firstTag}});
        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(conflict->get_header_value("ETag"), secondTag);
        QCOMPARE(Api::json(conflict).value("project").toObject().value("bpm").toInteger(), 118);
        QCOMPARE(Api::json(conflict).value("project").toObject().value("name").toString(),
                 QStringLiteral("Summer Song"));

        // Downloads until the allowance answers.
        const QStringList kinds{"full_mix", "stems", "sample_stems"};
        int recorded = 0;
        // The loop has no condition of its own: it ends at the 402, or at the check on recorded if
        // the allowance never answers. Each round needs a new key, because a repeated one would be
        // answered as a replay.
        for (int i = 0;; ++i) {
            auto download = user.post("/api/internal/v3/mobile/downloads", {{"kind", kinds.at(i % 3)}, {"credits", 2}},
                                      {{"Idempotency-Key", "download-" + std::to_string(i)}});
            QVERIFY(download);
            if (download->status == 402) {
                const QJsonObject quota = Api::json(download);
                QCOMPARE(quota.value("error_code").toString(), QStringLiteral("DOWNLOAD_QUOTA_EXCEEDED"));
                // A refused download reports its cost and what is left: 5 allowed less 2 * 2 used
                // leaves 1, while 2 are needed.
                QCOMPARE(quota.value("needed").toInteger(), 2);
                QCOMPARE(quota.value("remaining").toInteger(), 1);
                break;
            }
            QCOMPARE(download->status, 200);
            // The total counts credits, not downloads: 2 after round 0 and 4 after round 1.
            QCOMPARE(Api::json(download).value("downloads_used").toInteger(), 2 * (i + 1));
            ++recorded;
            QVERIFY(recorded < 10);
        }
        QCOMPARE(recorded, 2);
    }

    void saveReplayLimitAndValidation()
    {
        const QJsonObject project = created();
        auto first = save(project, "key-1");
        QVERIFY(first && first->status == 201);
        auto replay = save(project, "key-1");
        QVERIFY(replay);
        QCOMPARE(replay->status, 409);
        QVERIFY(Api::json(replay).value("error").isString());
        auto list = Api::json(api->get("/api/internal/v3/mobile/projects"));
        // Still one project: the replay was turned away and nothing was stored twice.
        QCOMPARE(list.value("pagination").toObject().value("total").toInteger(), 1);

        // One project exists already, so a limit of 1 is reached at once. A new key is used for
        // the next save, since "key-1" would be answered as a replay and never get as far as the
        // limit.
        control("/__test/limits", {{"projects", 1}});
        auto limited = save(project, "key-2");
        QVERIFY(limited);
        QCOMPARE(limited->status, 402);
        const QJsonObject limit = Api::json(limited);
        QCOMPARE(limit.value("current").toInteger(), 1);
        QCOMPARE(limit.value("limit").toInteger(), 1);
        QVERIFY(limit.value("error_code").isString());

        // The deleted project's key answers gone.
        const QString id = Api::json(first).value("project").toObject().value("id").toString();
        auto removed = api->del(projectPath(id), {{"If-Match", first->get_header_value("ETag")}});
        QVERIFY(removed && removed->status == 204);
        // The service remembers the key beyond the life of its project. While the project existed
        // the same key gave 409; now it gives 410, and the late retry does not bring the project
        // back.
        auto gone = save(project, "key-1");
        QVERIFY(gone);
        QCOMPARE(gone->status, 410);
    }

    void invalidProjectsAreRefused_data()
    {
        // "breakage" selects the damage done in the test below, and "field" is the start of the
        // error key expected for it. A prefix is enough because the composition keys contain track
        // ids that differ from run to run.
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("field");
        QTest::newRow("blank name") << "name"
                                    << "project.name";
        QTest::newRow("no tracks") << "track_data"
                                   << "project.track_data.tracks";
        QTest::newRow("foreign composition key") << "composition"
                                                 << "project.composition.NOT-A-TRACK";
        QTest::newRow("negative sample index") << "index"
                                               << "project.composition.";
        QTest::newRow("bad stem") << "stem"
                                  << "project.track_data.tracks[0].stem";
        QTest::newRow("sample without outro key") << "outro"
                                                  << "project.track_data.tracks[0].samples[0].outro_path";
    }

    void invalidProjectsAreRefused()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, field);
        QJsonObject project = created();
        // Qt's JSON containers are values: each of these is a copy, and changing one leaves the
        // project as it was. The damaged copies therefore have to be put back level by level, from
        // sample to track to track list to project.
        QJsonObject composition = project.value("composition").toObject();
        QJsonObject trackData = project.value("track_data").toObject();
        QJsonArray tracks = trackData.value("tracks").toArray();
        QJsonObject track = tracks.first().toObject();
        if (breakage == "name") {
            project.insert("name", "  ");
        } else if (breakage == "track_data") {
            project.remove("track_data");
        } else if (breakage == "composition") {
            composition.insert("NOT-A-TRACK", QJsonArray{});
        } else if (breakage == "index") {
            QJsonArray blocks = composition.value(track.value("id").toString()).toArray();
            // The other two members are valid, so the negative index is the only thing to complain
            // about.
            blocks.replace(0, QJsonObject{{"strength", 1}, {"sample_index", -1}, {"effects", QJsonArray{}}});
            composition.insert(track.value("id").toString(), blocks);
        } else if (breakage == "stem") {
            // Stem names are case-sensitive: "dr" is valid, "DR" is not.
            track.insert("stem", "DR");
        } else {
            QJsonArray samples = track.value("samples").toArray();
            QJsonObject sample = samples.first().toObject();
            // The key is removed altogether, not set to null; its absence is what must be
            // reported.
            sample.remove("outro_path");
            samples.replace(0, sample);
            track.insert("samples", samples);
        }
        tracks.replace(0, track);
        // Putting the track data back here would undo the removal made for the "track_data" row.
        if (breakage != "track_data") {
            trackData.insert("tracks", tracks);
            project.insert("track_data", trackData);
        }
        project.insert("composition", composition);
        auto result = save(project, "");
        QVERIFY(result);
        QCOMPARE(result->status, 422);
        const QJsonObject errors = Api::json(result).value("errors").toObject();
        bool named = false;
        // Other errors may be reported along with the expected one, so a single matching key is
        // enough. If none matches, the failure message lists the keys that did come.
        for (const QString &key : errors.keys())
            named = named || key.startsWith(field);
        QVERIFY2(named, qPrintable(errors.keys().join(", ")));
    }

    void blocksPastAShortSampleListAreKept()
    {
        // The client's generated arrangement may point past a one-sample track; saving keeps it.
        QJsonObject project = created();
        QJsonObject composition = project.value("composition").toObject();
        const QString trackId = composition.keys().first();
        QJsonArray blocks = composition.value(trackId).toArray();
        // Compare the "negative sample index" row above: -1 is refused with 422, whereas 7 is
        // stored even if the track has fewer samples. A stricter upper bound in the service would
        // break saving for such clients.
        blocks.replace(0, QJsonObject{{"strength", 0}, {"sample_index", 7}, {"effects", QJsonArray{}}});
        composition.insert(trackId, blocks);
        project.insert("composition", composition);
        auto result = save(project, "past-the-end");
        QVERIFY(result);
        QCOMPARE(result->status, 201);
    }

    void forceReplaceAndDelete()
    {
        auto saved = save(created(), "force-1");
        QVERIFY(saved && saved->status == 201);
        QJsonObject project = Api::json(saved).value("project").toObject();
        const QString id = project.value("id").toString();

        project.insert("name", "Forced");
        // The service never issued this tag, so without force=true the replace would be a
        // conflict. Forcing skips the comparison and still gives the project a new tag.
        auto forced = api->put(projectPath(id) + "?force=true", {{"project", project}}, {{"If-Match", "\"stale\""}});
        QVERIFY(forced);
        QCOMPARE(forced->status, 200);
        QCOMPARE(Api::json(api->get(projectPath(id))).value("project").toObject().value("name").toString(),
                 QStringLiteral("Forced"));
        auto fetched = api->get(projectPath(id));
        // Reading a project gives the same tag as the write that produced it, so a client can pick
        // up the current tag either way.
        QCOMPARE(fetched->get_header_value("ETag"), forced->get_header_value("ETag"));

        // The tag from the first save is outdated since the forced replace. A stale delete is
        // treated like a stale replace: 409 with the current tag, and the project stays.
        auto staleDelete = api->del(projectPath(id), {{"If-Match", saved->get_header_value("ETag")}});
        QVERIFY(staleDelete);
        QCOMPARE(staleDelete->status, 409);
        QCOMPARE(staleDelete->get_header_value("ETag"), forced->get_header_value("ETag"));
        // The text of the tag is current, but the W/ prefix makes it a weak one, and a weak tag
        // does not count as a match.
        auto weakDelete = api->del(projectPath(id), {{"If-Match", "W/" + forced->get_header_value("ETag")}});
        QCOMPARE(weakDelete->status, 409);

        auto deleted = api->del(projectPath(id) + "?permanent=true", {{"If-Match", forced->get_header_value("ETag")}});
        QVERIFY(deleted);
        QCOMPARE(deleted->status, 204);
        QVERIFY(deleted->body.empty());
        // From here on the project is gone, and the calls below pin down which answer wins. A
        // missing project gives 404 even with a tag that cannot match, and force=true does not
        // create it anew.
        QCOMPARE(api->get(projectPath(id))->status, 404);
        QVERIFY(Api::json(api->get(projectPath(id))).value("error").isString());
        QCOMPARE(api->put(projectPath(id), {{"project", project}}, {{"If-Match", "\"x\""}})->status, 404);
        QCOMPARE(api->del(projectPath(id) + "?force=true", {{"If-Match", "\"x\""}})->status, 404);
        // A malformed force value gives 422 although the project is missing too, so the query is
        // checked before the project is looked up.
        QCOMPARE(api->put(projectPath(id) + "?force=maybe", {{"project", project}}, {{"If-Match", "\"x\""}})->status,
                 422);
    }

    void projectsAreTheirOwnersOnly()
    {
        auto saved = save(created(), "mine");
        QVERIFY(saved && saved->status == 201);
        const QString id = Api::json(saved).value("project").toObject().value("id").toString();
        DevServiceProcess other({"--test-control"}, {});
        Api stranger{other, other.signIn()};
        QCOMPARE(stranger.get(projectPath(id))->status, 404);
        QCOMPARE(api->get(projectPath(id))->status, 200);
    }

    // Asked to stop while a client still holds an idle kept-alive connection, the
    // service ends at once (it does not wait for that connection to time out) and
    // what it saved is there on its next start.
    void aStoppedServiceEndsAtOnceAndKeepsWhatItSaved()
    {
        // This test stops its service, so it cannot use the shared one, which the remaining tests
        // still need.
        auto own = std::make_unique<DevServiceProcess>();
        const QString dataPath = own->dataPath;
        Api owner{*own, own->signIn()};
        httplib::Client kept("127.0.0.1", own->port);
        // With keep-alive on, httplib uses one connection for both posts and leaves it open
        // afterwards. That open connection is what the service has to cope with when it is asked
        // to stop.
        kept.set_keep_alive(true);
        const QJsonObject project =
            Api::json(kept.Post("/api/internal/v3/mobile/projects", owner.headers(),
                                QJsonDocument(QJsonObject{{"genres", QJsonArray{"house"}}}).toJson().toStdString(),
                                "application/json"))
                .value("project")
                .toObject();
        QVERIFY(!project.isEmpty());
        httplib::Headers keyed = owner.headers({{"Idempotency-Key", "kept"}});
        auto saved =
            kept.Post("/api/internal/v3/mobile/projects/save", keyed,
                      QJsonDocument(QJsonObject{{"project", project}}).toJson().toStdString(), "application/json");
        QVERIFY(saved && saved->status == 201);
        const QString id = Api::json(saved).value("project").toObject().value("id").toString();

        own->process.terminate();
        // The five seconds are an upper bound for the wait, so a service that hangs on the open
        // connection fails here instead of blocking the run.
        QVERIFY(own->process.waitForFinished(5000));
        // On Unix, terminate() sends SIGTERM, and a process killed by the signal would count as
        // crashed. A normal exit with code 0 shows that the service handled the request and shut
        // down by itself.
        QCOMPARE(own->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(own->process.exitCode(), 0);

        DevServiceProcess restarted({"--test-control"}, dataPath);
        // The old token is used without a new sign-in, so sign-ins have to survive the restart as
        // well as projects.
        QCOMPARE(Api(restarted, owner.token).get(projectPath(id))->status, 200);
    }

    void savedAudioAddressesFollowTheServiceToItsNextPort()
    {
        auto saved = save(created(), "moving");
        QVERIFY(saved && saved->status == 201);
        const QString id = Api::json(saved).value("project").toObject().value("id").toString();
        // The second process opens the same data directory while the first is still running. As
        // the first keeps its port, the second must end up on another, which is what the test
        // needs.
        DevServiceProcess restarted({"--test-control"}, service->dataPath);
        QVERIFY(restarted.port != service->port);
        Api sameUser{restarted, api->token};
        const QJsonObject project = Api::json(sameUser.get(projectPath(id))).value("project").toObject();
        int paths = 0;
        for (const QJsonValue &track : project.value("track_data").toObject().value("tracks").toArray()) {
            for (const QJsonValue &sample : track.toObject().value("samples").toArray()) {
                // Collects the addresses of a sample from three places: its own paths, its outro
                // and the first path of each fill. A form left out here would go unchecked.
                QJsonArray all = sample.toObject().value("paths").toArray();
                all.append(sample.toObject().value("outro_path"));
                for (const QJsonValue &fill : sample.toObject().value("fills").toArray())
                    all.append(fill.toObject().value("paths").toArray().first());
                for (const QJsonValue &path : all) {
                    // The project was saved with addresses of the first service. They must now
                    // start with the second one's base address, or a client would ask a port that
                    // may no longer be served.
                    QVERIFY2(path.toString().startsWith(restarted.baseUrl() + "/audio/"), qPrintable(path.toString()));
                    ++paths;
                }
            }
        }
        // Guards against passing with nothing checked: empty arrays would skip the loops above
        // without a failure.
        QVERIFY(paths >= 20);
    }

    void listPagesAndSorts()
    {
        QStringList names{"Bravo", "alpha", "Charlie"};
        for (const QString &name : names) {
            QJsonObject project = created();
            project.insert("name", name);
            QVERIFY(save(project, name.toStdString())->status == 201);
            QThread::msleep(1100); // distinct update times, which have whole seconds
        }
        const QJsonObject byName =
            Api::json(api->get("/api/internal/v3/mobile/projects?page=1&limit=2&sort_by=name&sort_order=asc"));
        const QJsonArray rows = byName.value("projects").toArray();
        QCOMPARE(rows.size(), 2);
        // Sorting by name ignores case. A plain comparison of character codes would put "Bravo"
        // before "alpha", as capitals come first there.
        QCOMPARE(rows.at(0).toObject().value("name").toString(), QStringLiteral("alpha"));
        QCOMPARE(rows.at(1).toObject().value("name").toString(), QStringLiteral("Bravo"));
        // Three projects at two per page make two pages. The whole object is compared, so an
        // additional member would fail too.
        QCOMPARE(byName.value("pagination").toObject(),
                 (QJsonObject{{"total", 3}, {"page", 1}, {"limit", 2}, {"pages", 2}}));
        const QJsonObject row = rows.at(0).toObject();
        QCOMPARE(row.value("track_count").toInteger(), 4);
        QVERIFY(row.value("sample_count").toInteger() >= 4);
        QCOMPARE(row.value("has_composition").toBool(), true);
        QCOMPARE(row.value("primary_genre").toString(), QStringLiteral("house"));
        // A row's version is the entity tag a delete of that row sends.
        const QString rowId = row.value("id").toString();
        auto fetched = api->get(projectPath(rowId));
        QVERIFY(fetched);
        QCOMPARE(row.value("version").toString().toStdString(), fetched->get_header_value("ETag"));
        auto removed = api->del(projectPath(rowId), {{"If-Match", row.value("version").toString().toStdString()}});
        QVERIFY(removed);
        QVERIFY2(removed->status == 200 || removed->status == 204, qPrintable(QString::number(removed->status)));

        const QJsonArray newest = Api::json(api->get("/api/internal/v3/mobile/projects")).value("projects").toArray();
        // Without parameters the list runs from the latest update to the oldest.
        QCOMPARE(newest.first().toObject().value("name").toString(), QStringLiteral("Charlie"));
        const QString since = newest.first().toObject().value("updated_at").toString();
        const QJsonObject recent =
            Api::json(api->get("/api/internal/v3/mobile/projects?updated_since=" + since.toStdString()));
        // The limit is inclusive: the project updated at exactly that time is still counted. The
        // pauses between the saves keep "Bravo" in an earlier second, so the total is 1 and not 2.
        QCOMPARE(recent.value("pagination").toObject().value("total").toInteger(), 1);
    }

    // Saves within one second list newest first all the same, by update and by creation;
    // a replace moves its project to the top.
    void listOrdersSavesWithinOneSecond()
    {
        QStringList ids;
        QHash<QString, std::string> tags;
        // Unlike the test above there is no pause, so saves can share the same whole second and
        // the visible times alone cannot settle their order.
        for (int i = 0; i < 6; ++i) {
            QJsonObject project = created();
            project.insert("name", QStringLiteral("Quick %1").arg(i));
            auto saved = save(project, "quick-" + std::to_string(i));
            QVERIFY(saved && saved->status == 201);
            const QString id = Api::json(saved).value("project").toObject().value("id").toString();
            // Prepending keeps ids in the order the list should have, newest first.
            ids.prepend(id);
            tags.insert(id, saved->get_header_value("ETag"));
        }
        // Returns the ids in the order the service lists them for the given query, which includes
        // its leading question mark.
        const auto listed = [this](const std::string &query) {
            QStringList order;
            for (const QJsonValue &row :
                 Api::json(api->get("/api/internal/v3/mobile/projects" + query)).value("projects").toArray())
                order << row.toObject().value("id").toString();
            return order;
        };
        QCOMPARE(listed(""), ids);
        QCOMPARE(listed("?sort_by=created_at"), ids);
        QStringList oldestFirst = ids;
        std::reverse(oldestFirst.begin(), oldestFirst.end());
        QCOMPARE(listed("?sort_order=asc"), oldestFirst);

        const QString oldest = ids.last();
        const QJsonObject stored = Api::json(api->get(projectPath(oldest))).value("project").toObject();
        // The content is sent back unchanged; the replace alone has to count as an update and move
        // the project up.
        auto replaced = api->put(projectPath(oldest), {{"project", stored}}, {{"If-Match", tags.value(oldest)}});
        QVERIFY(replaced && replaced->status == 200);
        // Moves the oldest id from the end to the front: with saves numbered 0 to 5, the order 5 4
        // 3 2 1 0 becomes 0 5 4 3 2 1.
        ids.removeLast();
        QStringList updated = ids;
        updated.prepend(oldest);
        QCOMPARE(listed(""), updated);
        // Creation order is not changed by the replace.
        QCOMPARE(listed("?sort_by=created_at").last(), oldest);
    }

    void listRefusesBadQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("page zero") << "page=0";
        QTest::newRow("limit text") << "limit=ten";
        QTest::newRow("sort field") << "sort_by=title";
        QTest::newRow("upper-case order") << "sort_order=ASC";
        QTest::newRow("fractional date") << "updated_since=2024-01-01T00:00:00.5Z";
        // The sort field must match a known name exactly; one with extra text behind it is refused
        // as a whole, not cut down to "name".
        QTest::newRow("injection") << "sort_by=name;DROP%20TABLE%20projects";
    }

    void listRefusesBadQueries()
    {
        QFETCH(QString, query);
        auto result = api->get("/api/internal/v3/mobile/projects?" + query.toStdString());
        QVERIFY(result);
        // Bad list queries answer 422 with an "errors" object, whereas bad bodies for creating a
        // project or recording a download answer 400.
        QCOMPARE(result->status, 422);
        QVERIFY(Api::json(result).value("errors").isObject());
    }

    void accountAndUsage()
    {
        const QJsonObject me = Api::json(api->get("/api/internal/v3/mobile/me"));
        QVERIFY(me.value("id").isDouble());
        QCOMPARE(me.value("email").toString(), QString(kTestEmail));
        const QJsonObject usage = Api::json(api->get("/api/internal/v3/mobile/users/usage"));
        // QJsonObject returns its keys sorted, so the expected names are in alphabetical order. An
        // exact comparison also catches a member added to the answer.
        QCOMPARE(usage.keys(), (QStringList{"billing_source", "downloads_limit", "downloads_remaining",
                                            "downloads_used", "period_resets_at", "period_started_at"}));
        QCOMPARE(usage.value("downloads_used").toInteger(), 0);
    }

    void replayedDownloadIsNotChargedTwice()
    {
        auto first = api->post("/api/internal/v3/mobile/downloads", {{"kind", "stems"}, {"credits", 3}},
                               {{"Idempotency-Key", "same"}});
        QVERIFY(first && first->status == 200);
        auto replay = api->post("/api/internal/v3/mobile/downloads", {{"kind", "stems"}, {"credits", 3}},
                                {{"Idempotency-Key", "same"}});
        QVERIFY(replay);
        QCOMPARE(replay->status, 409);
        // Three credits, not six: the replay got 409 and left the account as it was, so a client
        // can repeat a request whose answer was lost.
        QCOMPARE(Api::json(api->get("/api/internal/v3/mobile/users/usage")).value("downloads_used").toInteger(), 3);
    }

    void badDownloadsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The rest of this body is valid, so the unknown key alone must be enough for a refusal.
        QTest::newRow("extra key") << QByteArray(R"({"kind":"stems","credits":1,"free":true})");
        QTest::newRow("unknown kind") << QByteArray(R"({"kind":"album","credits":1})");
        QTest::newRow("negative credits") << QByteArray(R"({"kind":"stems","credits":-4})");
        QTest::newRow("fractional credits") << QByteArray(R"({"kind":"stems","credits":1.5})");
    }

    void badDownloadsAreRefused()
    {
        QFETCH(QByteArray, body);
        auto result = service->client()->Post("/api/internal/v3/mobile/downloads", api->headers(), body.toStdString(),
                                              "application/json");
        QVERIFY(result);
        QCOMPARE(result->status, 400);
        // A refused request must not be charged, not even in part.
        QCOMPARE(Api::json(api->get("/api/internal/v3/mobile/users/usage")).value("downloads_used").toInteger(), 0);
    }
};

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_Projects)
#include "tst_Projects.moc"
