// The Profile item in the shell's real window after a real sign-in against the
// development service: the account's e-mail and its real usage (a download
// recorded on the service shows on the next visit), the language popover
// re-texting the profile, the sidebar and the Create screen at once and
// remembering the choice, the links handed to the browser, the log-out
// question back to the sign-in screen, whose footer links follow the language
// too. Grabbed in English and Japanese; the idle window draws nothing.
#include "Core/Environment/AppLanguageModel.h"
#include "ProfileFeature/ProfileViewModel.h"
#include "tests/support/RunTask.h"
#include "tests/support/WindowTestSupport.h"

#include <QFontMetricsF>

using namespace windowtest;

// profileInTheWindow() signs in with a shell of its own and ends by logging out. The data-driven
// tests share m_shell, opened by whichever row needs it first and dropped in cleanupTestCase().
// Because that window is shared, a row sets the language, size or scroll position it depends on
// instead of trusting what the row before left.
class tst_ProfileWindow : public WindowTestBase {
    Q_OBJECT

    std::shared_ptr<AppLanguageModel> m_language;
    // Addresses opened through the URL opener override. They are recorded apart from those handed
    // to a shell's own handler.
    std::shared_ptr<QList<QUrl>> m_browser = std::make_shared<QList<QUrl>>();
    std::optional<Dependencies::Scope> m_profileScope;

    // The profile shared by the plan card rows: one shell, signed in once.
    std::optional<AppShell> m_shell;
    // Written by the shared shell's handler through `this`.
    QList<QUrl> m_opened;
    // Not owned. Null means the shared profile is not open yet.
    QQuickWindow *m_profileWindow = nullptr;
    // The window's size when it was first opened, to which the resizing rows go back.
    QSize m_testSize;

    // Shows the shared profile on the first call; fails the test when a step does not happen.
    void openSharedProfile()
    {
        if (m_profileWindow)
            return;
        AppShell &shell = m_shell.emplace([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        QQuickWindow *window = keptOrSignedInWindow(shell, m_opened);
        // A failed check in a helper returns from the helper only, which is why the callers ask
        // QTest::currentTestFailed() before they use the window.
        QVERIFY(window);
        QQuickItem *row = nullptr;
        // The search is repeated until the item exists; the extra parentheses keep the assignment
        // a single expression inside the macro.
        QTRY_VERIFY((row = findItem(window->contentItem(), QStringLiteral("sidebar-profile"))));
        click(window, row);
        QQuickItem *screen = nullptr;
        QTRY_VERIFY((screen = findItem(window->contentItem(), QStringLiteral("profileScreen"))) && screen->isVisible());
        // Both tiles once the service answered.
        QTRY_VERIFY(findItem(screen, QStringLiteral("downloadsTile"))->isVisible());
        QTRY_VERIFY(findItem(screen, QStringLiteral("projectsTile"))->isVisible());
        m_testSize = window->size();
        // Set last, so a step that failed leaves it null and the next row starts over with a new
        // shell.
        m_profileWindow = window;
    }

    QString preferredLanguage() const
    {
        // Exchanges pending changes with the file, so the value returned is the stored one.
        m_settings->sync();
        return m_settings->value(QStringLiteral("preferredLanguage")).toString();
    }

    // Opens the language popover and picks a choice ("system", "en", "ja").
    void chooseLanguage(QQuickWindow *window, const QString &choice)
    {
        QQuickItem *trigger = findItem(window->contentItem(), QStringLiteral("languageTrigger"));
        QVERIFY(trigger);
        scrollToAndClick(window, trigger);
        QQuickItem *option = nullptr;
        // Looked for from the scene root, since the popover lies over the page and is not among
        // the screen's own items.
        QTRY_VERIFY((option = findItem(sceneRoot(window), QStringLiteral("languageChoice-") + choice))
                    && option->isVisible());
        // Gives the popover a moment to come to rest, so that the click lands where the option is.
        QTest::qWait(50);
        click(window, option);
        // Closing may remove the option or merely hide it; both count as closed.
        QTRY_VERIFY(!findItem(sceneRoot(window), QStringLiteral("languageChoice-") + choice)
                    || !findItem(sceneRoot(window), QStringLiteral("languageChoice-") + choice)->isVisible());
    }

    // Scrolls the profile's column so that `item` is in view, then clicks it.
    void scrollToAndClick(QQuickWindow *window, QQuickItem *item)
    {
        QQuickItem *scroller = findItem(window->contentItem(), QStringLiteral("profileScroller"));
        QVERIFY(scroller && item);
        // The item's place in the whole column: where it is seen now plus how far the column is
        // scrolled. Seen at 120 with contentY 300, it lies at 420 however the view moves.
        const qreal top = item->mapToItem(scroller, QPointF()).y() + scroller->property("contentY").toReal();
        // The furthest the column can scroll. Content shorter than the view would give a negative
        // number, and std::clamp needs its upper bound to be no smaller than the lower.
        const qreal most = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        // Aims the item's top at the middle of the view: at 420 in a view 600 high, contentY
        // becomes 120. Items near either end are held at 0 or `most`.
        scroller->setProperty("contentY", std::clamp<qreal>(top - scroller->height() / 2, 0, most));
        QTest::qWait(50);
        click(window, item);
    }

private slots:
    void initTestCase()
    {
        startService();
        m_language = std::make_shared<AppLanguageModel>(UserDefaultsClient::live(m_settings));
        // Overrides for the whole run, not per row: the language model under test and an opener
        // that records instead of starting a browser.
        m_profileScope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<AppLanguageModel>(m_language);
            d.set<URLOpenerClient>(URLOpenerClient{.open = [browser = m_browser](const QUrl &url) {
                browser->append(url);
                return true;
            }});
        }));
        // The first texts compared are English, whatever the system's language.
        m_language->setSelection(AppLanguageSelection::english);
        LanguageState::shared().refresh();
        // Sets the 20 of the "0/20" and "1/20" expected later; the figure comes from the service
        // and not from the app.
        QVERIFY(control(QStringLiteral("limits"), QJsonObject{{"downloads_per_period", 20}}));
    }

    void cleanupTestCase()
    {
        m_profileWindow = nullptr;
        // The shell goes while the overrides still stand, and the service stops last, after
        // everything that talks to it.
        m_shell.reset();
        m_profileScope.reset();
        stopService();
    }

    void profileInTheWindow()
    {
        // Declared before the shell, whose handler refers to it, so it is destroyed after the
        // shell.
        QList<QUrl> opened;
        AppShell shell([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QQuickWindow *window = signedInWindow(shell, opened);
        QVERIFY(window);
        QQuickItem *content = window->contentItem();

        // The first visit: the account as the service has it.
        QQuickItem *profileRow = findItem(content, QStringLiteral("sidebar-profile"));
        QQuickItem *createRow = findItem(content, QStringLiteral("sidebar-create"));
        QVERIFY(profileRow && createRow);
        click(window, profileRow);
        QQuickItem *screen = nullptr;
        QTRY_VERIFY((screen = findItem(content, QStringLiteral("profileScreen"))) && screen->isVisible());
        // Retried, because the screen appears before the service has answered.
        QTRY_COMPARE(findItem(screen, QStringLiteral("emailRow"))->property("title").toString(), windowtest::email);
        QQuickItem *downloads = findItem(screen, QStringLiteral("downloadsTile"));
        QVERIFY(downloads);
        QTRY_COMPARE(findItem(downloads, QStringLiteral("tileValue"))->property("text").toString(),
                     QStringLiteral("0/20"));

        // One download recorded on the service; the next visit shows it.
        const V3VorlDownloadUsageResponse after =
            testing::runTask(Dependencies::current().get<V3APIClient>().recordVorlDownload(
                V3VorlDownloadKind::fullMix, 1, QStringLiteral("profile-window-1")));
        // Recorded through the API client and not by the screen, so the open profile has no part
        // in it; the new figure has to come from the load of the next visit.
        QCOMPARE(after.downloadsUsed, 1);
        click(window, createRow);
        // Waits until the old screen is gone. Otherwise the search after the next click could find
        // that one, and its items would vanish under the test.
        QTRY_VERIFY(!findItem(content, QStringLiteral("profileScreen")));
        click(window, profileRow);
        QTRY_VERIFY((screen = findItem(content, QStringLiteral("profileScreen"))) && screen->isVisible());
        // A new screen over the same model.
        downloads = findItem(screen, QStringLiteral("downloadsTile"));
        QVERIFY(downloads);
        QTRY_COMPARE(findItem(downloads, QStringLiteral("tileValue"))->property("text").toString(),
                     QStringLiteral("1/20"));
        QQuickItem *projects = findItem(screen, QStringLiteral("projectsTile"));
        QVERIFY(projects);
        // A new account has no projects, and the free plan allows 3.
        QTRY_COMPARE(findItem(projects, QStringLiteral("tileValue"))->property("text").toString(),
                     QStringLiteral("0/3"));
        QCOMPARE(findItem(screen, QStringLiteral("emailRow"))->property("title").toString(), windowtest::email);

        QQuickItem *card = findItem(screen, QStringLiteral("planCard"));
        QQuickItem *sidebar = findItem(content, QStringLiteral("sidebar"));
        QQuickItem *section = findItem(screen, QStringLiteral("accountSection"));
        QQuickItem *version = findItem(screen, QStringLiteral("versionLine"));
        QQuickItem *header = findItem(content, QStringLiteral("headerTitle")); // the Create screen's, hidden now
        // These items are kept and read again after each change of language, which shows that they
        // are re-texted in place and not built anew.
        QVERIFY(card && card->isVisible() && sidebar && section && version && header);
        QCOMPARE(findItem(card, QStringLiteral("planName"))->property("text").toString(), QStringLiteral("Free"));
        QCOMPARE(section->property("title").toString(), QStringLiteral("Account"));
        QCOMPARE(version->property("text").toString(), QStringLiteral("Version ") + QStringLiteral(MELVARON_VERSION));
        QVERIFY(textsUnder(profileRow).contains(QStringLiteral("Profile")));

        // Kept as the reference for the Japanese grab and for the return to English.
        const QImage english = grab(window);
        QVERIFY(english.save(shotPath(QStringLiteral("profile-en"))));
        QVERIFY(colours(english, sceneRect(card)) > 16); // the glows and the tiles, not a flat box
        QVERIFY(textContrast(english, sceneRect(findItem(screen, QStringLiteral("emailRow")))) > 3);
        QVERIFY(textContrast(english, sceneRect(findItem(downloads, QStringLiteral("tileValue")))) > 3);
        // An animation running in a hidden item would keep the window drawing, which the frame
        // count below would show without naming the culprit.
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));
        // Idle: nothing is drawn while nothing changes.
        int frames = 0;
        // The signal can come from the render thread, so a direct connection counts a frame as it
        // is drawn instead of queuing the call.
        const auto counter = connect(
            window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
        QTest::qWait(1000);
        // Disconnected before the count is read, as the lambda refers to a local of this test.
        disconnect(counter);
        QCOMPARE(frames, 0);

        // 日本語: the profile, the sidebar and the Create screen say so at once.
        chooseLanguage(window, QStringLiteral("ja"));
        // Compared without retrying: once the popover has closed, the texts must already have
        // changed.
        QCOMPARE(section->property("title").toString(), QStringLiteral("アカウント"));
        QCOMPARE(version->property("text").toString(),
                 QStringLiteral("バージョン ") + QStringLiteral(MELVARON_VERSION));
        QCOMPARE(findItem(card, QStringLiteral("planName"))->property("text").toString(), QStringLiteral("無料"));
        QCOMPARE(findItem(screen, QStringLiteral("languageCurrent"))->property("text").toString(),
                 QStringLiteral("日本語"));
        QVERIFY(textsUnder(profileRow).contains(QStringLiteral("プロフィール")));
        QVERIFY(textsUnder(createRow).contains(QStringLiteral("作成")));
        // The Create screen is hidden at this point, and its title follows all the same.
        QCOMPARE(header->property("text").toString(), QStringLiteral("ジャンルを1つ以上選択"));
        QCOMPARE(preferredLanguage(), QStringLiteral("ja"));
        // The values stay as they were.
        QCOMPARE(findItem(downloads, QStringLiteral("tileValue"))->property("text").toString(), QStringLiteral("1/20"));
        findItem(content, QStringLiteral("profileScroller"))->setProperty("contentY", 0); // back as grabbed in English
        const QImage japanese = grab(window);
        QVERIFY(japanese.save(shotPath(QStringLiteral("profile-ja"))));
        // Picking the language scrolled the column, hence the scroll to the top before this grab.
        // Without it the section would differ by its position alone and the comparison would prove
        // nothing about its text.
        QVERIFY(english.copy(sceneRect(sidebar)) != japanese.copy(sceneRect(sidebar)));
        QVERIFY(english.copy(sceneRect(section)) != japanese.copy(sceneRect(section)));
        QVERIFY(colours(japanese, sceneRect(card)) > 16);
        QVERIFY(textContrast(japanese, sceneRect(section)) > 3);
        QVERIFY2(hiddenRunningAnimations(window).isEmpty(), qPrintable(hiddenRunningAnimations(window).join(u", ")));

        // Links go to the browser in the language shown.
        scrollToAndClick(window, findItem(screen, QStringLiteral("faqRow")));
        QTRY_COMPARE(m_browser->size(), 1);
        // Path and fragment are compared apart, as QUrl::path() ends before the #.
        QCOMPARE(m_browser->last().path(), QStringLiteral("/ja/vorl/license"));
        QCOMPARE(m_browser->last().fragment(), QStringLiteral("faq"));
        scrollToAndClick(window, findItem(screen, QStringLiteral("emailRow"))); // not a button
        // Leaves time for a page to open wrongly; the count has to stay at the one link from
        // before.
        QTest::qWait(50);
        QCOMPARE(m_browser->size(), 1);

        // Back to English, at once again.
        chooseLanguage(window, QStringLiteral("en"));
        QCOMPARE(section->property("title").toString(), QStringLiteral("Account"));
        QVERIFY(textsUnder(profileRow).contains(QStringLiteral("Profile")));
        QCOMPARE(header->property("text").toString(), QStringLiteral("Choose one or more genres"));
        QCOMPARE(preferredLanguage(), QStringLiteral("en"));
        // Pixel for pixel the first English picture. The sidebar lies outside the scrolled column,
        // so it can be compared wherever the column stands now.
        QCOMPARE(grab(window).copy(sceneRect(sidebar)), english.copy(sceneRect(sidebar)));

        // Log out asks first; Cancel keeps the session.
        ProfileViewModel *model = qobject_cast<ProfileViewModel *>(screen->property("viewModel").value<QObject *>());
        // The model is taken from the screen itself, so the flag read below is the one the panel
        // follows.
        QVERIFY(model);
        scrollToAndClick(window, findItem(screen, QStringLiteral("logoutRow")));
        QQuickItem *panel = nullptr;
        QTRY_VERIFY((panel = findItem(sceneRoot(window), QStringLiteral("logoutPanel"))) && panel->isVisible());
        QVERIFY(model->isLogoutConfirmationDialogPresented());
        const QImage question = grab(window);
        QVERIFY(question.save(shotPath(QStringLiteral("profile-logout-en"))));
        QVERIFY(colours(question, sceneRect(panel)) > 8);
        // The last argument names the property that holds the button's text.
        QQuickItem *cancel = findButton(panel, QStringLiteral("Cancel"), "title");
        QVERIFY(cancel);
        click(window, cancel);
        // The panel is hidden, not removed, so the same pointer serves for the second question.
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(!model->isLogoutConfirmationDialogPresented());
        QVERIFY(shell.session().isLogin());

        // In Japanese this time: the question in Japanese, then the sign-in screen,
        // whose footer opens the Japanese help pages.
        chooseLanguage(window, QStringLiteral("ja"));
        scrollToAndClick(window, findItem(screen, QStringLiteral("logoutRow")));
        QTRY_VERIFY(panel->isVisible());
        // The same panel in the new language, although it was first shown in English.
        QCOMPARE(panel->property("title").toString(), QStringLiteral("ログアウト"));
        QVERIFY(findButton(panel, QStringLiteral("キャンセル"), "title"));
        const QImage japaneseQuestion = grab(window);
        QVERIFY(japaneseQuestion.save(shotPath(QStringLiteral("profile-logout-ja"))));
        QQuickItem *confirm = findButton(panel, QStringLiteral("ログアウト"), "title");
        QVERIFY(confirm);
        click(window, confirm);
        // Logging out involves the service, so it gets 10 seconds, twice the default of the macro.
        QTRY_VERIFY_WITH_TIMEOUT(!shell.session().isLogin(), 10000);
        QQuickItem *footer = nullptr;
        // From here on the profile is gone: `screen`, `panel` and the items found in them are not
        // used again.
        QTRY_VERIFY((footer = findItem(window->contentItem(), QStringLiteral("footer"))));
        const QString footerText = footer->property("text").toString();
        QVERIFY2(footerText.contains(QStringLiteral("/ja/vorl/license#faq")), qPrintable(footerText));
        QVERIFY(footerText.contains(QStringLiteral("よくある質問")));
        // Waits for the session to finish its work before the language changes and the shell goes
        // at the end of the test.
        QTRY_VERIFY(!shell.session().isLoading());
        // Set on the model directly, since the sign-in screen shown now is not the profile with
        // its popover. It also leaves English behind for the tests that follow.
        m_language->setSelection(AppLanguageSelection::english);
        // /ja/vorl/license#faq contains /vorl/license#faq too, so the first check alone would
        // accept the Japanese page; the absence of /ja/ settles it.
        QVERIFY2(footer->property("text").toString().contains(QStringLiteral("/vorl/license#faq"))
                     && !footer->property("text").toString().contains(QStringLiteral("/ja/")),
                 qPrintable(footer->property("text").toString()));
    }

    // The language picker opens whole inside the window, above its trigger where there is
    // no room below: with the trigger scrolled to the bottom of the view and to its top,
    // at both sizes.
    void languagePickerOpensInsideTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("atBottom");
        // Two sizes with two positions each give four rows. The lower window leaves the popover
        // the least room.
        for (const QSize size : {QSize(1200, 800), QSize(900, 600)})
            for (bool bottom : {true, false})
                QTest::addRow("%dx%d %s", size.width(), size.height(),
                              bottom ? "trigger at the bottom" : "trigger at the top")
                    << size << bottom;
    }
    void languagePickerOpensInsideTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(bool, atBottom);
        openSharedProfile();
        // openSharedProfile() cannot end this function when it fails, and m_profileWindow would be
        // null.
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = m_profileWindow;
        // A guard, so that the shared window gets its size back even when a check returns early.
        const auto restore = qScopeGuard([&] { window->resize(m_testSize); });
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QQuickItem *scroller = findItem(window->contentItem(), QStringLiteral("profileScroller"));
        QQuickItem *trigger = findItem(window->contentItem(), QStringLiteral("languageTrigger"));
        QVERIFY(scroller && trigger);
        const qreal most = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        const qreal top = trigger->mapToItem(scroller, QPointF()).y() + scroller->property("contentY").toReal();
        // The part of the scroller the window shows.
        const QRect view = sceneRect(scroller).intersected(QRect(QPoint(0, 0), size));
        // At the bottom, the trigger's lower edge should stand 4 above the end of the visible
        // part. With the trigger at 900, 40 high, and 560 visible, contentY is 900 + 40 - 560 + 4
        // = 384, which puts that edge at 556. At the top, 896 leaves 4 above the trigger.
        const qreal wanted =
            atBottom ? top + trigger->height() - (view.bottom() - sceneRect(scroller).top()) + 4 : top - 4;
        // A column too short to scroll that far stops at its end; the trigger then stands
        // elsewhere in the view, and the checks below still apply.
        scroller->setProperty("contentY", std::clamp<qreal>(wanted, 0, most));
        // Positions are read once the item has stopped moving, or the click and the comparison
        // would use a passing place.
        QVERIFY(settledInPlace(trigger));
        const QRect triggerRect = sceneRect(trigger);
        QVERIFY(QRect(QPoint(0, 0), size).contains(triggerRect));
        click(window, trigger);
        QQuickItem *choice = nullptr;
        QTRY_VERIFY((choice = findItem(sceneRoot(window), QStringLiteral("languageChoice-ja"))) && choice->isVisible());
        QQuickItem *panel = choice->parentItem();
        // Climbs from one choice to the popup's own item, or to the last item below the scene
        // root. Measuring the choice alone would miss a picker whose edge is cut off by the
        // window.
        while (panel && panel->parentItem() && panel->parentItem() != sceneRoot(window)
               && !panel->inherits("QQuickPopupItem"))
            panel = panel->parentItem();
        QVERIFY(panel && settledInPlace(panel));
        const QRect panelRect = sceneRect(panel);
        QVERIFY2(QRect(QPoint(0, 0), size).contains(panelRect), qPrintable(QStringLiteral("picker at %1,%2 %3x%4")
                                                                               .arg(panelRect.x())
                                                                               .arg(panelRect.y())
                                                                               .arg(panelRect.width())
                                                                               .arg(panelRect.height())));
        // Covering the trigger would hide what is being changed and would catch the click below,
        // which is meant to close the picker through its trigger.
        QVERIFY(!panelRect.intersects(triggerRect));
        click(window, trigger);
        QTRY_VERIFY(!choice->isVisible());
    }

    // The plan card's tile labels read whole, on their own lines only (the English
    // projects label breaks after "projects"; nothing else wraps), at the window
    // tests' size and at the window's smallest, in both languages.
    void planCardLabelsStayWhole_data()
    {
        // Both languages at both sizes, four rows; the smallest size is read from the window in
        // the test itself.
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<bool>("smallest");
        for (bool smallest : {false, true})
            for (bool japanese : {false, true})
                QTest::addRow("%s %s", japanese ? "ja" : "en", smallest ? "smallest" : "test size")
                    << japanese << smallest;
    }
    void planCardLabelsStayWhole()
    {
        QFETCH(bool, japanese);
        QFETCH(bool, smallest);
        openSharedProfile();
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = m_profileWindow;
        m_language->setSelection(japanese ? AppLanguageSelection::japanese : AppLanguageSelection::english);
        LanguageState::shared().refresh();
        // The window is resized in both cases, because the row before may have left it at the
        // other size.
        const QSize size = smallest ? window->minimumSize() : m_testSize;
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QQuickItem *card = findItem(window->contentItem(), QStringLiteral("planCard"));
        QVERIFY(card);
        // Waits for the card to speak the row's language, so that no label is measured in the old
        // one.
        QTRY_COMPARE(findItem(card, QStringLiteral("planName"))->property("text").toString(),
                     japanese ? QStringLiteral("無料") : QStringLiteral("Free"));
        findItem(window->contentItem(), QStringLiteral("profileScroller"))->setProperty("contentY", 0);
        QVERIFY(settledInPlace(card)); // laid out again at the new size

        for (const QString &tileName : {QStringLiteral("downloadsTile"), QStringLiteral("projectsTile")}) {
            QQuickItem *tile = findItem(card, tileName);
            QVERIFY(tile && tile->isVisible());
            QQuickItem *label = findItem(tile, QStringLiteral("tileLabel"));
            QVERIFY(label);
            const QString text = label->property("text").toString();
            const QFontMetricsF metrics(label->property("font").value<QFont>());
            // Put together before the checks, so that whichever fails prints all the measurements.
            const QString what = QStringLiteral("%1 \"%2\": %3 lines, %4 high, %5 of %6 wide")
                                     .arg(tileName, text)
                                     .arg(label->property("lineCount").toInt())
                                     .arg(label->height())
                                     .arg(label->property("contentWidth").toReal())
                                     .arg(label->width());
            // The lines the text asks for itself: one break makes two. A larger lineCount means
            // that the label wrapped for want of width.
            const int lines = int(text.count(QLatin1Char('\n'))) + 1;
            QVERIFY2(label->property("lineCount").toInt() == lines, qPrintable(what));
            QVERIFY2(!label->property("truncated").toBool(), qPrintable(what));
            // Half a line of slack: two lines must stay below 2.5 line heights and one below 1.5,
            // so room kept for a further line fails.
            QVERIFY2(label->height() < metrics.height() * (lines + 0.5), qPrintable(what));
        }

        const QImage shot = grab(window);
        QVERIFY(shot.save(shotPath(QStringLiteral("profile-plan-card-%1-%2")
                                       .arg(japanese ? "ja" : "en", smallest ? "smallest" : "testsize"))));
        QVERIFY(colours(shot, sceneRect(card)) > 16);
    }

    // The two usage tiles stand in line: their icons and figures at one height, whether or
    // not one label takes more lines than the other.
    void usageTilesInLine_data()
    {
        // Each language in a small and a very large window, as the width decides how many lines a
        // label takes.
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QSize>("size");
        QTest::newRow("en 900x600") << false << QSize(900, 600);
        QTest::newRow("ja 900x600") << true << QSize(900, 600);
        QTest::newRow("en 2560x1440") << false << QSize(2560, 1440);
        QTest::newRow("ja 2560x1440") << true << QSize(2560, 1440);
    }
    void usageTilesInLine()
    {
        QFETCH(bool, japanese);
        QFETCH(QSize, size);
        openSharedProfile();
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = m_profileWindow;
        // The 2560 by 1440 rows would otherwise leave their size to later users of the shared
        // window.
        const auto restore = qScopeGuard([&] { window->resize(m_testSize); });
        m_language->setSelection(japanese ? AppLanguageSelection::japanese : AppLanguageSelection::english);
        LanguageState::shared().refresh();
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QQuickItem *card = findItem(window->contentItem(), QStringLiteral("planCard"));
        QVERIFY(card);
        // The rectangles and the picture are taken from the same scroll position in every row.
        findItem(window->contentItem(), QStringLiteral("profileScroller"))->setProperty("contentY", 0);
        QVERIFY(settledInPlace(card));
        QQuickItem *downloads = findItem(card, QStringLiteral("downloadsTile"));
        QQuickItem *projects = findItem(card, QStringLiteral("projectsTile"));
        QVERIFY(downloads && projects && downloads->isVisible() && projects->isVisible());
        // Equal tops and heights of the tiles come first; the parts are then compared in scene
        // coordinates, across the two tiles.
        QCOMPARE(sceneRect(downloads).top(), sceneRect(projects).top());
        QCOMPARE(sceneRect(downloads).height(), sceneRect(projects).height());
        for (const char *part : {"tileIcon", "tileValue", "tileLabel"}) {
            const QRect a = sceneRect(findItem(downloads, QString::fromLatin1(part)));
            const QRect b = sceneRect(findItem(projects, QString::fromLatin1(part)));
            // Tops only: the labels may differ in height when one has more lines, but they have to
            // start level.
            QVERIFY2(a.top() == b.top(),
                     qPrintable(QStringLiteral("%1 at %2 and %3").arg(part).arg(a.top()).arg(b.top())));
        }
        const QImage shot = grab(window);
        QVERIFY(shot.save(shotPath(QStringLiteral("profile-tiles-%1-%2x%3")
                                       .arg(japanese ? "ja" : "en")
                                       .arg(size.width())
                                       .arg(size.height()))));
        // A card drawn as a flat box would stay below this number of colours.
        QVERIFY(colours(shot, sceneRect(card)) > 16);
    }
};

// Real windows are shown, so a GUI application is needed here.
QTEST_MAIN(tst_ProfileWindow)
#include "tst_ProfileWindow.moc"
