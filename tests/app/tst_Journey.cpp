// One user's whole way through the real window against the development
// service, driven with the mouse and keys: start, the browser sign-in, five
// genres on Create and Next, the project opened and saved; then the ways it
// can go wrong on the way, each once. Every step is grabbed to a numbered PNG
// in the folder the test prints (MELVARON_SCREENSHOT_DIR, else beside the
// test program), each checked for drawn content.
#include "CoreUI/Component/ToastManager.h"
#include "CoreUI/LanguageState.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "tests/QuickItemSearch.h"
#include "tests/app/WindowTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Melvaron_CoreUIPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_TagSelectionPlugin)

using namespace windowtest;

namespace {
const QString savePath = QStringLiteral("/api/internal/v3/mobile/projects/save");

QRect sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
}

std::optional<V3ProjectSummary> listedProject(const QString &name)
{
    const V3ProjectListResponse list = QCoro::waitFor(Dependencies::current().get<V3APIClient>().listProjects(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    for (const V3ProjectSummary &summary : list.projects)
        if (summary.name == name)
            return summary;
    return std::nullopt;
}
} // namespace

class tst_Journey : public WindowTestBase {
    Q_OBJECT
    int m_step = 0;

    // Grabs the window as the next numbered step; the area of `shown` must
    // hold drawn content, not one flat colour.
    void shoot(QQuickWindow *window, const QString &name, QQuickItem *shown)
    {
        QVERIFY2(shown && shown->isVisible(), qPrintable(name));
        const QImage shot = grab(window);
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(shotPath(QStringLiteral("%1-%2").arg(++m_step, 2, 10, QLatin1Char('0')).arg(name))));
        const int drawn = colours(shot, sceneRect(shown).intersected(shot.rect()));
        QVERIFY2(drawn > 8, qPrintable(QStringLiteral("%1 is blank (%2 colours)").arg(name).arg(drawn)));
    }

    static ContentViewModel *contentModelOf(QQuickWindow *window)
    {
        QQuickItem *content = findItem(window->contentItem(), QStringLiteral("contentView"));
        return content ? content->findChild<ContentViewModel *>() : nullptr;
    }

    // Projects in the sidebar with the project unsaved: the leave dialog, then
    // "Save and leave".
    static void saveAndLeave(QQuickWindow *window)
    {
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        QQuickItem *leaveDialog = findItem(window->contentItem(), QStringLiteral("leaveProjectDialog"));
        QVERIFY(projectsRow && leaveDialog);
        click(window, projectsRow);
        QTRY_VERIFY(leaveDialog->isVisible());
        QQuickItem *save = findButton(leaveDialog, ShellText::text(QStringLiteral("Save and leave"), LanguageState::shared().japanese()), "title");
        QVERIFY(save);
        click(window, save);
        QTRY_VERIFY(!leaveDialog->isVisible());
    }

    // The service brought back on the port and data it had.
    void restartService(quint16 port)
    {
        QStringList arguments = m_service.arguments();
        arguments[arguments.indexOf(QStringLiteral("--port")) + 1] = QString::number(port);
        m_service.setArguments(arguments);
        m_service.start();
        QVERIFY(m_service.waitForStarted(5000));
        QVERIFY(m_service.waitForReadyRead(20000));
        QVERIFY(QString::fromUtf8(m_service.readLine()).contains(m_baseURL.toString()));
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("MELVARON_SCREENSHOT_DIR"))
            qputenv("MELVARON_SCREENSHOT_DIR", QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("journey-shots")).toUtf8());
        const QString dir = qEnvironmentVariable("MELVARON_SCREENSHOT_DIR");
        QDir(dir).removeRecursively();
        qInfo().noquote() << "screenshots in" << dir;
        startService();
        useLanguage(false);
    }

    void cleanupTestCase()
    {
        stopService();
    }

    void init()
    {
        QVERIFY(control(QStringLiteral("reset")));
        ToastManager::shared().clear();
    }

    // Each case starts signed out, whatever the one before left stored.
    void cleanup()
    {
        QCoro::waitFor(Dependencies::current().get<KeyChainClient>().saveToken(std::nullopt));
        Dependencies::current().get<UserDefaultsClient>().setUserID(std::nullopt);
    }

    void journey()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) { opened << url; return true; });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        shoot(window, QStringLiteral("sign-in"), findItem(window->contentItem(), QStringLiteral("startNow")));

        signInThroughBrowser(shell, opened);
        if (QTest::currentTestFailed())
            return;
        shoot(window, QStringLiteral("signed-in"), findItem(window->contentItem(), QStringLiteral("sidebar")));

        ContentViewModel *contentModel = contentModelOf(window);
        QVERIFY(contentModel);
        composeFromGenres(window, contentModel, QStringLiteral("journey"));
        if (QTest::currentTestFailed())
            return;
        const QString name = contentModel->currentProjectState()->project().name;
        QVERIFY(!name.isEmpty());
        QQuickItem *projectScreen = findItem(window->contentItem(), QStringLiteral("emptyState-loop_editor"));
        QTRY_VERIFY(projectScreen && projectScreen->isVisible());
        shoot(window, QStringLiteral("project-opened"), projectScreen);

        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 10000);
        QVERIFY(listedProject(name));
        shoot(window, QStringLiteral("saved"), findItem(window->contentItem(), QStringLiteral("detail")));
    }

    // A callback that is not the answer to this sign-in (another code, a
    // guessed state) is refused before any code exchange; the sign-in still
    // waits, and its genuine callback signs in.
    void forgedSignInCallbackIsRefused()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) { opened << url; return true; });
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        click(window, findItem(window->contentItem(), QStringLiteral("startNow")));
        QTRY_COMPARE(opened.size(), 1);
        const QUrl genuine = browserSignIn(opened.first());
        const QString code = QUrlQuery(genuine).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        QUrl forged = genuine;
        forged.setQuery(QStringLiteral("code=forged-code&state=guessed"));
        shell.handleMessage(forged.toString(QUrl::FullyEncoded));
        QVERIFY(shell.session().isLoading());
        QVERIFY(journalOf(QStringLiteral("POST"), QStringLiteral("/oauth/token")).isEmpty());
        shoot(window, QStringLiteral("forged-callback-refused"), findItem(window->contentItem(), QStringLiteral("cancelSignIn")));

        shell.handleMessage(genuine.toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT(shell.session().isLogin(), 15000);
        const QList<QJsonObject> exchanges = journalOf(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
        QCOMPARE(exchanges.size(), 1);
        QCOMPARE(exchanges.first().value("code").toString(), code);
    }

    // The service goes away while a save waits for its answer: the save fails
    // visibly, the project stays open with its changes, and once the service is
    // back the same save succeeds.
    void serviceStoppedMidSave()
    {
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) { opened << url; return true; });
        QQuickWindow *window = signedInWindow(shell, opened);
        QVERIFY(window);
        ContentViewModel *contentModel = contentModelOf(window);
        QVERIFY(contentModel);
        composeFromGenres(window, contentModel, QStringLiteral("mid-save"));
        if (QTest::currentTestFailed())
            return;
        const QString name = contentModel->currentProjectState()->project().name;

        // Held long enough to be stopped while the request waits.
        QVERIFY(control(QStringLiteral("faults"), {{"method", "POST"}, {"path", savePath}, {"delay_ms", 20000}}));
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(journalOf(QStringLiteral("POST"), savePath).size(), 1, 10000);
        const quint16 port = quint16(m_baseURL.port());
        m_service.kill();
        QVERIFY(m_service.waitForFinished(5000));

        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ToastManager::shared().toasts().begin(), ToastManager::shared().toasts().end(),
                                             [](const Toast &toast) { return toast.text == ContentViewModel::saveFailedText(); }),
                                 30000);
        QVERIFY(contentModel->hasOpenProject());
        QVERIFY(contentModel->currentProjectState()->hasUnsavedChanges());
        QCOMPARE(contentModel->currentProjectState()->project().name, name);
        shoot(window, QStringLiteral("save-failed-service-stopped"), findItem(window->contentItem(), QStringLiteral("toastBanner")));

        restartService(port);
        if (QTest::currentTestFailed())
            return;
        saveAndLeave(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 15000);
        QVERIFY(listedProject(name));
    }
};

QTEST_MAIN(tst_Journey)
#include "tst_Journey.moc"
