// The profile screen over scripted service answers: the service's words (the
// e-mail) drawn as plain text, and the usage card shown, narrowed or left out
// by what is known of the plan and the usage.

#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "Core/Environment/LanguageState.h"
#include "ProfileFeature/ProfileViewModel.h"
#include "tests/ProfileFeature/ProfileFakes.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/ItemWindow.h"
#include "V3APIClient/V3APIError.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Each test scripts its three answers, makes a model and a loadFinished spy, and only then calls
// show(), because the load starts as the screen appears and a later spy could miss its end. Items
// are read after that signal. init() and cleanup() put the overrides and the language in place and
// take them away around every row.
class tst_ProfileScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    ScriptedOperation<V3UserResponse> m_user;
    ScriptedOperation<V3VorlDownloadUsageResponse> m_usage;
    ScriptedOperation<V3ProjectListResponse> m_list;
    std::optional<Dependencies::Scope> m_scope;
    QQmlEngine *m_engine = nullptr;
    // Held here so the window outlives show(); a test keeps only a bare pointer to the screen
    // inside it.
    std::unique_ptr<QQuickWindow> m_window;

    // The screen in a window over `model`; it starts its load as it shows.
    QQuickItem *show(ProfileViewModel *model)
    {
        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport Melvaron.Profile\nProfileScreen {}", QUrl());
        // The model goes in as an initial property, so it is set before the screen's bindings
        // first run.
        auto *item = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue(model)}}));
        // Null when the QML does not compile or its root is no QQuickItem. The caller's
        // QVERIFY(screen) then fails, with the reasons in the log.
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        m_window = windowHolding(item, QSize(800, 900));
        item->setSize(QSizeF(800, 900));
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get()) ? item : nullptr;
    }

private slots:
    void initTestCase()
    {
        Dependencies::useTestValues();
        // Has to precede the first QQuickWindow; the software renderer needs no graphics card.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QGuiApplication::setFont(AppStyle::font().bodyBase);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }

    void init()
    {
        // New scripts for each row, so no answer is left over from the row before.
        m_user = {};
        m_usage = {};
        m_list = {};
        auto settings =
            std::make_shared<QSettings>(m_home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        auto language = std::make_shared<AppLanguageModel>(UserDefaultsClient::live(settings));
        // The settings file is shared by all rows and not cleared, and the expected plan names are
        // English, so the language is set outright.
        language->setSelection(AppLanguageSelection::english);
        LanguageState::shared().refresh();
        const V3APIClient api = accountClient(m_user, m_usage, m_list);
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(api);
            d.set<AnalyticsClient>(RecordedAnalytics().client());
            d.set<AppLanguageModel>(language);
        }));
    }

    void cleanup()
    {
        // The window goes first, so the screen is destroyed while the overrides it was made under
        // still stand. The resolver is emptied before the refresh, which would otherwise pick up
        // this row's language.
        m_window.reset();
        m_scope.reset();
        Localization::setResolver({});
        LanguageState::shared().refresh();
    }

    // Markup in the e-mail is shown as the characters it is made of.
    void emailIsPlainText()
    {
        const QString email = QStringLiteral("<b>big</b>&amp;<i>x</i>@example.com");
        m_user.answer(V3UserResponse::fromAccount(1, email, QStringLiteral("free"), std::nullopt));
        m_usage.answer(V3VorlDownloadUsageResponse{});
        m_list.fail(V3APIError(V3APIError::Case::unknown));
        ProfileViewModel model;
        QSignalSpy loaded(&model, &ProfileViewModel::loadFinished);
        QQuickItem *screen = show(&model);
        QVERIFY(screen);
        QVERIFY(loaded.wait(5000));
        QQuickItem *title = findItem(findItem(screen, QStringLiteral("emailRow")), QStringLiteral("rowTitle"));
        QVERIFY(title);
        // The property returns the string as it was set, whatever the format, so this shows only
        // that the value arrived. The width below shows how it was drawn.
        QCOMPARE(title->property("text").toString(), email);
        // Drawn as wide as the whole string: no tag was taken for formatting.
        const QFontMetricsF metrics(title->property("font").value<QFont>());
        QVERIFY2(std::abs(title->property("contentWidth").toReal() - metrics.horizontalAdvance(email)) < 2,
                 qPrintable(QString::number(title->property("contentWidth").toReal())));
    }

    // The card: hidden for a free plan without usage, the header alone (and only as
    // wide as it) for a paid plan without usage, across the column with its tiles.
    void usageCard_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("withUsage");
        QTest::addColumn<bool>("withCount");
        QTest::addColumn<bool>("shown");
        // True as soon as one tile is there: the last row has the count alone and still fills the
        // column.
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<QString>("planName");
        QTest::newRow("free, nothing known") << "free" << false << false << false << false << "Free";
        QTest::newRow("free with usage") << "free" << true << true << true << true << "Free";
        QTest::newRow("pro, nothing known") << "artist_pro" << false << false << true << false << "Vorl Pro";
        QTest::newRow("unlimited, count only")
            << "artist_unlimited" << false << true << true << true << "Vorl Unlimited";
    }
    void usageCard()
    {
        QFETCH(QString, plan);
        QFETCH(bool, withUsage);
        QFETCH(bool, withCount);
        QFETCH(bool, shown);
        QFETCH(bool, fullWidth);
        QFETCH(QString, planName);
        m_user.answer(V3UserResponse::fromAccount(1, QStringLiteral("a@example.com"), plan, std::nullopt));
        V3VorlDownloadUsageResponse usage;
        usage.downloadsUsed = 3;
        usage.downloadsLimit = 20;
        // The casts give both branches of ?: the same type.
        withUsage ? void(m_usage.answer(usage)) : void(m_usage.fail(V3APIError(V3APIError::Case::unknown)));
        V3ProjectListResponse list;
        list.pagination.total = 2;
        withCount ? void(m_list.answer(list)) : void(m_list.fail(V3APIError(V3APIError::Case::unknown)));
        ProfileViewModel model;
        QSignalSpy loaded(&model, &ProfileViewModel::loadFinished);
        QQuickItem *screen = show(&model);
        QVERIFY(screen);
        QVERIFY(loaded.wait(5000));
        QQuickItem *card = findItem(screen, QStringLiteral("planCard"));
        QQuickItem *account = findItem(screen, QStringLiteral("accountSection"));
        QQuickItem *logo = findItem(screen, QStringLiteral("profileLogo"));
        QVERIFY(card && account && logo);
        QCOMPARE(card->isVisible(), shown);
        // Compared before the hidden case returns: the hidden card still exists and holds its
        // name.
        QCOMPARE(findItem(card, QStringLiteral("planName"))->property("text").toString(), planName);
        if (!shown) {
            // No empty gap where the card would be.
            QCOMPARE(account->y(), logo->y() + logo->height() + 32);
            return;
        }
        // isVisible() is also false when a parent is hidden, so the tiles are checked only on a
        // shown card.
        QCOMPARE(findItem(card, QStringLiteral("downloadsTile"))->isVisible(), withUsage);
        QCOMPARE(findItem(card, QStringLiteral("projectsTile"))->isVisible(), withCount);
        QCOMPARE(qFuzzyCompare(card->width(), account->width()), fullWidth);
        if (!fullWidth)
            QVERIFY(card->width() < account->width() / 2);
    }
};

QTEST_MAIN(tst_ProfileScreen)
#include "tst_ProfileScreen.moc"
