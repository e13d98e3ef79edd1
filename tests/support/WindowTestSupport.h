#pragma once
// What the window tests share: the development service started with one
// account, the shell's real window signed in through the browser flow (the
// test plays the browser), grabs saved as PNGs (MELVARON_SCREENSHOT_DIR keeps
// them) and checks on what they show, languages, the service's journal and
// test controls, and a project composed from five genres on the Create screen.
//
// Use: derive the test class from WindowTestBase, call startService() in
// initTestCase() and stopService() in cleanupTestCase(); the target needs
// melvaron_use_window_test_support() in its CMakeLists.txt.
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Client/KeyChainClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/AppStyle.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "CoreUI/Component/ToastManager.h"
#include "Core/Environment/LanguageState.h"
#include "TagSelectionFeature/TagSelectionViewModel.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "app/Auth/SingleInstanceChannel.h"
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "tests/QuickItemSearch.h"
#include "tests/support/DevServiceAudioStore.h"
#include "tests/support/DevServiceExit.h"
#include "tests/support/PictureMeasures.h"
#include "tests/support/Waits.h"

#include <QScopeGuard>
#include <QStorageInfo>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace windowtest {
inline const QString email = QStringLiteral("dev@example.com");
inline const QString password = QStringLiteral("window test password");

// A button by its label: `text` for a plain button, `title` for one of the UI kit's dialog.
inline QQuickItem *findButton(QQuickItem *root, const QString &label, const char *property = "text")
{
    if (root->metaObject()->indexOfSignal("clicked()") >= 0 && root->property(property).toString() == label)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findButton(child, label, property))
            return found;
    return nullptr;
}

// The item an animation or animated object belongs to: itself, or its nearest item ancestor.
inline QQuickItem *owningItem(QObject *object)
{
    for (; object; object = object->parent())
        if (auto *item = qobject_cast<QQuickItem *>(object))
            return item;
    return nullptr;
}

// Whether anything of `item` can be seen: shown, and not faded out along the way up.
inline bool isSeen(QQuickItem *item)
{
    if (!item)
        return true; // belongs to the window itself
    if (!item->isVisible())
        return false;
    for (QQuickItem *up = item; up; up = up->parentItem())
        if (up->opacity() <= 0)
            return false;
    return true;
}

// Calls `visit` once on each object under `starts` (themselves included), through both the
// object tree and the item tree: QML puts non-item objects in the one, reparented items in the other.
inline void visitObjects(std::initializer_list<QObject *> starts, const std::function<void(QObject *)> &visit)
{
    QSet<QObject *> visited;
    std::function<void(QObject *)> walk = [&](QObject *object) {
        if (!object || visited.contains(object))
            return;
        visited.insert(object);
        visit(object);
        for (QObject *child : object->children())
            walk(child);
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems())
                walk(child);
    };
    for (QObject *start : starts)
        walk(start);
}

// Every animation, animator, animated image or sprite of the window that runs
// although nothing of it can be seen; a running one keeps the scene redrawing.
inline QStringList hiddenRunningAnimations(QQuickWindow *window)
{
    QStringList found;
    visitObjects({window, window->contentItem()}, [&](QObject *object) {
        bool running = false;
        if (object->inherits("QQuickAbstractAnimation") || object->inherits("QQuickAnimatedSprite")
            || object->inherits("QQuickSpriteSequence"))
            running = object->property("running").toBool();
        else if (object->inherits("QQuickAnimatedImage"))
            running = object->property("playing").toBool() && !object->property("paused").toBool();
        if (running && !isSeen(owningItem(object))) {
            QQuickItem *item = owningItem(object);
            found << QStringLiteral("%1 on %2 \"%3\"")
                         .arg(QLatin1String(object->metaObject()->className()),
                              item ? QLatin1String(item->metaObject()->className()) : QLatin1String("the window"),
                              item ? item->objectName() : QString());
        }
    });
    return found;
}

// A browser for the shell that opens nothing and records the pages it was asked to open.
inline WebAuthenticator::Opener recordingBrowser(QList<QUrl> &opened)
{
    return [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
}

inline SecretStore memoryStore()
{
    auto items = std::make_shared<QMap<QString, QByteArray>>();
    SecretStore store;
    store.read = [items](const QString &key) -> QCoro::Task<SecretStore::ReadResult> {
        SecretStore::ReadResult result;
        result.status =
            items->contains(key) ? SecretStore::ReadResult::Status::found : SecretStore::ReadResult::Status::notFound;
        result.data = items->value(key);
        co_return result;
    };
    store.write = [items](const QString &key, const QByteArray &data) -> QCoro::Task<QString> {
        items->insert(key, data);
        co_return QString();
    };
    store.remove = [items](const QString &key) -> QCoro::Task<QString> {
        items->remove(key);
        co_return QString();
    };
    return store;
}

// The texts of every Text item under `root`.
inline QStringList textsUnder(QQuickItem *root)
{
    QStringList texts;
    if (!root)
        return texts;
    if (root->inherits("QQuickText"))
        texts << root->property("text").toString();
    for (QQuickItem *child : root->childItems())
        texts << textsUnder(child);
    return texts;
}

// Popovers and dialogs live above the content item.
inline QQuickItem *sceneRoot(QQuickWindow *window)
{
    QQuickItem *root = window->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    return root;
}

inline QRect sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
}
// Whether `item` has stopped moving: its scene rectangle, not empty, the same over
// several frames' time. A popup's positioner places it some frames after it opens;
// a loaded machine makes that later, so no fixed wait is right.
inline bool settledInPlace(QQuickItem *item, int timeoutMs = 20000, int stepMs = 50, int steps = 4)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QRect last = sceneRect(item);
    int still = 0;
    while (elapsed.elapsed() < timeoutMs) {
        QTest::qWait(stepMs);
        const QRect now = sceneRect(item);
        if (now == last && !now.isEmpty()) {
            if (++still == steps)
                return true;
        } else {
            still = 0;
            last = now;
        }
    }
    return false;
}
// Every popup (menu, alert, sheet, popover) of the window: the QML objects that declare them
// hang under the window's items, while their drawn items live on the overlay.
inline QList<QObject *> popupsOf(QQuickWindow *window)
{
    QList<QObject *> found;
    QQuickItem *root = window->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    visitObjects({root}, [&](QObject *object) {
        if (object->inherits("QQuickPopup"))
            found << object;
    });
    return found;
}

// The drawn item of `popup`, which holds its background and content.
inline QQuickItem *popupItemOf(QObject *popup)
{
    QQuickItem *item = popup->property("contentItem").value<QQuickItem *>();
    while (item && !item->inherits("QQuickPopupItem"))
        item = item->parentItem();
    return item;
}

// Whether no popup of the window is opening or closing. A click during a transition lands on
// the dim layer of one that is going, or on buttons not yet where they will be.
inline bool popupsAtRest(QQuickWindow *window)
{
    const QList<QObject *> popups = popupsOf(window);
    return std::all_of(popups.cbegin(), popups.cend(), [](QObject *popup) {
        return popup->property("visible").toBool() == popup->property("opened").toBool();
    });
}

// Waits until the popup that shows `item` (a menu, an alert, a sheet) has fully opened: its
// enter transition ended, so its items are where a click lands. An item in no popup waits
// until it stops moving.
inline bool fullyOpen(QQuickItem *item, int timeoutMs = 5000)
{
    QObject *popup = nullptr;
    for (QObject *candidate : popupsOf(item->window())) {
        QQuickItem *drawn = popupItemOf(candidate);
        for (QQuickItem *up = item; drawn && up && !popup; up = up->parentItem())
            if (up == drawn)
                popup = candidate;
        if (popup)
            break;
    }
    if (!popup)
        return settledInPlace(item, timeoutMs);
    // Opened, then still for a few frames: the positioner may place it a frame or two later.
    return QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, timeoutMs)
           && settledInPlace(item, timeoutMs, 17, 3);
}
// The shown items under `root` (itself included) that reach outside `area` of the scene,
// by class and name. A clipping item (a scroller) may hide its children above and below
// itself, not at its sides: they are held to its width only.
inline QStringList itemsOutside(QQuickItem *root, const QRectF &area, bool sidesOnly = false)
{
    QStringList found;
    if (!root || !root->isVisible() || root->opacity() <= 0)
        return found;
    const QRectF rect = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
    const QRectF allowed = area.adjusted(-1, -1, 1, 1);
    const bool inside =
        sidesOnly ? rect.left() >= allowed.left() && rect.right() <= allowed.right() : allowed.contains(rect);
    if (rect.width() > 0 && rect.height() > 0 && !inside)
        found << QStringLiteral("%1 \"%2\" %3,%4 %5x%6")
                     .arg(QLatin1String(root->metaObject()->className()), root->objectName())
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height());
    for (QQuickItem *child : root->childItems())
        found << (root->clip() ? itemsOutside(child, rect.intersected(area), true)
                               : itemsOutside(child, area, sidesOnly));
    return found;
}

// What an AppPopover holds that reaches outside its body (the background item named
// "<popover>_body"; its parent holds the content beside it).
inline QStringList popoverContentOutside(QQuickItem *body)
{
    QStringList found;
    for (QQuickItem *part : body->parentItem()->childItems())
        if (part != body)
            found << itemsOutside(part, sceneRect(body));
    return found;
}

// Calls `shown` for every toast the manager shows from now on, while `context` lives:
// a check after a slow step still sees a banner that has gone again.
inline QMetaObject::Connection onToastShown(QObject *context, std::function<void(const Toast &)> shown)
{
    return QObject::connect(&ToastManager::shared(), &QAbstractItemModel::rowsInserted, context,
                            [shown = std::move(shown)](const QModelIndex &, int first, int last) {
                                for (int row = first; row <= last; ++row)
                                    shown(ToastManager::shared().toasts().at(row));
                            });
}

// Types `text` (plain ASCII) into the window's focused item, key by key.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// The window's own save dialog, when it is open and has settled in place.
inline QQuickItem *openSaveDialog(QQuickWindow **window)
{
    for (QWindow *top : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(top); quick && quick->isVisible())
            if (QQuickItem *title = findVisibleItem(sceneRoot(quick), QStringLiteral("saveDialogTitle"))) {
                // The popup's own item: the panel the dialog is drawn on.
                QQuickItem *dialog = title;
                while (dialog && !dialog->inherits("QQuickPopupItem"))
                    dialog = dialog->parentItem();
                if (dialog && dialog->opacity() == 1) {
                    *window = quick;
                    return dialog;
                }
            }
    return nullptr;
}

// The window's save dialog once it has opened and settled in place, waiting up to
// `timeoutMs`; null when none opened.
inline QQuickItem *waitForSaveDialog(QQuickWindow **window, int timeoutMs)
{
    QQuickItem *dialog = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!(dialog = openSaveDialog(window)) && waited.elapsed() < timeoutMs)
        QTest::qWait(20);
    return dialog;
}

// Types `path` into the open save dialog's name field as a user would (all of the
// proposed name selected and typed over) and presses Enter; a file already there is
// replaced through the dialog's question. False when no dialog opened.
inline bool typeIntoSaveDialog(const QString &path)
{
    QQuickWindow *window = nullptr;
    QQuickItem *dialog = waitForSaveDialog(&window, 10000);
    if (!dialog)
        return false;
    QElapsedTimer waited;
    waited.start();
    QQuickItem *name = findItem(dialog, QStringLiteral("saveDialogName"));
    while (name && !name->hasActiveFocus() && waited.elapsed() < 10000)
        QTest::qWait(20);
    if (!name || !name->hasActiveFocus()) {
        qWarning() << "the save dialog's name field has no focus";
        return false;
    }
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(window, path);
    QTest::keyClick(window, Qt::Key_Return);
    if (QQuickItem *replace = findVisibleItem(dialog, QStringLiteral("saveDialogReplace")))
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          replace->mapToScene(QPointF(replace->width() / 2, replace->height() / 2)).toPoint());
    return true;
}

// The user at the window's save dialog while this lives: each time it opens, the
// proposed name in `folder` is typed into it and saved. `asked` counts the requests;
// `failed` those where no dialog could be driven.
struct SaveDialogAnswer {
    int asked = 0;
    int failed = 0;
    QMetaObject::Connection connection;
    explicit SaveDialogAnswer(const QTemporaryDir &folder)
    {
        connection = QObject::connect(&SavePanel::shared(), &SavePanel::chooseRequested, &SavePanel::shared(),
                                      [this, path = folder.path()](int, const QString &proposed) {
                                          ++asked;
                                          QTimer::singleShot(0, &SavePanel::shared(),
                                                             [this, file = QDir(path).filePath(proposed)] {
                                                                 if (!typeIntoSaveDialog(file))
                                                                     ++failed;
                                                             });
                                      });
    }
    SaveDialogAnswer(const SaveDialogAnswer &) = delete;
    SaveDialogAnswer &operator=(const SaveDialogAnswer &) = delete;
    ~SaveDialogAnswer() { QObject::disconnect(connection); }
};

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU an idle window may spend over one stretch. Sanitized builds run everything several
// times slower, the idle work included.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double idleCpuLimit = 0.6;
#else
inline constexpr double idleCpuLimit = 0.15;
#endif

// Until no loop renders in the background any more (a key or tempo change's, a file's for a drag).
inline void waitForBackgroundRenders()
{
    (void)QTest::qWaitFor([] { return !NormalizedBufferCache::shared().isBusy(); }, testing::renderWaitMs);
}

// What an idle window did over one quiet stretch.
struct IdleMeasure {
    qsizetype frames = 0;
    double cpuSeconds = 0;
};

// Watches the window for stretches of `stretchMs` until one draws no frame and
// spends under `cpuLimit` seconds of the process's CPU, or `attempts` pass. A
// one-off late job (a decode finishing, a reply arriving, a loop rendered in the
// background, later on a loaded machine) spoils a stretch; a
// running animation or a busy timer spoils every one. Returns the best stretch.
inline IdleMeasure settleIdle(QQuickWindow *window, double cpuLimit, int stretchMs = 1500, int attempts = 8)
{
    // Loops still rendering in the background are work to finish, not an idle window's: on a loaded
    // machine their low-priority passes can take longer than all the stretches.
    waitForBackgroundRenders();
    IdleMeasure best{std::numeric_limits<qsizetype>::max(), 0};
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        const double before = processCpuSeconds();
        QTest::qWait(stretchMs);
        const IdleMeasure measure{frames.size(), processCpuSeconds() - before};
        if (measure.frames < best.frames || (measure.frames == best.frames && measure.cpuSeconds < best.cpuSeconds))
            best = measure;
        if (measure.frames == 0 && measure.cpuSeconds < cpuLimit)
            break;
    }
    return best;
}

} // namespace windowtest

class WindowTestBase : public QObject {
protected:
    QTemporaryDir m_home;
    QProcess m_service;
    QUrl m_baseURL;
    std::optional<Dependencies::Scope> m_scope;
    std::shared_ptr<QSettings> m_settings;

    // The service with one account, the dependencies over it (keys in memory,
    // defaults in a file of the test's own), software rendering.
    void startService()
    {
        using namespace windowtest;
        QFile accounts(m_home.filePath(QStringLiteral("accounts.txt")));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write((email + u' ' + password + u'\n').toUtf8());
        accounts.close();
        m_service.setProgram(QStringLiteral(DEVSERVICE_COMMAND));
        m_service.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                           m_home.filePath(QStringLiteral("data")), QStringLiteral("--accounts"),
                                           accounts.fileName(), QStringLiteral("--test-control")}
                               + devservicetest::audioStoreArguments());
        m_service.start();
        QVERIFY(m_service.waitForStarted(5000));
        QVERIFY(m_service.waitForReadyRead(20000));
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"))
                .match(QString::fromUtf8(m_service.readLine()));
        QVERIFY(match.hasMatch());
        m_baseURL = QUrl(match.captured(1));
        AppEnvironment::setDevelopmentBaseURLOverride(m_baseURL);

        m_settings = std::make_shared<QSettings>(m_home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<AppEnvironment>(AppEnvironment::development());
            d.set<KeyChainClient>(KeyChainClient::over(memoryStore()));
            d.set<UserDefaultsClient>(UserDefaultsClient::live(m_settings));
            d.set<V3APIClient>(V3APIClientLive::makeLiveV3APIClient());
        }));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QGuiApplication::setFont(AppStyle::font().bodyBase);
    }

    void stopService()
    {
        // Loops a test left rendering (a tempo change just before leaving) end before the program
        // does: the coroutine waiting on one resumes only from the event loop, and its frame, left
        // suspended at exit, is a leak to LeakSanitizer.
        windowtest::waitForBackgroundRenders();
        QTest::qWait(50);
        m_scope.reset();
        AppEnvironment::setDevelopmentBaseURLOverride(std::nullopt);
        const std::optional<QString> problem = devservicetest::stopAndCheck(m_service);
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
    }

    QString shotPath(const QString &name) const
    {
        const QString dir = qEnvironmentVariable("MELVARON_SCREENSHOT_DIR", m_home.filePath(QStringLiteral("shots")));
        QDir().mkpath(dir);
        // A picture that cannot be written says only "false": name the likely cause.
        if (const QStorageInfo disk(dir); disk.isValid() && disk.bytesAvailable() < 256LL * 1024 * 1024)
            qWarning("The disk holding %s has %lld MB free", qUtf8Printable(dir), disk.bytesAvailable() >> 20);
        return QDir(dir).filePath(name + QStringLiteral(".png"));
    }

    // The window's picture once its animations have settled: no popup opening or closing, then
    // no frame drawn for 150 ms, or 600 ms after that at most (a playing screen never rests).
    static QImage grab(QQuickWindow *window)
    {
        (void)QTest::qWaitFor([window] { return windowtest::popupsAtRest(window); }, 10000);
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QElapsedTimer waited;
        waited.start();
        qint64 lastFrame = 0;
        qsizetype seen = 0;
        while (waited.elapsed() < 600 && waited.elapsed() - lastFrame < 150) {
            QTest::qWait(25);
            if (frames.size() != seen) {
                seen = frames.size();
                lastFrame = waited.elapsed();
            }
        }
        return window->grabWindow();
    }

    // The window's picture once it holds still (three frames alike over 90 ms: a reveal's scroll
    // or the focus ring's fade has ended), or as it is after `limitMs`. Only for a change that
    // starts at once, such as a key press's: a screen still loading could be caught before it changes.
    static QImage grabStill(QQuickWindow *window, int limitMs = 600)
    {
        QElapsedTimer waited;
        waited.start();
        QImage last = window->grabWindow();
        for (int alike = 0; alike < 3 && waited.elapsed() < limitMs;) {
            QTest::qWait(30);
            QImage next = window->grabWindow();
            alike = next == last ? alike + 1 : 0;
            last = std::move(next);
        }
        return last;
    }

    // Opens a menu by its `opener` and checks that the entry `name` is readable under the
    // pointer and while pressed (text contrast at least 4.5:1); the press is let go off the
    // entry, so nothing is triggered. Saves a screenshot `shot` of the hovered entry.
    void checkHoveredMenuEntry(QQuickWindow *window, const QString &opener, const QString &name, const QString &shot)
    {
        using namespace windowtest;
        // A failed check leaves no menu open for the next one.
        const auto closeMenu = qScopeGuard([window] { QTest::keyClick(window, Qt::Key_Escape); });
        QQuickItem *open = findVisibleItem(sceneRoot(window), opener);
        QVERIFY2(open, qPrintable(opener));
        click(window, open);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findVisibleItem(sceneRoot(window), name)));
        QTRY_COMPARE(entry->property("opacity").toReal(), 1.0);
        QVERIFY(settledInPlace(entry));
        const QPoint centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
        QTest::mouseMove(window, centre);
        QTRY_VERIFY(entry->property("highlighted").toBool());
        const QRect rect = sceneRect(entry).adjusted(2, 2, -2, -2);
        QImage image = grab(window);
        const double hovered = textContrast(image, rect);
        QVERIFY2(hovered >= 4.5, qPrintable(QStringLiteral("%1 hovered: %2:1").arg(name).arg(hovered)));
        QVERIFY(image.save(shotPath(shot)));
        QVERIFY2(colours(image, sceneRect(entry).intersected(image.rect())) > 8, qPrintable(shot));
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_VERIFY(entry->property("down").toBool());
        image = grab(window);
        const double pressed = textContrast(image, rect);
        QTest::mouseMove(window, QPoint(2, window->height() - 2));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(2, window->height() - 2));
        QVERIFY2(pressed >= 4.5, qPrintable(QStringLiteral("%1 pressed: %2:1").arg(name).arg(pressed)));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!entry->isVisible());
    }

    // Declines a sample selection screen's first-open tutorial offer when it comes within
    // a second: it is modal over the whole window. Gives the screen's alert content.
    static QQuickItem *declineTutorialOffer(QQuickWindow *window, QQuickItem *screen)
    {
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        if (!alert)
            return nullptr;
        QTest::qWait(1000);
        if (QQuickItem *decline = findVisibleItem(alert, QStringLiteral("alertButton-declineTutorial"))) {
            click(window, decline);
            if (!QTest::qWaitFor([alert] { return !alert->isVisible(); }, 5000))
                return nullptr;
        }
        return alert;
    }

    // Checks a shown window alert (its content `alert`) at 900×600 and at 1200×800: the
    // panel's centre is the window's, and the alert's dimming covers the whole window.
    // Saves a screenshot at each size; the window gets its size back afterwards.
    void checkAlertOverWindow(QQuickWindow *window, QQuickItem *alert, const QString &dimName, const QString &shot)
    {
        QVERIFY(alert && alert->isVisible());
        QQuickItem *overlay = alert->parentItem() ? alert->parentItem()->parentItem() : nullptr;
        QVERIFY(overlay);
        const QSize before = window->size();
        for (const QSize size : {QSize(900, 600), QSize(1200, 800)}) {
            window->resize(size);
            const QPointF windowCentre(size.width() / 2.0, size.height() / 2.0);
            const auto centre = [alert] {
                return alert->mapRectToScene(QRectF(0, 0, alert->width(), alert->height())).center();
            };
            QTRY_VERIFY2((centre() - windowCentre).manhattanLength() <= 2,
                         qPrintable(QStringLiteral("%1 at %2×%3: centre (%4, %5)")
                                        .arg(dimName)
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(centre().x())
                                        .arg(centre().y())));
            QQuickItem *dim = findVisibleItem(overlay, dimName);
            QVERIFY2(dim, qPrintable(dimName));
            const QRectF dimmed = dim->mapRectToScene(QRectF(0, 0, dim->width(), dim->height()));
            QVERIFY2(dimmed.contains(QRectF(QPointF(0, 0), QSizeF(size))),
                     qPrintable(QStringLiteral("%1 dims %2,%3 %4×%5")
                                    .arg(dimName)
                                    .arg(dimmed.x())
                                    .arg(dimmed.y())
                                    .arg(dimmed.width())
                                    .arg(dimmed.height())));
            const QImage image = grab(window);
            QVERIFY(image.save(shotPath(QStringLiteral("%1-%2x%3").arg(shot).arg(size.width()).arg(size.height()))));
        }
        window->resize(before);
    }

    // The shown buttons under `root`: items that can be clicked.
    static QList<QQuickItem *> shownButtons(QQuickItem *root)
    {
        QList<QQuickItem *> found;
        if (!root || !root->isVisible())
            return found;
        if (root->metaObject()->indexOfSignal("clicked()") >= 0)
            found << root;
        for (QQuickItem *child : root->childItems())
            found << shownButtons(child);
        return found;
    }

    // An alert (its content `alert`) shown by `show`, then closed by `dismiss` unless
    // `keepOpen`, and the window made narrower and lower than the content's minimum
    // (400×700, 400×300), then at that minimum (900×600): the process lives through it; the
    // alert shows again with each of its buttons inside the window; the content keeps its
    // minimum size, cut off at the window's edges. Saves a screenshot `shot` at each size; the window gets its size back.
    void checkAlertThroughNarrowWindow(QQuickWindow *window, QQuickItem *alert, bool keepOpen,
                                       const std::function<void()> &show, const std::function<void()> &dismiss,
                                       const QString &shot)
    {
        using namespace windowtest;
        QVERIFY(alert);
        const QSize before = window->size();
        const auto restore = qScopeGuard([&] {
            if (alert->isVisible())
                dismiss();
            window->resize(before);
        });
        show();
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(settledInPlace(alert));
        if (!keepOpen) {
            dismiss();
            QTRY_VERIFY(!alert->isVisible());
        }
        QQuickItem *content = findItem(window->contentItem(), QStringLiteral("content"));
        QVERIFY(content);
        for (const QSize size : {QSize(400, 700), QSize(400, 300), QSize(900, 600)}) {
            const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QTRY_COMPARE(sceneRoot(window)->width(), qreal(size.width()));
            QTest::qWait(100); // a frame drawn at the new size
            if (!alert->isVisible())
                show();
            QTRY_VERIFY2(alert->isVisible(), qPrintable(at));
            QVERIFY(settledInPlace(alert));
            const QImage image = grab(window);
            QCOMPARE(image.size() / image.devicePixelRatio(), size);
            QVERIFY(image.save(shotPath(QStringLiteral("%1-%2").arg(shot, at))));
            const QList<QQuickItem *> buttons = shownButtons(alert);
            QVERIFY2(!buttons.isEmpty(), qPrintable(at));
            const QRectF inside = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(-1, -1, 1, 1);
            for (QQuickItem *button : buttons) {
                const QRectF rect = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
                QVERIFY2(inside.contains(rect) && rect.width() >= 24, qPrintable(QStringLiteral("%1 at %2: %3,%4 %5×%6")
                                                                                     .arg(button->objectName(), at)
                                                                                     .arg(rect.x())
                                                                                     .arg(rect.y())
                                                                                     .arg(rect.width())
                                                                                     .arg(rect.height())));
            }
            // What a 900×600 window leaves below its menu bar.
            const QSizeF least = window->property("contentMinimum").toSizeF();
            QVERIFY(least.width() >= 900 && least.height() >= 500);
            QVERIFY2(
                content->width() >= least.width() && content->height() >= least.height(),
                qPrintable(QStringLiteral("content %1×%2 at %3").arg(content->width()).arg(content->height()).arg(at)));
            if (!keepOpen) {
                dismiss();
                QTRY_VERIFY2(!alert->isVisible(), qPrintable(at));
            }
        }
    }

    // A POST to the service, not followed; gives the reply's Location header, or
    // nothing when unanswered.
    std::optional<QByteArray> post(const QString &path, const QString &contentType, const QByteArray &body)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(m_baseURL.resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return std::nullopt;
        reply->deleteLater();
        return reply->rawHeader("Location");
    }

    // A test-control request of the service (path under /__test/).
    bool control(const QString &path, const QJsonObject &body = {})
    {
        return post(QStringLiteral("/__test/") + path, QStringLiteral("application/json"),
                    QJsonDocument(body).toJson(QJsonDocument::Compact))
            .has_value();
    }

    // Every sample file the service serves answered 404 until the faults are disarmed,
    // with the audio cache emptied, so that files an earlier case fetched do not load
    // without meeting the fault.
    void failAudioFiles()
    {
        QVERIFY(control(QStringLiteral("faults"),
                        {{"method", "GET"}, {"path", "/audio/*"}, {"status", 404}, {"count", 5000}}));
        emptyAudioCache();
    }

    // The process's audio cache emptied: what an earlier case fetched loads only from the service.
    static void emptyAudioCache()
    {
        const QDir cache(TrackAudioFileFetcher::shared().folder());
        for (const QString &name : cache.entryList(QDir::Files))
            QFile::remove(cache.filePath(name));
    }

    // Every fault armed on the service disarmed.
    void disarmFaults()
    {
        QNetworkAccessManager manager;
        QNetworkReply *disarm =
            manager.deleteResource(QNetworkRequest(m_baseURL.resolved(QUrl(QStringLiteral("/__test/faults")))));
        QVERIFY(QSignalSpy(disarm, &QNetworkReply::finished).wait(10000));
        disarm->deleteLater();
    }

    // What the browser does: posts the sign-in form of the opened page and
    // follows the service to the callback address.
    QUrl browserSignIn(const QUrl &opened)
    {
        QUrlQuery form;
        for (const auto &[name, value] : QUrlQuery(opened).queryItems(QUrl::FullyDecoded))
            form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(windowtest::email)));
        form.addQueryItem(QStringLiteral("password"),
                          QString::fromLatin1(QUrl::toPercentEncoding(windowtest::password)));
        const std::optional<QByteArray> location =
            post(QStringLiteral("/oauth/authorize"), QStringLiteral("application/x-www-form-urlencoded"),
                 form.query(QUrl::FullyEncoded).toLatin1());
        return location ? QUrl(QString::fromLatin1(*location)) : QUrl();
    }

    // Picks the app language for a test; gives its code for file names.
    static QString useLanguage(bool japanese)
    {
        Localization::setResolver([japanese] { return japanese; });
        LanguageState::shared().refresh();
        return japanese ? QStringLiteral("ja") : QStringLiteral("en");
    }

    static void languageRows()
    {
        QTest::addColumn<bool>("japanese");
        QTest::newRow("en") << false;
        QTest::newRow("ja") << true;
    }

    // Loads the shell's window and waits until it shows and the start-up restore ended;
    // nothing when either did not happen.
    static QQuickWindow *showWindow(AppShell &shell)
    {
        if (!shell.load() || !QTest::qWaitForWindowExposed(shell.window()))
            return nullptr;
        return QTest::qWaitFor([&] { return !shell.session().isLoading(); }, 10000) ? shell.window() : nullptr;
    }

    // A test-control GET of the service (path under /__test/): its JSON answer, empty when unanswered.
    QJsonObject controlState(const QString &path)
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply =
            manager.get(QNetworkRequest(m_baseURL.resolved(QUrl(QStringLiteral("/__test/") + path))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // The paths of the requests that met an armed fault since the last reset or disarm.
    QStringList faultHits()
    {
        QStringList paths;
        for (const QJsonValue hit : controlState(QStringLiteral("faults")).value("hits").toArray())
            paths << hit.toObject().value("path").toString();
        return paths;
    }

    // The service as new for the next test function: no projects, downloads, faults or journal
    // (the account and its sign-in stay), so nothing one function armed or saved meets another.
    void resetService() { QVERIFY(control(QStringLiteral("reset"))); }

    // The service's journal of requests to `target` made with `method`.
    QList<QJsonObject> journalOf(const QString &method, const QString &target)
    {
        QList<QJsonObject> found;
        for (const QJsonValue entry : controlState(QStringLiteral("journal")).value("requests").toArray()) {
            const QJsonObject object = entry.toObject();
            if (object.value("method").toString() == method && object.value("target").toString() == target)
                found << QJsonDocument::fromJson(object.value("body").toString().toUtf8()).object();
        }
        return found;
    }

    // From the sign-in screen: "Start now", the browser's sign-in, its callback
    // handed to a second start of the program, and the main window shown.
    void signInThroughBrowser(AppShell &shell, QList<QUrl> &opened)
    {
        using namespace windowtest;
        QQuickWindow *window = shell.window();
        QQuickItem *start = findItem(window->contentItem(), QStringLiteral("startNow"));
        QVERIFY(start);
        const QPointF buttonCentre = start->mapToScene(QPointF(start->width() / 2, start->height() / 2));
        // "Start now" opens the browser; the service sends it to the callback,
        // which the desktop hands to a second start of the program.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, buttonCentre.toPoint());
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY(shell.session().isLoading());
        const QUrl callback = browserSignIn(opened.first());
        QVERIFY2(callback.scheme() == QLatin1String("melvaron-dev"), qPrintable(callback.toString()));

        QTemporaryDir runtime;
        SingleInstanceChannel channel(
            QDir(runtime.path()).filePath(QStringLiteral("melvaron-%1.socket").arg(::getuid())));
        QVERIFY(channel.listen());
        connect(&channel, &SingleInstanceChannel::messageReceived, &shell, &AppShell::handleMessage);
        QProcess secondStart;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        secondStart.setProcessEnvironment(env);
        secondStart.start(QStringLiteral(MELVARON_COMMAND), {callback.toString(QUrl::FullyEncoded)});
        QVERIFY(secondStart.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(secondStart.state() == QProcess::NotRunning, 15000);
        QCOMPARE(secondStart.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(shell.session().isLogin(), 15000);
        QVERIFY(!shell.session().loginError());
        QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("contentView")));
    }

    // A new shell signed in: its window shown with the main content. Fails the
    // test (and gives null) when any step does not happen.
    QQuickWindow *signedInWindow(AppShell &shell, QList<QUrl> &opened)
    {
        QQuickWindow *window = showWindow(shell);
        if (!window)
            return nullptr;
        signInThroughBrowser(shell, opened);
        return QTest::currentTestFailed() ? nullptr : window;
    }

    // A new shell's window with the main content: signed in through the browser unless
    // the keys of an earlier shell of the test are still kept. Null when a step fails.
    QQuickWindow *keptOrSignedInWindow(AppShell &shell, QList<QUrl> &opened)
    {
        QQuickWindow *window = showWindow(shell);
        if (!window)
            return nullptr;
        if (!shell.session().isLogin())
            signInThroughBrowser(shell, opened);
        return QTest::currentTestFailed() ? nullptr : window;
    }

    static void click(QQuickWindow *window, QQuickItem *item)
    {
        // A loaded machine draws transitions late; a click waits for them to end (and goes
        // anyway after a while, so that what it meets fails the test where it happened).
        (void)QTest::qWaitFor([window] { return windowtest::popupsAtRest(window); }, 10000);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // A row of Projects: selected, then its Open button.
    static void openListedProject(QQuickWindow *window, QQuickItem *row)
    {
        using namespace windowtest;
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 15000); // the toasts lie over the first rows
        click(window, findItem(row, QStringLiteral("projectName")));
        QTRY_VERIFY(findItem(row, QStringLiteral("actionRow"))->isVisible());
        QTest::qWait(500); // not a double click
        click(window, findItem(row, QStringLiteral("openButton")));
    }

    // From the Projects screen on show: the row of the saved project `remoteId`, opened,
    // until the shell has that project open.
    static void openFromProjects(QQuickWindow *window, ContentViewModel *contentModel, const QString &remoteId)
    {
        using namespace windowtest;
        QQuickItem *content = window->contentItem();
        QQuickItem *projects = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (projects = findItem(content, QStringLiteral("projectsScreen"))) && projects->isVisible(), 20000);
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = findItem(findItem(projects, QStringLiteral("projectList")),
                                                 QStringLiteral("projectRow-") + remoteId))
                                     && row->isVisible(),
                                 15000);
        openListedProject(window, row);
        QTRY_VERIFY_WITH_TIMEOUT(
            contentModel->hasOpenProject() && contentModel->currentProjectState()->remoteId() == remoteId, 15000);
    }

    // Sample selection's project menu: Save, and the question confirmed.
    static void saveFromMenu(QQuickWindow *window, QQuickItem *screen)
    {
        using namespace windowtest;
        click(window, findItem(screen, QStringLiteral("actionsMenuButton")));
        QQuickItem *save = nullptr;
        QTRY_VERIFY((save = findItem(sceneRoot(window), QStringLiteral("menuSave"))) && save->isVisible());
        QTRY_COMPARE(save->property("opacity").toReal(), 1.0);
        click(window, save);
        QQuickItem *alert = alertContent(screen, QStringLiteral("sampleSelectionAlert"));
        QQuickItem *confirm = nullptr;
        QTRY_VERIFY(alert->isVisible() && (confirm = findItem(alert, QStringLiteral("alertButton-confirmSave")))
                    && confirm->isVisible());
        click(window, confirm);
        QTRY_VERIFY(!alert->isVisible());
    }

    // From the Create screen: the service's genres drawn as cards, five compatible
    // ones picked with the mouse, and "Next" composing a project on the service
    // that the shell opens.
    void composeFromGenres(QQuickWindow *window, ContentViewModel *contentModel, const QString &language)
    {
        using namespace windowtest;
        auto click = [window](QQuickItem *item) { WindowTestBase::click(window, item); };
        QQuickItem *createRow = findItem(window->contentItem(), QStringLiteral("sidebar-create"));
        QVERIFY(createRow);
        click(createRow);
        QQuickItem *screen = findItem(window->contentItem(), QStringLiteral("createScreen"));
        QTRY_VERIFY(screen && screen->isVisible());
        TagSelectionViewModel *tags = contentModel->tagSelection();
        QTRY_COMPARE(tags->loadingState(), TagSelectionViewModel::LoadingState::loaded);
        QCOMPARE(tags->shownCards()->count(), 16);
        QQuickItem *grid = findItem(screen, QStringLiteral("genreGrid"));
        QVERIFY(grid);
        const QRect gridRect = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height())).toRect();
        // The artwork loads off the main thread; every drawn tile shows its picture first.
        const auto allArtworkReady = [grid] {
            bool ready = true;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == QLatin1String("cardImage") && item->isVisible())
                    ready = ready && item->property("status").toInt() == 1; // Image.Ready
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(grid);
            return ready;
        };
        QTRY_VERIFY(allArtworkReady());
        const QImage cardsShot = grab(window);
        QVERIFY(cardsShot.save(shotPath(QStringLiteral("create-") + language)));
        QVERIFY(colours(cardsShot, gridRect) > 64); // artwork, not a blank area
        QQuickItem *title = findItem(screen, QStringLiteral("headerTitle"));
        QVERIFY(title);
        QVERIFY(textContrast(cardsShot, title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).toRect())
                > 3);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));

        // Five genres whose tempo ranges share 98-100 bpm; each is scrolled into view and clicked.
        const QStringList picks{"hip-hop", "afro", "citypop", "jazz", "pop"};
        for (const QString &key : picks) {
            const int row = int(tags->shownCards()->cards().indexOf(
                *std::find_if(tags->shownCards()->cards().begin(), tags->shownCards()->cards().end(),
                              [&](const CardItem &card) { return card.id == key; })));
            QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4 /* Contain */));
            QQuickItem *card = nullptr;
            QTRY_VERIFY((card = findItem(grid, QStringLiteral("card-") + key)) && card->isVisible());
            QTest::qWait(50);
            click(card);
            QTRY_VERIFY(tags->selectedTags().contains(key));
        }
        QCOMPARE(tags->selectedTags().size(), 5);
        // Genres outside the shared range are drawn unavailable.
        QVERIFY(tags->incompatibleGenreKeys().contains(QStringLiteral("trap")));
        QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 0 /* Beginning */));
        QQuickItem *trap = nullptr;
        QTRY_VERIFY((trap = findItem(grid, QStringLiteral("card-trap"))) && trap->isVisible());
        QQuickItem *badge = findItem(trap, QStringLiteral("unavailableBadge"));
        QVERIFY(badge && badge->isVisible());
        QTRY_VERIFY(allArtworkReady());
        const QImage selectedShot = grab(window);
        QVERIFY(selectedShot.save(shotPath(QStringLiteral("create-selected-") + language)));
        QVERIFY(pixelsNear(selectedShot, badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height())).toRect(),
                           AppStyle::color().warning)
                > 20);
        // The tile is not a button: a click on it changes nothing.
        click(trap);
        QTest::qWait(50);
        QVERIFY(!tags->selectedTags().contains(QStringLiteral("trap")));

        QQuickItem *next = findItem(screen, QStringLiteral("nextButton"));
        QVERIFY(next && next->isEnabled());
        const qsizetype createsBefore =
            journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects")).size();
        click(next);
        click(next); // a second press while the first creation runs asks nothing more
        QTRY_VERIFY_WITH_TIMEOUT(contentModel->hasOpenProject(), 10000);
        const QList<QJsonObject> creates =
            journalOf(QStringLiteral("POST"), QStringLiteral("/api/internal/v3/mobile/projects"));
        QCOMPARE(creates.size(), createsBefore + 1);
        QStringList sent;
        for (const QJsonValue genre : creates.last().value("genres").toArray())
            sent << genre.toString();
        sent.sort();
        QStringList expected = picks;
        expected.sort();
        QCOMPARE(sent, expected);
    }
};
