// The profile model over scripted service answers: the fixed order in which
// the three answers are applied, which failures clear values and which keep
// them, overlapping loads, the usage texts of each plan, the language choice,
// the pages opened and the sign-out request.

#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "ProfileFeature/ProfileViewModel.h"
#include "tests/ProfileFeature/ProfileFakes.h"
#include "V3APIClient/V3APIError.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Case = V3APIError::Case;

namespace {

// The plan is the service's raw word; left out, the account has none.
V3UserResponse user(const QString &email, std::optional<QString> plan = std::nullopt)
{
    return V3UserResponse::fromAccount(1, email, std::move(plan), std::nullopt);
}

// The remainder is derived, so an answer agrees with itself: usage(3, 20) leaves 17. Without a
// limit there is no remainder either, which is how unlimited downloads are scripted.
V3VorlDownloadUsageResponse usage(qint64 used, std::optional<qint64> limit)
{
    V3VorlDownloadUsageResponse u;
    u.downloadsUsed = used;
    u.downloadsLimit = limit;
    u.downloadsRemaining = limit ? std::optional(*limit - used) : std::nullopt;
    return u;
}

// No project entries are filled in, so a count the model shows can come only from the pagination
// total.
V3ProjectListResponse projects(qint64 total)
{
    V3ProjectListResponse list;
    list.pagination = V3Pagination{total, 1, 1, total};
    return list;
}

// A failure for the failure-rule table: an API case, or something else.
enum class Failure { unauthorized, unknown, serverError, networkError, parsingError, notAnAPIError };

// A data column can hold a Failure but not an operation, as the three operations have different
// response types. The template turns the one value into a scripted failure for whichever request a
// row picks.
template <typename T> void failWith(ScriptedOperation<T> &operation, Failure failure)
{
    switch (failure) {
    case Failure::unauthorized: operation.fail(V3APIError(Case::unauthorized)); break;
    case Failure::unknown: operation.fail(V3APIError(Case::unknown)); break;
    case Failure::serverError: operation.fail(V3APIError(Case::serverError)); break;
    case Failure::networkError: operation.fail(V3APIError(Case::networkError)); break;
    case Failure::parsingError: operation.fail(V3APIError(Case::parsingError)); break;
    // Not a V3APIError, so it tests what the model does with an exception of a foreign type.
    case Failure::notAnAPIError: operation.fail(std::runtime_error("connection reset")); break;
    }
}

} // namespace

// The model runs here without a screen. A test scripts the three operations, calls loaded() or
// load(), and reads the model's values, its signals, or what the fakes recorded: events in
// m_analytics, addresses in m_opened, the stored choice in m_settings. init() builds all of these
// anew before each row, so the counts in a test start at zero.
class tst_ProfileViewModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Kept so that selectLanguage() can read back the key the language model writes through its
    // client.
    std::shared_ptr<QSettings> m_settings;
    ScriptedOperation<V3UserResponse> m_user;
    ScriptedOperation<V3VorlDownloadUsageResponse> m_usage;
    ScriptedOperation<V3ProjectListResponse> m_list;
    RecordedAnalytics m_analytics;
    // Shared with the opener made in init(), which holds its own reference to the list.
    std::shared_ptr<QList<QUrl>> m_opened;
    std::shared_ptr<AppLanguageModel> m_language;
    std::optional<Dependencies::Scope> m_scope;

    // Waits for the load under way to end.
    static bool loaded(ProfileViewModel &model)
    {
        // The spy exists before load() is called, so the end cannot slip past it. After 5 seconds
        // without the signal the result is false and the caller's QVERIFY fails.
        QSignalSpy finished(&model, &ProfileViewModel::loadFinished);
        model.load();
        return finished.wait(5000);
    }

private slots:
    void initTestCase() { Dependencies::useTestValues(); }

    void init()
    {
        m_settings = std::make_shared<QSettings>(m_home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        // The file is the same for all rows; without this a language saved by one row would be the
        // starting choice of the next.
        m_settings->clear();
        m_user = {};
        m_usage = {};
        m_list = {};
        // Renewed before client() is called below, so that the client records into the lists the
        // test will read.
        m_analytics = {};
        m_opened = std::make_shared<QList<QUrl>>();
        m_language = std::make_shared<AppLanguageModel>(UserDefaultsClient::live(m_settings));
        const V3APIClient api = accountClient(m_user, m_usage, m_list);
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(api);
            d.set<AnalyticsClient>(m_analytics.client());
            d.set<AppLanguageModel>(m_language);
            // Records the address and reports success; no browser is started. Capturing the shared
            // pointer by value keeps the list alive as long as the client.
            d.set<URLOpenerClient>(URLOpenerClient{.open = [opened = m_opened](const QUrl &url) {
                opened->append(url);
                return true;
            }});
            // Pinned because links() compares the opened host with the production site.
            d.set<AppEnvironment>(AppEnvironment::production());
        }));
    }

    void cleanup()
    {
        // The overrides are lifted before the language model they name is let go, and the resolver
        // is emptied so that a language chosen in one row does not carry into the next.
        m_scope.reset();
        m_language.reset();
        Localization::setResolver({});
    }

    void nothingBeforeTheFirstLoad()
    {
        ProfileViewModel model(QStringLiteral("1.4.0"));
        QVERIFY(!model.email());
        // An unknown account counts as free, and free without usage shows no card, hence the next
        // line.
        QCOMPARE(model.plan(), Plan::free);
        QVERIFY(!model.shouldShowPlanCard());
        QVERIFY(!model.downloadsUsageText());
        QVERIFY(!model.projectsUsageText());
        QCOMPARE(model.version(), QStringLiteral("1.4.0"));
        QCOMPARE(ProfileViewModel().version(), QStringLiteral("-"));
        QCOMPARE(m_user.calls(), 0); // made without a request
    }

    // Whichever answer comes first, the values change in the order user, usage, count.
    void answersAppliedInFixedOrder_data()
    {
        // Delays in milliseconds. In the reversed row the count is there after 10 and the usage
        // after 30, but both are held back until the user arrives at 60. In the last row the
        // count, there at 30, waits for the usage at 60.
        QTest::addColumn<int>("userDelay");
        QTest::addColumn<int>("usageDelay");
        QTest::addColumn<int>("countDelay");
        QTest::newRow("in order") << 10 << 30 << 60;
        QTest::newRow("reversed") << 60 << 30 << 10;
        QTest::newRow("usage first") << 30 << 10 << 60;
        QTest::newRow("count before usage") << 10 << 60 << 30;
    }
    void answersAppliedInFixedOrder()
    {
        QFETCH(int, userDelay);
        QFETCH(int, usageDelay);
        QFETCH(int, countDelay);
        m_user.answer(user(QStringLiteral("a@example.com"), QStringLiteral("artist_pro")), userDelay);
        m_usage.answer(usage(3, 20), usageDelay);
        m_list.answer(projects(41), countDelay);
        ProfileViewModel model;
        // One list for all four signals, since separate spies would give counts but not the order
        // between signals. A signal sent twice would show as an extra entry.
        QStringList changes;
        connect(&model, &ProfileViewModel::emailChanged, this, [&] { changes << "email"; });
        connect(&model, &ProfileViewModel::planChanged, this, [&] { changes << "plan"; });
        connect(&model, &ProfileViewModel::usageChanged, this, [&] { changes << "usage"; });
        connect(&model, &ProfileViewModel::projectCountChanged, this, [&] { changes << "count"; });
        // Started just before the load. The delays of every row add up to 100 ms and the longest
        // is 60, so requests run one after another would miss the bound below, while parallel ones
        // have 40 ms to spare.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(loaded(model));
        QCOMPARE(changes, (QStringList{"email", "plan", "usage", "count"}));
        // The three ran at once: the load took about the longest delay, not their sum.
        QVERIFY2(clock.elapsed() < userDelay + usageDelay + countDelay, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(model.email(), QStringLiteral("a@example.com"));
        QCOMPARE(model.plan(), Plan::artistPro);
        QCOMPARE(model.downloadsUsageText(), QStringLiteral("3/20"));
        // 41 is the scripted total and 100 the project limit of the artist_pro plan.
        QCOMPARE(model.projectsUsageText(), QStringLiteral("41/100"));
        // Read once more through the meta-object, the way QML does, to show that the optional text
        // arrives there as a plain string.
        QCOMPARE(model.property("downloadsUsageText").toString(), QStringLiteral("3/20"));
        QCOMPARE(model.property("projectsUsageText").toString(), QStringLiteral("41/100"));
    }

    // Only a refused sign-in clears what a request feeds; a passing failure
    // (the service's 500 of /me, a failed list) keeps the last values.
    void failureRule_data()
    {
        QTest::addColumn<Failure>("failure");
        // True for the refused sign-in alone; the other five rows expect the old values to stay.
        QTest::addColumn<bool>("clears");
        QTest::newRow("unauthorized") << Failure::unauthorized << true;
        QTest::newRow("unknown (a 500 of /me, a non-200 list)") << Failure::unknown << false;
        QTest::newRow("server error") << Failure::serverError << false;
        QTest::newRow("network error") << Failure::networkError << false;
        QTest::newRow("parsing error") << Failure::parsingError << false;
        QTest::newRow("not an API error") << Failure::notAnAPIError << false;
    }
    void failureRule()
    {
        QFETCH(Failure, failure);
        QFETCH(bool, clears);
        // A first good load makes all three values known, so that both clearing and keeping can be
        // told from never having had a value.
        m_user.answer(user(QStringLiteral("a@example.com"), QStringLiteral("artist_unlimited")));
        m_usage.answer(usage(3, 20));
        m_list.answer(projects(7));
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.projectsUsageText(), QStringLiteral("7/∞"));

        // Each request fails alone; the other two still apply their new answers.
        for (int failing = 0; failing < 3; ++failing) {
            // Names the failing request in the messages, as one data row runs through all three.
            const QString row = QStringLiteral("request %1").arg(failing);
            // Taken before the load: these are what a passing failure has to leave in place.
            const std::optional<QString> emailBefore = model.email();
            const std::optional<V3VorlDownloadUsageResponse> usageBefore = model.usage();
            const std::optional<qint64> countBefore = model.projectCount();
            // The new values differ from the starting ones (3 used, 7 projects) and from pass to
            // pass: 4, 5, 6 used and 8, 9, 10 projects. A value that was merely kept cannot pass
            // for a new one.
            const V3VorlDownloadUsageResponse newUsage = usage(4 + failing, 20);
            const qint64 newCount = 8 + failing;
            failing == 0
                ? failWith(m_user, failure)
                : void(m_user.answer(user(QStringLiteral("b@example.com"), QStringLiteral("artist_unlimited"))));
            failing == 1 ? failWith(m_usage, failure) : void(m_usage.answer(newUsage));
            failing == 2 ? failWith(m_list, failure) : void(m_list.answer(projects(newCount)));
            QVERIFY(loaded(model));
            if (failing == 0) {
                QVERIFY2(model.email() == (clears ? std::nullopt : emailBefore), qPrintable(row));
                // There is no unknown plan: clearing the account puts the model back to free, and
                // keeping it leaves the unlimited plan.
                QCOMPARE(model.plan(), clears ? Plan::free : Plan::artistUnlimited);
            } else {
                QVERIFY2(model.email() == QStringLiteral("b@example.com"), qPrintable(row));
            }
            // Three outcomes. When the usage itself fails it is empty after a refused sign-in and
            // otherwise the value from before; when another request fails it is the new answer.
            QVERIFY2(model.usage() == (failing == 1 ? (clears ? std::nullopt : usageBefore) : std::optional(newUsage)),
                     qPrintable(row));
            // The same three outcomes for the count: with the list failing on a network error it
            // stays 7, and with the user failing it becomes 8.
            QVERIFY2(model.projectCount()
                         == (failing == 2 ? (clears ? std::nullopt : countBefore) : std::optional(newCount)),
                     qPrintable(row));
            // All known again before the next request fails.
            m_user.answer(user(QStringLiteral("a@example.com"), QStringLiteral("artist_unlimited")));
            m_usage.answer(usage(3, 20));
            m_list.answer(projects(7));
            QVERIFY(loaded(model));
        }
    }

    // A load started while another runs wins, even when the older answers arrive last.
    void overlappingLoadsLatestWins()
    {
        // The first answer goes to the first load and the second to the next. With the second load
        // starting at about 20 ms, its answers are due at about 30 and the older ones at 150, so
        // the older ones would have the last word if they were still applied.
        m_user.answer(user(QStringLiteral("old@example.com")), 150).answer(user(QStringLiteral("new@example.com")), 10);
        m_usage.answer(usage(1, 20), 150).answer(usage(2, 20), 10);
        m_list.answer(projects(1), 150).answer(projects(2), 10);
        ProfileViewModel model;
        QSignalSpy finished(&model, &ProfileViewModel::loadFinished);
        model.load();
        // Lets the first load send its requests; 20 ms is well short of the 150 its answers take.
        QTest::qWait(20);
        model.load();
        QVERIFY(finished.wait(2000));
        QTest::qWait(300); // long after the older answers were due
        // The overtaken load does not report an end of its own: two calls of load() give one
        // loadFinished.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(model.email(), QStringLiteral("new@example.com"));
        // Usage and count are checked beside the e-mail, so a mix of the two loads would fail.
        QCOMPARE(model.usage(), usage(2, 20));
        QCOMPARE(model.projectCount(), 2);
        // Six requests: none skipped, none shared.
        QCOMPARE(m_user.calls() + m_usage.calls() + m_list.calls(), 6);
    }

    // The screen going away stops the load: nothing arrives afterwards.
    void cancelledLoadAppliesNothing()
    {
        // 80 ms leaves the answers outstanding when cancelLoad() is called straight after load(),
        // and the 200 ms wait runs well past the time they were due.
        m_user.answer(user(QStringLiteral("a@example.com")), 80);
        m_usage.answer(usage(1, 20), 80);
        m_list.answer(projects(1), 80);
        ProfileViewModel model;
        QSignalSpy changed(&model, &ProfileViewModel::emailChanged);
        model.load();
        model.cancelLoad();
        QTest::qWait(200);
        QCOMPARE(changed.size(), 0);
        // Without this, usage applied while the e-mail was held back would go unseen.
        QVERIFY(!model.usage());
    }

    // An equal answer notifies nobody.
    void equalAnswersNotifyNothing()
    {
        m_user.answer(user(QStringLiteral("a@example.com"), QStringLiteral("artist_pro")));
        m_usage.answer(usage(3, 20));
        m_list.answer(projects(2));
        ProfileViewModel model;
        QVERIFY(loaded(model));
        // The spies are made after the first load, whose changes are real and must not be counted.
        QSignalSpy email(&model, &ProfileViewModel::emailChanged);
        QSignalSpy plan(&model, &ProfileViewModel::planChanged);
        QSignalSpy usageSpy(&model, &ProfileViewModel::usageChanged);
        QSignalSpy projectsText(&model, &ProfileViewModel::projectsUsageTextChanged);
        QSignalSpy card(&model, &ProfileViewModel::shouldShowPlanCardChanged);
        QVERIFY(loaded(model));
        // Sizes cannot be negative, so a sum of zero means that none of the five signals was sent.
        QCOMPARE(email.size() + plan.size() + usageSpy.size() + projectsText.size() + card.size(), 0);
    }

    // The project limit comes from the plan alone (it may differ from the limit the
    // service enforces); the count is never capped.
    void usageTexts_data()
    {
        // An empty plan is an account answered without one, while an empty usage or count makes
        // that request fail. Empty expected texts stand for a text the model does not have.
        QTest::addColumn<std::optional<QString>>("planValue");
        QTest::addColumn<std::optional<V3VorlDownloadUsageResponse>>("usage");
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("projectsText");
        QTest::addColumn<bool>("card");
        using U = std::optional<V3VorlDownloadUsageResponse>;
        using C = std::optional<qint64>;
        using P = std::optional<QString>;
        // The free plan allows 3 projects, so a count of 2 reads 2/3.
        QTest::newRow("free, 3 of 20, 2 projects") << P("free") << U(usage(3, 20)) << C(2) << Plan::free << "3/20"
                                                   << "2/3" << true;
        // A download limit that is absent is written as ∞; the projects keep the free plan's 3.
        QTest::newRow("no plan, unlimited downloads")
            << P() << U(usage(12, std::nullopt)) << C(0) << Plan::free << "12/∞"
            << "0/3" << true;
        // Nothing used is still known usage: the text is 0/10 and the card is shown.
        QTest::newRow("none used of 10") << P("") << U(usage(0, 10)) << C(1) << Plan::free << "0/10"
                                         << "1/3" << true;
        QTest::newRow("none used, no limit") << P("free") << U(usage(0, std::nullopt)) << C(1) << Plan::free << "0/∞"
                                             << "1/3" << true;
        // 150 projects stay 150 beside the limit of 100.
        QTest::newRow("pro, over its limit")
            << P("artist_pro") << U(usage(5, 50)) << C(150) << Plan::artistPro << "5/50"
            << "150/100" << true;
        QTest::newRow("unlimited") << P("artist_unlimited") << U(usage(5, 50)) << C(7) << Plan::artistUnlimited
                                   << "5/50"
                                   << "7/∞" << true;
        // The plan word is matched by exact case, so this one falls back to free with its limit of
        // 3. The count is known, yet the card stays hidden: on a free plan only usage brings it
        // up.
        QTest::newRow("letter case is another tier") << P("Artist_Pro") << U() << C(4) << Plan::free << ""
                                                     << "4/3" << false;
        QTest::newRow("unknown tier") << P("gold") << U() << C() << Plan::free << ""
                                      << "" << false;
        // A paid plan is enough for the card, even with neither text to show.
        QTest::newRow("paid without usage") << P("artist_pro") << U() << C() << Plan::artistPro << ""
                                            << "" << true;
    }
    void usageTexts()
    {
        QFETCH(std::optional<QString>, planValue);
        QFETCH(std::optional<V3VorlDownloadUsageResponse>, usage);
        QFETCH(std::optional<qint64>, count);
        QFETCH(Plan, plan);
        QFETCH(QString, downloads);
        QFETCH(QString, projectsText);
        QFETCH(bool, card);
        m_user.answer(user(QStringLiteral("a@example.com"), planValue));
        // A missing value is scripted as a passing failure. The model is new, so there is nothing
        // old to keep and the value stays unknown.
        usage ? void(m_usage.answer(*usage)) : void(m_usage.fail(V3APIError(Case::unknown)));
        count ? void(m_list.answer(projects(*count))) : void(m_list.fail(V3APIError(Case::unknown)));
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.plan(), plan);
        // A missing text is compared as an empty one, which lets the data rows do without an
        // optional column.
        QCOMPARE(model.downloadsUsageText().value_or(QString()), downloads);
        QCOMPARE(model.projectsUsageText().value_or(QString()), projectsText);
        QCOMPARE(model.shouldShowPlanCard(), card);
        QCOMPARE(model.property("shouldShowPlanCard").toBool(), card);
    }

    // A change of plan moves the projects text with it.
    void planChangeRetextsProjects()
    {
        // The first load gets the free plan and the second artist_pro, with the same count of 2.
        // The projects text therefore moves from 2/3 to 2/100 through the limit alone.
        m_user.answer(user(QStringLiteral("a@example.com"), QStringLiteral("free")))
            .answer(user(QStringLiteral("a@example.com"), QStringLiteral("artist_pro")));
        // With the usage unknown the card depends on the plan alone, so it is hidden after the
        // first load and appears with the second: the one signal counted at the end.
        m_usage.fail(V3APIError(Case::unknown));
        m_list.answer(projects(2));
        ProfileViewModel model;
        QVERIFY(loaded(model));
        QCOMPARE(model.projectsUsageText(), QStringLiteral("2/3"));
        QSignalSpy projectsText(&model, &ProfileViewModel::projectsUsageTextChanged);
        QSignalSpy card(&model, &ProfileViewModel::shouldShowPlanCardChanged);
        QVERIFY(loaded(model));
        QCOMPARE(model.projectsUsageText(), QStringLiteral("2/100"));
        QCOMPARE(projectsText.size(), 1);
        QCOMPARE(card.size(), 1);
    }

    void selectLanguage_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("chosen");
        // The same word is expected in the event and in the user property. The choice to follow
        // the system is reported as "system", not by the code that is stored for it.
        QTest::addColumn<QString>("reported"); // "" for nothing reported
        QTest::newRow("system to English") << ""
                                           << "en"
                                           << "en";
        QTest::newRow("English to Japanese") << "en"
                                             << "ja"
                                             << "ja";
        QTest::newRow("Japanese to the system") << "ja"
                                                << ""
                                                << "system";
        QTest::newRow("English again") << "en"
                                       << "en"
                                       << "";
        QTest::newRow("the system again") << ""
                                          << ""
                                          << "";
    }
    void selectLanguage()
    {
        QFETCH(QString, before);
        QFETCH(QString, chosen);
        QFETCH(QString, reported);
        // The starting choice is made before the spy and the observer exist, so it does not count
        // as a change.
        m_language->setSelectionCode(before);
        ProfileViewModel model;
        QSignalSpy selection(&model, &ProfileViewModel::languageSelectionChanged);
        int posts = 0;
        const auto observer = NotificationCenter::defaultCenter().observe(Notifications::appLanguageDidChange, this,
                                                                          [&](const Notification &) { ++posts; });
        model.selectLanguageCode(chosen);
        // The observer is bound to the test object, which outlives this function, while its lambda
        // writes to the local `posts`. Left connected, a post in a later row would write to a
        // variable that is gone.
        QObject::disconnect(observer);
        QCOMPARE(model.languageSelectionCode(), chosen);
        // The code is stored as it was chosen; this holds for a repeated choice too.
        QCOMPARE(m_settings->value(QStringLiteral("preferredLanguage")).toString(), chosen);
        // Choosing what is already chosen is no change: no event, no user property, no
        // notification and no signal.
        if (reported.isEmpty()) {
            QVERIFY(m_analytics.events->isEmpty());
            QVERIFY(m_analytics.properties->isEmpty());
            QCOMPARE(posts, 0);
            QCOMPARE(selection.size(), 0);
            return;
        }
        // One real change is announced once on each way out: the notification, the model's signal,
        // one event and one user property.
        QCOMPARE(posts, 1);
        QCOMPARE(selection.size(), 1);
        QCOMPARE(m_analytics.events->size(), 1);
        QCOMPARE(m_analytics.events->first().name(), QStringLiteral("language_changed"));
        QCOMPARE(m_analytics.events->first().parameters()->value(QStringLiteral("language")).toString(), reported);
        QCOMPARE(m_analytics.properties->size(), 1);
        QCOMPARE(m_analytics.properties->first().first, AnalyticsUserProperty::appLanguage);
        QCOMPARE(m_analytics.properties->first().second, reported);
        // The texts of the app follow at once.
        QCOMPARE(Localization::isJapanese(),
                 chosen == QLatin1String("ja") || (chosen.isEmpty() && Localization::systemPrefersJapanese()));
    }

    // Each press reports once and opens its page, in the app language.
    void links_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("urlPath"); // path and fragment on the service's site, or a whole outside address
        for (const QString &language : QStringList{QStringLiteral("en"), QStringLiteral("ja")}) {
            // Pages on the service's own site take the language as a leading folder, and English
            // has none: /vorl/license against /ja/vorl/license.
            const QString prefix = language == QLatin1String("ja") ? QStringLiteral("/ja") : QString();
            // Builds row names such as "faq ja", so a failure tells both the link and the
            // language.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", name, qPrintable(language));
            };
            row("faq") << "openFAQ" << language << "profile_link_opened"
                       << "faq" << prefix + "/vorl/license#faq";
            // Pages outside the site are given whole, with the language inside the path here and
            // at the end of the address for the terms.
            row("feedback") << "openFeedback" << language << "profile_link_opened"
                            << "feedback"
                            << "https://support.melvaron.example/" + language + "/feedback";
            row("license") << "openLicense" << language << "profile_link_opened"
                           << "license" << prefix + "/vorl/license";
            row("terms") << "openTermsOfService" << language << "profile_link_opened"
                         << "terms"
                         << "https://docs.melvaron.example/terms-of-service-" + language;
            row("privacy") << "openPrivacyPolicy" << language << "profile_link_opened"
                           << "privacy" << prefix + "/vorl/privacy";
            // The one page with the same address in both languages. It has its own event, and the
            // empty link skips the check of that parameter.
            row("delete account") << "openDeleteAccount" << language << "account_deletion_started"
                                  << ""
                                  << "https://forms.melvaron.example/account-deletion";
        }
    }
    void links()
    {
        QFETCH(QString, operation);
        QFETCH(QString, language);
        QFETCH(QString, event);
        QFETCH(QString, link);
        QFETCH(QString, urlPath);
        m_language->setSelectionCode(language);
        ProfileViewModel model;
        // Comparing both counts with the press number shows that a press does each thing once and
        // that the second press is not swallowed.
        for (int press = 1; press <= 2; ++press) {
            // Called by name, as a button in QML would, so it also fails when the method is not
            // invokable.
            QVERIFY(QMetaObject::invokeMethod(&model, qPrintable(operation)));
            QCOMPARE(m_analytics.events->size(), press);
            QCOMPARE(m_opened->size(), press);
        }
        QCOMPARE(m_analytics.events->last().name(), event);
        if (!link.isEmpty())
            QCOMPARE(m_analytics.events->last().parameters()->value(QStringLiteral("link")).toString(), link);
        const QUrl opened = m_opened->last();
        // Outside addresses are compared whole. The others give only a path, so the host is taken
        // from the environment and the path is put together with the fragment, which QUrl::path()
        // leaves out: /vorl/license and faq make /vorl/license#faq.
        if (urlPath.startsWith(QLatin1String("https://"))) {
            QCOMPARE(opened, QUrl(urlPath));
        } else {
            const QUrl site = AppEnvironment::production().baseURL();
            QCOMPARE(opened.host(), site.host());
            QCOMPARE(opened.path() + (opened.hasFragment() ? "#" + opened.fragment() : QString()), urlPath);
        }
        // Opening pages does not ask for the account.
        QCOMPARE(m_user.calls(), 0);
    }

    // Log out only asks the shell, once per press; the confirmation flag is the screen's.
    void logOutPostsTheNotification()
    {
        ProfileViewModel model;
        QSignalSpy flag(&model, &ProfileViewModel::isLogoutConfirmationDialogPresentedChanged);
        // Set to the same value twice: only the first is a change, so one signal is expected.
        model.setLogoutConfirmationDialogPresented(true);
        model.setLogoutConfirmationDialogPresented(true);
        QCOMPARE(flag.size(), 1);
        int posts = 0;
        const auto observer = NotificationCenter::defaultCenter().observe(Notifications::logoutNotification, this,
                                                                          [&](const Notification &n) {
                                                                              ++posts;
                                                                              // Inside the lambda a failed QVERIFY leaves just the
                                                                              // lambda, but the failure is still recorded for the
                                                                              // test. The notification carries no object.
                                                                              QVERIFY(!n.object);
                                                                          });
        model.logOut();
        // As with the language observer, the lambda refers to a local and must not outlive this
        // function.
        QObject::disconnect(observer);
        QCOMPARE(posts, 1);
        // The model records no analytics event for a log-out.
        QVERIFY(m_analytics.events->isEmpty());
    }
};

// Neither windows nor fonts are used, so a core application is enough; its event loop still
// delivers the delayed answers.
QTEST_GUILESS_MAIN(tst_ProfileViewModel)
#include "tst_ProfileViewModel.moc"
