// The profile model over the live client against the real development service:
// the signed-in account and its real usage, a download and a saved project
// counted, passing server errors that keep what was shown, and an older load
// whose late answer must not win.

#include "ProfileFeature/ProfileViewModel.h"
#include "tests/ProfileFeature/ProfileFakes.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString mePath = QStringLiteral("/api/internal/v3/mobile/me");
const QString usagePath = QStringLiteral("/api/internal/v3/mobile/users/usage");
const QString projectsPath = QStringLiteral("/api/internal/v3/mobile/projects");
} // namespace

class tst_ProfileLive : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    std::optional<V3APIClient> m_client;
    QTemporaryDir m_home;
    std::shared_ptr<AppLanguageModel> m_language;
    std::optional<Dependencies::Scope> m_scope;

    V3APIClient client() const { return *m_client; }

    bool fault(const QString &method, const QString &path, QJsonObject fault)
    {
        fault.insert("method", method);
        fault.insert("path", path);
        return m_service.control("POST", "faults", fault) == 200;
    }

    static bool loaded(ProfileViewModel &model)
    {
        QSignalSpy finished(&model, &ProfileViewModel::loadFinished);
        model.load();
        return finished.wait(10000);
    }

private slots:
    void initTestCase()
    {
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(client()));
        auto settings =
            std::make_shared<QSettings>(m_home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        m_language = std::make_shared<AppLanguageModel>(UserDefaultsClient::live(settings));
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(client());
            d.set<AnalyticsClient>(RecordedAnalytics().client());
            d.set<AppLanguageModel>(m_language);
        }));
    }
    void init()
    {
        QCOMPARE(m_service.control("POST", "reset"), 200);
        QCOMPARE(m_service.control("POST", "limits", QJsonObject{{"downloads_per_period", 20}}), 200);
    }
    void cleanupTestCase()
    {
        m_scope.reset();
        m_service.stop();
    }

    void accountAndItsRealUsage()
    {
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.email().value_or(QString()), DevServiceSession::email);
        QCOMPARE(model.plan(), Plan::free);
        QCOMPARE(model.downloadsUsageText().value_or(QString()), QStringLiteral("0/20"));
        QCOMPARE(model.projectsUsageText().value_or(QString()), QStringLiteral("0/3"));
        QVERIFY(model.shouldShowPlanCard()); // a free account whose usage is known

        // One download recorded and one project saved, as the editor would.
        std::optional<V3VorlDownloadUsageResponse> recorded;
        QVERIFY(outcomeOf(client().recordVorlDownload(V3VorlDownloadKind::fullMix, 1, QStringLiteral("profile-live-1")),
                          &recorded)
                    .succeeded);
        std::optional<V3ProjectResponse> created;
        QVERIFY(outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
        std::optional<V3PersistedProjectResponse> saved;
        QVERIFY(outcomeOf(client().saveProject(created->project), &saved).succeeded);

        QVERIFY(loaded(model));
        QCOMPARE(model.downloadsUsageText().value_or(QString()), QStringLiteral("1/20"));
        QCOMPARE(model.projectsUsageText().value_or(QString()), QStringLiteral("1/3"));
    }

    // The limit shown is the plan's own (3 for free), whatever the service enforces:
    // here it takes a fourth project and the tile reads over the limit.
    void projectLimitComesFromThePlan()
    {
        for (int i = 0; i < 4; ++i) {
            std::optional<V3ProjectResponse> created;
            QVERIFY(outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded);
            std::optional<V3PersistedProjectResponse> saved;
            QVERIFY(outcomeOf(client().saveProject(created->project), &saved).succeeded);
        }
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.projectsUsageText().value_or(QString()), QStringLiteral("4/3"));
    }

    // The documented 500 of /me and a failed project list pass: what was shown stays,
    // while the usage that did answer is brought up to date.
    void passingServerErrorsKeepTheValues()
    {
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.email().value_or(QString()), DevServiceSession::email);
        std::optional<V3VorlDownloadUsageResponse> recorded;
        QVERIFY(outcomeOf(client().recordVorlDownload(V3VorlDownloadKind::stems, 2, QStringLiteral("profile-live-2")),
                          &recorded)
                    .succeeded);
        // Every send of the retrying chain gets the error.
        QVERIFY(fault("GET", mePath, {{"status", 500}, {"count", 3}}));
        QVERIFY(fault("GET", projectsPath, {{"status", 503}, {"count", 3}}));
        QSignalSpy email(&model, &ProfileViewModel::emailChanged);
        QSignalSpy plan(&model, &ProfileViewModel::planChanged);
        QSignalSpy count(&model, &ProfileViewModel::projectCountChanged);
        QVERIFY(loaded(model));
        QCOMPARE(model.email().value_or(QString()), DevServiceSession::email);
        QCOMPARE(model.projectsUsageText().value_or(QString()), QStringLiteral("0/3"));
        QCOMPARE(model.downloadsUsageText().value_or(QString()), QStringLiteral("2/20"));
        QVERIFY(model.shouldShowPlanCard());
        QCOMPARE(email.size() + plan.size() + count.size(), 0);
    }

    // The first load's usage answer is held back and then says 7; the second load,
    // started meanwhile, hears the true 0. The true answer stays.
    void overlappingLoadsTheLatestWins()
    {
        QJsonObject real;
        QCOMPARE(m_service.signedRequest("GET", usagePath, {}, {}, &real), 200);
        QJsonObject stale = real;
        stale.insert("downloads_used", 7);
        stale.insert("downloads_remaining", 13);
        QVERIFY(fault(
            "GET", usagePath,
            {{"delay_ms", 800}, {"body", QString::fromUtf8(QJsonDocument(stale).toJson(QJsonDocument::Compact))}}));
        ProfileViewModel model;
        QSignalSpy finished(&model, &ProfileViewModel::loadFinished);
        model.load();
        QTest::qWait(150); // the first load's requests are on their way
        model.load();
        QVERIFY(finished.wait(10000));
        QTest::qWait(1200); // long after the held-back answer was sent
        QCOMPARE(model.downloadsUsageText().value_or(QString()), QStringLiteral("0/20"));
        QCOMPARE(finished.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ProfileLive)
#include "tst_ProfileLive.moc"
