// The Projects screen in the shell's real window after a real sign-in against the
// development service: the empty state and its Create button, twenty rows and the
// rest on scrolling, the preview's spinner and pause, a selected row's actions, a
// copy and its delete, Open into sample selection; English and Japanese, texts
// that follow a language change at once and an idle window that draws nothing.
#include "tests/support/WindowTestSupport.h"

#include "CoreUI/Component/ToastManager.h"
#include "Core/Environment/LanguageState.h"

#include "tests/support/RunTask.h"

using namespace windowtest;

class tst_MyProjectWindow : public WindowTestBase {
    Q_OBJECT

    // Twenty-five saved projects, "Window 01" the oldest.
    QStringList seedProjects(const V3APIClient &api)
    {
        QStringList ids;
        const V3TagsResponse tags = testing::runTask(api.getTags());
        const V3ProjectResponse created =
            testing::runTask(api.createProject({QStringList{tags.genres.firstKey()}, std::nullopt, std::nullopt}));
        for (int i = 1; i <= 25; ++i) {
            V3Project project = created.project;
            project.id = QUuid::createUuid();
            project.name = QStringLiteral("Window %1").arg(i, 2, 10, QChar(u'0'));
            ids << testing::runTask(api.saveProject(project)).remoteId;
        }
        return ids;
    }

private slots:
    void initTestCase() { startService(); }
    void cleanupTestCase() { stopService(); }

    void projectsScreen_data() { languageRows(); }
    void projectsScreen()
    {
        QFETCH(bool, japanese);
        const QString language = useLanguage(japanese);
        QVERIFY(control(QStringLiteral("reset")));
        QVERIFY(control(QStringLiteral("limits"), QJsonObject{{"projects", 100}}));
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        // The keys stay in memory for the whole test: a later row starts signed in.
        QQuickWindow *window = showWindow(shell);
        QVERIFY(window);
        if (!shell.session().isLogin())
            signInThroughBrowser(shell, opened);
        if (QTest::currentTestFailed())
            return;
        auto *contentModel =
            findItem(window->contentItem(), QStringLiteral("contentView"))->findChild<ContentViewModel *>();
        QVERIFY(contentModel);
        MyProjectListViewModel *model = contentModel->projectList();
        auto click = [window](QQuickItem *item) { WindowTestBase::click(window, item); };
        const auto text = [japanese](const char *en, const char *ja) { return QString::fromUtf8(japanese ? ja : en); };

        // An empty account: the empty state, whose button goes to Create.
        QQuickItem *projectsRow = findItem(window->contentItem(), QStringLiteral("sidebar-projects"));
        click(projectsRow);
        QQuickItem *screen = findItem(window->contentItem(), QStringLiteral("projectsScreen"));
        QTRY_VERIFY(screen && screen->isVisible());
        QQuickItem *emptyState = findItem(screen, QStringLiteral("emptyState"));
        QTRY_VERIFY_WITH_TIMEOUT(emptyState->isVisible(), 10000);
        QCOMPARE(findItem(emptyState, QStringLiteral("emptyTitle"))->property("text").toString(),
                 text("No projects yet", "プロジェクトはまだありません"));
        const QImage emptyShot = grab(window);
        QVERIFY(emptyShot.save(shotPath(QStringLiteral("projects-empty-") + language)));
        QVERIFY(colours(emptyShot, sceneRect(emptyState)) > 16);
        QVERIFY(textContrast(emptyShot, sceneRect(findItem(emptyState, QStringLiteral("emptyTitle")))) > 3);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));
        click(findItem(emptyState, QStringLiteral("createProjectButton")));
        QTRY_COMPARE(contentModel->selectedItemRaw(), QStringLiteral("create"));

        // Twenty-five saved projects: the shell's refresh on the way back lists the newest twenty.
        const QStringList ids = seedProjects(Dependencies::current().get<V3APIClient>());
        click(projectsRow);
        QTRY_COMPARE_WITH_TIMEOUT(model->count(), 20, 10000);
        QVERIFY(!emptyState->isVisible());
        auto *list = qobject_cast<QQuickItem *>(findItem(screen, QStringLiteral("projectList")));
        QVERIFY(list);
        QVERIFY(ids.contains(model->items().first().remoteId));

        // Scrolling to the end loads the rest; the rows stay where they were.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        const qreal scrolledTo = list->property("contentY").toReal();
        QVERIFY(scrolledTo > 0);
        QTRY_COMPARE_WITH_TIMEOUT(model->count(), 25, 10000);
        QTRY_VERIFY(!model->isLoadingMore());
        QCOMPARE(list->property("contentY").toReal(), scrolledTo);
        QStringList listed;
        for (const V3ProjectSummary &row : model->items())
            listed << row.remoteId;
        listed.sort();
        QStringList seeded = ids;
        seeded.sort();
        QCOMPARE(listed, seeded);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");

        // The preview: spinner, then pause.
        const QString first = model->items().first().remoteId;
        QQuickItem *firstRow = findItem(list, QStringLiteral("projectRow-") + first);
        QTRY_VERIFY(firstRow && firstRow->isVisible());
        click(findItem(firstRow, QStringLiteral("artworkButton")));
        QCOMPARE(model->isLoadingAudioText(), first);
        QVERIFY(findItem(firstRow, QStringLiteral("previewSpinner"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(findItem(firstRow, QStringLiteral("pauseGlyph")), 30000);
        QVERIFY(!findItem(firstRow, QStringLiteral("previewSpinner"))->isVisible());
        QCOMPARE(model->playingProjectIDText(), first);

        // A selected row shows Open, Duplicate and Delete.
        click(findItem(firstRow, QStringLiteral("projectName")));
        QQuickItem *actions = findItem(firstRow, QStringLiteral("actionRow"));
        QTRY_VERIFY(actions->isVisible());
        QQuickItem *openButton = findItem(actions, QStringLiteral("openButton"));
        QCOMPARE(openButton->property("text").toString(), text("Open", "開く"));
        QCOMPARE(findItem(actions, QStringLiteral("deleteButton"))->property("text").toString(),
                 text("Delete", "削除"));
        const QImage listShot = grab(window);
        QVERIFY(listShot.save(shotPath(QStringLiteral("projects-list-") + language)));
        QVERIFY(colours(listShot, sceneRect(list)) > 32);
        QVERIFY(textContrast(listShot, sceneRect(findItem(firstRow, QStringLiteral("projectName")))) > 3);

        // The language changes: the row's texts follow at once.
        useLanguage(!japanese);
        QCOMPARE(openButton->property("text").toString(), japanese ? QStringLiteral("Open") : QStringLiteral("開く"));
        useLanguage(japanese);
        QCOMPARE(openButton->property("text").toString(), text("Open", "開く"));

        // Pausing leaves the idle window drawing nothing.
        click(findItem(firstRow, QStringLiteral("artworkButton")));
        QTRY_VERIFY(!model->playingProjectID());
        QTRY_VERIFY(findItem(firstRow, QStringLiteral("playGlyph")));
        QTest::qWait(400);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QTest::qWait(1000);
        QCOMPARE(frames.count(), 0);

        // Duplicate: the alert, then the copy at the top.
        click(findItem(actions, QStringLiteral("duplicateButton")));
        QQuickItem *alert = alertContent(screen, QStringLiteral("projectAlert"));
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(findItem(alert, QStringLiteral("alertTitle"))->property("text").toString(),
                 text("Duplicate Project", "プロジェクトを複製"));
        const QString copyName = model->items().first().name + QStringLiteral(" - copy");
        QQuickItem *nameField = findItem(alert, QStringLiteral("duplicateNameField"));
        QCOMPARE(nameField->property("text").toString(), copyName);
        // The name field has the keys; Enter duplicates.
        QTRY_VERIFY(nameField->hasActiveFocus());
        checkAlertOverWindow(window, alert, QStringLiteral("projectAlertDim"),
                             QStringLiteral("projects-duplicate-") + language);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(nameField->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!alert->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(model->count(), 26, 10000);
        QCOMPARE(model->items().first().name, copyName);
        const QString copy = model->items().first().remoteId;

        // Delete the copy: gone from the list and from the service.
        QQuickItem *copyRow = nullptr;
        QTRY_VERIFY((copyRow = findItem(list, QStringLiteral("projectRow-") + copy)));
        click(findItem(copyRow, QStringLiteral("projectName")));
        QTRY_VERIFY(findItem(copyRow, QStringLiteral("actionRow"))->isVisible());
        click(findItem(copyRow, QStringLiteral("deleteButton")));
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(findItem(alert, QStringLiteral("alertMessage"))->property("text").toString().contains(copyName));
        const QImage alertShot = grab(window);
        QVERIFY(alertShot.save(shotPath(QStringLiteral("projects-delete-alert-") + language)));
        click(findItem(alert, QStringLiteral("alertDelete")));
        QTRY_VERIFY(!alert->isVisible());
        QCOMPARE(model->count(), 25);
        const auto toastShown = [](const QString &text) {
            const QList<Toast> &toasts = ToastManager::shared().toasts();
            return std::any_of(toasts.begin(), toasts.end(), [&](const Toast &toast) { return toast.text == text; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(text("Project deleted", "プロジェクトを削除しました")), 10000);
        // The list has the keys back after the alerts: F5 and Ctrl+R reload the first page
        // (the 25 rows listed go back to the first 20).
        QSignalSpy reloaded(model->rows(), &QAbstractItemModel::modelReset);
        for (const QKeyCombination key :
             {QKeyCombination(Qt::Key_F5), QKeyCombination(Qt::ControlModifier, Qt::Key_R)}) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QTRY_COMPARE_WITH_TIMEOUT(model->count(), 25, 10000);
            QTRY_VERIFY(!model->isLoadingMore());
            const qsizetype before = reloaded.size();
            QTest::keyClick(window, key.key(), key.keyboardModifiers());
            QTRY_VERIFY_WITH_TIMEOUT(reloaded.size() > before, 10000);
        }
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        bool gone = false;
        try {
            testing::runTask(Dependencies::current().get<V3APIClient>().getProject(copy));
        } catch (const V3APIError &error) {
            gone = error.kind() == V3APIError::Case::notFound;
        }
        QVERIFY(gone);

        // Open lands in sample selection with the project's remote id and entity tag (once the
        // toasts over the first rows have gone).
        QTRY_COMPARE_WITH_TIMEOUT(ToastManager::shared().count(), 0, 10000);
        firstRow = findItem(list, QStringLiteral("projectRow-") + first);
        click(findItem(firstRow, QStringLiteral("projectName")));
        QTRY_VERIFY(findItem(firstRow, QStringLiteral("actionRow"))->isVisible());
        QTest::qWait(500); // not a double click
        click(findItem(firstRow, QStringLiteral("openButton")));
        QTRY_VERIFY_WITH_TIMEOUT(contentModel->hasOpenProject(), 10000);
        QCOMPARE(contentModel->currentProjectState()->remoteId(), first);
        QVERIFY(contentModel->currentProjectState()->etag());
        QVERIFY(!screen->isVisible());
        QVERIFY(!model->selectedProjectID());
        QVERIFY(contentModel->sampleSelectionScreenModel());
        // A grab taken while the new screen builds can come back empty.
        QImage openedShot;
        QTRY_VERIFY_WITH_TIMEOUT((openedShot = grab(window), !openedShot.isNull()), 10000);
        QVERIFY(openedShot.save(shotPath(QStringLiteral("projects-opened-") + language)));

        // Rename from the screen's menu: the field has the keys, Enter renames. The name is
        // the longest the rules allow: the header cuts it in its middle and stays clear of
        // the menu button.
        QQuickItem *selection = findVisibleItem(window->contentItem(), QStringLiteral("sampleSelectionScreen"));
        QVERIFY(selection);
        // The first-open tutorial offer, when it comes, is declined.
        QQuickItem *selectionAlert = declineTutorialOffer(window, selection);
        QVERIFY(selectionAlert);
        QTRY_VERIFY_WITH_TIMEOUT(findVisibleItem(selection, QStringLiteral("actionsMenuButton")), 20000);
        click(findVisibleItem(selection, QStringLiteral("actionsMenuButton")));
        QQuickItem *rename = nullptr;
        QTRY_VERIFY((rename = findVisibleItem(sceneRoot(window), QStringLiteral("menuRename"))));
        QVERIFY(settledInPlace(rename));
        click(rename);
        QQuickItem *renameField = nullptr;
        QTRY_VERIFY((renameField = findVisibleItem(selectionAlert, QStringLiteral("alertNameField"))));
        QTRY_VERIFY(renameField->hasActiveFocus());
        const QString longName = QString(255, u'n');
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeText(window, longName);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!selectionAlert->isVisible());
        QQuickItem *title = findItem(selection, QStringLiteral("projectName"));
        QTRY_COMPARE(title->property("text").toString(), longName);
        QVERIFY(title->property("truncated").toBool());
        QVERIFY(
            !sceneRect(title).intersects(sceneRect(findVisibleItem(selection, QStringLiteral("actionsMenuButton")))));
        QVERIFY(!sceneRect(title).intersects(sceneRect(findVisibleItem(selection, QStringLiteral("backButton")))));

        // Back, then "Discard changes": the project closes, the prompt with it.
        click(findVisibleItem(selection, QStringLiteral("backButton")));
        QQuickItem *discard = nullptr;
        QTRY_VERIFY((discard = findVisibleItem(selectionAlert, QStringLiteral("alertButton-discardAndLeave"))));
        click(discard);
        QTRY_VERIFY_WITH_TIMEOUT(!contentModel->hasOpenProject(), 10000);
        QTRY_VERIFY(screen->isVisible());
    }
};

QTEST_MAIN(tst_MyProjectWindow)
#include "tst_MyProjectWindow.moc"
