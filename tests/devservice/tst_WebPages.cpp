// Every link the app opens on its own web site (the sign-in screen's FAQ, the
// licence, the privacy policy) opens a page of the development service, in both
// languages, with the section a link's fragment names.
#include "DevServiceProcess.h"

#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/Localized.h"
#include "Core/ServerRoute/ServerRoute.h"

#include <QTest>

// Fetches the pages behind the app's own links from a running service and checks status, type,
// language and anchor. initTestCase() points the development environment at the service's port, so
// that ServerRouter builds links to it; each data row then sets the language, resolves one route
// and requests its path. The base URL override and the language resolver are global state that
// cleanupTestCase() puts back. Declaring ServerRoute as a metatype lets it travel through a test
// data column.
Q_DECLARE_METATYPE(ServerRoute)

class tst_WebPages : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServiceProcess> service;

private slots:
    // The process comes first because its port goes into the override.
    void initTestCase()
    {
        service = std::make_unique<DevServiceProcess>();
        Dependencies::current().set<AppEnvironment>(AppEnvironment::development());
        AppEnvironment::setDevelopmentBaseURLOverride(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service->port)));
    }
    // Both settings outlive the test object, so they are cleared before the service stops and no
    // link is left pointing at a closed port.
    void cleanupTestCase()
    {
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
        Localization::setResolver({});
        service.reset();
    }

    void linkedPagesAreServed_data()
    {
        QTest::addColumn<ServerRoute>("route");
        QTest::addColumn<bool>("japanese");
        const QList<std::pair<const char *, ServerRoute>> routes{
            {"faq", ServerRoute::help(ServerRoute::Help::faq)},
            {"customer support", ServerRoute::help(ServerRoute::Help::customerSupport)},
            {"feedback", ServerRoute::help(ServerRoute::Help::feedback)},
            {"withdrawal", ServerRoute::help(ServerRoute::Help::withdrawal)},
            {"license", ServerRoute::web(ServerRoute::Web::license)},
            {"privacy policy", ServerRoute::web(ServerRoute::Web::privacyPolicy)},
            {"terms of service", ServerRoute::web(ServerRoute::Web::termsOfService)},
        };
        // Seven routes in two languages give 14 rows, named like "faq, en" and "faq, ja".
        for (const auto &[name, route] : routes)
            for (const bool japanese : {false, true})
                QTest::addRow("%s, %s", name, japanese ? "ja" : "en") << route << japanese;
    }
    void linkedPagesAreServed()
    {
        QFETCH(ServerRoute, route);
        QFETCH(bool, japanese);
        // This has to precede building the link: only the path is sent, with no language header or
        // query, so the page can learn the language from nothing else.
        Localization::setResolver([japanese] { return japanese; });
        const QUrl url = ServerRouter().url(route);
        const QUrl base = AppEnvironment::development().baseURL();
        // A link that leads to another host or port is skipped, not failed, since this service
        // cannot answer for it.
        if (url.host() != base.host() || url.port() != base.port())
            QSKIP(qPrintable("not on the service's own site: " + url.toString()));
        auto page = service->client()->Get(url.path(QUrl::FullyEncoded).toStdString());
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        // Only the start is compared, as a charset may follow the type.
        QVERIFY(page->get_header_value("Content-Type").starts_with("text/html"));
        const QString body = QString::fromStdString(page->body);
        QVERIFY(body.contains(japanese ? QStringLiteral("<html lang=\"ja\">") : QStringLiteral("<html lang=\"en\">")));
        // A fragment is not part of an HTTP request, so the service cannot reject a wrong one; the
        // body is searched instead. A link ending in #abc needs an element with id="abc".
        if (url.hasFragment())
            QVERIFY2(body.contains(QStringLiteral("id=\"%1\"").arg(url.fragment())), qPrintable(url.toString()));
    }

    // A POST to an existing page must give 405, which tells a wrong method apart from the 404 of
    // an unknown page under the same prefix.
    void pagesTakeOnlyGet()
    {
        auto posted = service->client()->Post("/vorl/license", "", "text/plain");
        QVERIFY(posted);
        QCOMPARE(posted->status, 405);
        auto unknown = service->client()->Get("/vorl/nothing");
        QVERIFY(unknown);
        QCOMPARE(unknown->status, 404);
    }
};

QTEST_GUILESS_MAIN(tst_WebPages)
#include "tst_WebPages.moc"
