// The live client against the real development service: a sign-in with a
// real PKCE pair, then create, save, replace, a stale replace (a conflict
// that carries the service's copy), and sign-out.

#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"
#include "LiveClientFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
const QString email = QStringLiteral("e2e@example.com");
const QString password = QStringLiteral("a long test passphrase");
} // namespace

class TestDevServiceEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_service;
    QUrl m_baseURL;
    FakeKeyChain m_keyChain;
    std::optional<Dependencies::Scope> m_scope;

    // What the browser does on the sign-in page: posts the form, and is sent to the callback with a code.
    QString authorizationCode(const OAuth2PKCEAuthenticatorRequest &request)
    {
        QUrlQuery form;
        const QList<std::pair<QString, QString>> fields{{"client_id", request.parameters.clientID},
                                                        {"redirect_uri", request.parameters.redirectURI},
                                                        {"response_type", request.parameters.responseType},
                                                        {"code_challenge", request.codeChallenge},
                                                        {"code_challenge_method", request.codeChallengeMethod},
                                                        {"scope", request.parameters.scope},
                                                        {"email", email},
                                                        {"password", password}};
        QStringList pairs;
        for (const auto &[name, value] : fields)
            pairs << name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
        QNetworkAccessManager manager;
        QNetworkRequest post(m_baseURL.resolved(QUrl(QStringLiteral("/oauth/authorize"))));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager.post(post, pairs.join(u'&').toLatin1());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        reply->deleteLater();
        const QUrl location(QString::fromLatin1(reply->rawHeader("Location")));
        if (!location.toString().startsWith(request.parameters.redirectURI))
            return {};
        return QUrlQuery(location).queryItemValue(QStringLiteral("code"));
    }

    // A whole sign-in with a fresh PKCE pair; the token goes to the keychain.
    bool signIn(const V3APIClient &client)
    {
        const OAuth2PKCEAuthenticatorRequest attempt(OAuth2Parameter(AppEnvironment::development()));
        const QString code = authorizationCode(attempt);
        std::optional<V3TokenResponse> token;
        if (code.isEmpty()
            || !outcomeOf(client.token({code, attempt.parameters.redirectURI, attempt.codeVerifier,
                                        attempt.parameters.clientID, attempt.parameters.scope}),
                          &token)
                    .succeeded)
            return false;
        runTask([&]() -> QCoro::Task<int> {
            co_await m_keyChain.client().saveToken(token);
            co_return 0;
        }());
        return true;
    }

private slots:
    void initTestCase()
    {
        QFile accounts(m_home.filePath(QStringLiteral("accounts.txt")));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write((email + u' ' + password + u'\n').toUtf8());
        accounts.close();
        m_service.setProgram(QStringLiteral(DEVSERVICE_COMMAND));
        m_service.setArguments({"--port", "0", "--data", m_home.filePath("data"), "--accounts", accounts.fileName(), "--test-control"});
        m_service.start();
        QVERIFY(m_service.waitForStarted(5000));
        while (!m_service.canReadLine())
            QVERIFY2(m_service.waitForReadyRead(20000), m_service.readAllStandardError().constData());
        const QString first = QString::fromUtf8(m_service.readLine()).trimmed();
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$")).match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        m_baseURL = QUrl(match.captured(1));

        // The app's development environment at the service's port; a real verifier generator.
        Dependencies::useTestValues();
        AppEnvironment::setDevelopmentBaseURLOverride(m_baseURL);
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<KeyChainClient>(m_keyChain.client());
            d.set<AppEnvironment>(AppEnvironment::development());
            d.set<OAuth2PKCECodeGenerator>(OAuth2PKCECodeGenerator::live());
        }));
    }
    void cleanupTestCase()
    {
        m_scope.reset();
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
        m_service.terminate();
        if (!m_service.waitForFinished(5000))
            m_service.kill();
    }

    void signInCreateSaveReplaceConflict()
    {
        // The default live configuration: base address and language from the environment.
        const V3APIClient client = V3APIClientLive::makeLiveV3APIClient();

        const OAuth2PKCEAuthenticatorRequest attempt(OAuth2Parameter(AppEnvironment::development()));
        QCOMPARE(attempt.codeVerifier.size(), 128);
        const QString code = authorizationCode(attempt);
        QVERIFY(!code.isEmpty());
        std::optional<V3TokenResponse> token;
        QVERIFY(outcomeOf(client.token({code, attempt.parameters.redirectURI, attempt.codeVerifier,
                                        attempt.parameters.clientID, attempt.parameters.scope}),
                          &token)
                    .succeeded);
        QVERIFY(token->accessToken && token->tokenType);
        runTask([&]() -> QCoro::Task<int> {
            co_await m_keyChain.client().saveToken(token);
            co_return 0;
        }());
        std::optional<V3UserResponse> user;
        QVERIFY(outcomeOf(client.getUserStatus(), &user).succeeded);
        QCOMPARE(user->email, email);

        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(client.getTags(), &tags).succeeded);
        QVERIFY(!tags->genres.isEmpty());

        std::optional<V3ProjectResponse> created;
        QVERIFY(outcomeOf(client.createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}), &created)
                    .succeeded);
        QVERIFY(!created->project.trackData.tracks.isEmpty());

        std::optional<V3PersistedProjectResponse> saved;
        QVERIFY(outcomeOf(client.saveProject(created->project), &saved).succeeded);
        QVERIFY(!saved->remoteId.isEmpty());
        QVERIFY(saved->etag && !saved->etag->isEmpty());
        QCOMPARE(saved->project.trackData.tracks.size(), created->project.trackData.tracks.size());

        V3Project edited = saved->project;
        edited.name = QStringLiteral("Edited on this machine");
        std::optional<V3PersistedProjectResponse> replaced;
        QVERIFY(outcomeOf(client.replaceProject(saved->remoteId, edited, *saved->etag), &replaced).succeeded);
        QVERIFY(replaced->etag && *replaced->etag != *saved->etag);
        QCOMPARE(replaced->project.name, edited.name);

        // The first tag is stale now: the service answers with its own copy and tag.
        V3Project stale = saved->project;
        stale.name = QStringLiteral("Edited elsewhere");
        const Outcome conflict = outcomeOf(client.replaceProject(saved->remoteId, stale, *saved->etag));
        QCOMPARE(caseName(conflict), QStringLiteral("conflict"));
        QVERIFY(!conflict.wrapped);
        const auto *carried = conflict.apiError->asConflict();
        QVERIFY(carried && carried->serverProject);
        QCOMPARE(carried->serverProject->remoteId, saved->remoteId);
        QCOMPARE(carried->serverProject->etag, replaced->etag);
        QCOMPARE(carried->serverProject->project.name, edited.name);

        std::optional<V3PersistedProjectResponse> fetched;
        QVERIFY(outcomeOf(client.getProject(saved->remoteId), &fetched).succeeded);
        QCOMPARE(fetched->etag, replaced->etag);

        // Signing out on the service ends the token.
        QVERIFY(outcomeOf(client.logout()).succeeded);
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
        QVERIFY(page->samples.size() <= 5);
        QCOMPARE(page->samples.at(0).stemId, V3Stem::drums);

        std::optional<V3StemSearchQueryResponse> found;
        QVERIFY(outcomeOf(client.searchStemsByQuery({"drums", 3, V3Stem::drums}), &found).succeeded);
        QVERIFY(!found->samples.isEmpty() && found->samples.size() <= 3);
        QVERIFY(found->count >= found->samples.size());

        std::optional<V3VorlDownloadUsageResponse> before, after;
        QVERIFY(outcomeOf(client.getVorlDownloadUsage(), &before).succeeded);
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(outcomeOf(client.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, key), &after).succeeded);
        QCOMPARE(after->downloadsUsed, before->downloadsUsed + 1);
        QCOMPARE(caseName(outcomeOf(client.recordVorlDownload(V3VorlDownloadKind::fullMix, 1, key))),
                 QStringLiteral("duplicateRequest"));

        std::optional<V3ProjectResponse> created, updated;
        QVERIFY(outcomeOf(client.createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
        V3Project renamed = created->project;
        renamed.name = QStringLiteral("Renamed");
        QVERIFY(outcomeOf(client.updateProject({renamed}), &updated).succeeded);
        QCOMPARE(updated->project.name, renamed.name);
        QVERIFY(updated->project.id != renamed.id);

        std::optional<V3PersistedProjectResponse> saved, forced;
        QVERIFY(outcomeOf(client.saveProject(renamed), &saved).succeeded);
        std::optional<V3ProjectListResponse> list;
        QVERIFY(outcomeOf(client.listProjects(1, 50, ProjectSortField::updatedAt, ProjectSortOrder::descending, std::nullopt),
                          &list).succeeded);
        QVERIFY(std::any_of(list->projects.begin(), list->projects.end(),
                            [&](const V3ProjectSummary &s) { return s.remoteId == saved->remoteId; }));

        // Force overwrites whatever the tag; a plain delete with the stale tag is a conflict.
        QVERIFY(outcomeOf(client.forceReplaceProject(saved->remoteId, saved->project, QStringLiteral("\"stale\"")), &forced)
                    .succeeded);
        QVERIFY(forced->etag != saved->etag);
        QCOMPARE(caseName(outcomeOf(client.deleteProject(saved->remoteId, *saved->etag))), QStringLiteral("conflict"));
        QVERIFY(outcomeOf(client.deleteProject(saved->remoteId, *forced->etag)).succeeded);
        QCOMPARE(caseName(outcomeOf(client.getProject(saved->remoteId))), QStringLiteral("notFound"));

        std::optional<V3PersistedProjectResponse> second, third;
        V3Project another = renamed;
        another.id = QUuid::createUuid();
        QVERIFY(outcomeOf(client.saveProject(another), &second).succeeded);
        QVERIFY(outcomeOf(client.forceDeleteProject(second->remoteId, QStringLiteral("\"stale\""))).succeeded);
        another.id = QUuid::createUuid();
        QVERIFY(outcomeOf(client.saveProject(another), &third).succeeded);
        QVERIFY(outcomeOf(client.permanentlyDeleteProject(third->remoteId, *third->etag)).succeeded);
        QCOMPARE(caseName(outcomeOf(client.permanentlyDeleteProject(third->remoteId, *third->etag))),
                 QStringLiteral("notFound"));
    }
};

QTEST_GUILESS_MAIN(TestDevServiceEndToEnd)
#include "tst_DevServiceEndToEnd.moc"
