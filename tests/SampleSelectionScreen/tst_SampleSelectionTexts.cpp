// The screen's alert and tutorial texts in both languages: titles, messages, the
// buttons with their roles, and the tips' identities, titles and actions.
#include "Core/Environment/Localized.h"
#include "SampleSelectionFeature/Screen/SampleSelectionAlertContent.h"
#include "SampleSelectionFeature/Screen/SampleSelectionTutorialTip.h"

#include <QTest>

using Kind = SampleSelectionAlertState::Kind;
using Step = SampleSelectionTutorialStep;

// Checks the alert and tip texts without a window: each table row sets the app language, builds
// the content or tip from plain values, and compares the strings and roles that come back. The
// data functions fill the tables for alerts() and tips(), which Qt Test runs once per row. The
// language resolver is process-wide state shared by the tests, so those that compare texts set it
// first and cleanup() clears it afterwards.
class tst_SampleSelectionTexts : public QObject {
    Q_OBJECT

    static void useJapanese(bool japanese)
    {
        // The flag is captured by value because the resolver is called after this helper has
        // returned.
        Localization::setResolver([japanese] { return japanese; });
    }

    // "label/role" of each button, in order.
    static QStringList buttonsOf(const SampleSelectionAlertContent &content)
    {
        QStringList out;
        // A button with no special role has an empty role name, so it ends in a bare slash:
        // "Save/" against "Cancel/cancel".
        for (const auto &button : content.buttons)
            out << button.label + u'/' + SampleSelectionAlertContent::roleName(button.role);
        return out;
    }

private slots:
    // Qt Test calls this after each test function and each data row, even a failed one, so no
    // language leaks into the next.
    void cleanup() { Localization::setResolver({}); }

    void alerts_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        // The kind goes into the table as an int, matching its column, and alerts() casts it back.
        // The values must be streamed in the order the columns were added.
        auto row = [](const char *name, bool ja, Kind kind, QString title, QStringList buttons) {
            QTest::newRow(name) << ja << int(kind) << title << buttons;
        };
        row("no samples, en", false, Kind::noSamplesFound, "No Samples Found", {"OK/cancel"});
        row("no samples, ja", true, Kind::noSamplesFound, "サンプルが見つかりません", {"OK/cancel"});
        // The alert renames the project.
        row("rename, en", false, Kind::rename, "Rename Project", {"Cancel/cancel", "Save/"});
        row("rename, ja", true, Kind::rename, "プロジェクト名を変更", {"キャンセル/cancel", "保存/"});
        row("save, en", false, Kind::saveConfirmation, "Save project?", {"Cancel/cancel", "Save/"});
        row("download, ja", true, Kind::downloadConfirmation, "ステムをダウンロードしますか？",
            {"キャンセル/cancel", "M4Aをダウンロード/", "WAVをダウンロード/"});
        row("exit, en", false, Kind::exitConfirmation, "Leave project?",
            {"Cancel/cancel", "Discard changes/destructive", "Save and leave/"});
        row("tutorial offer, ja", true, Kind::firstOpenTutorialPrompt, "短いチュートリアルを見ますか？",
            {"あとで/cancel", "チュートリアルを開始/"});
        // Here the cancel role belongs to "Continue" and comes second, so neither the label nor
        // the position tells the role.
        row("tutorial end, en", false, Kind::tutorialEndConfirmation, "End Tutorial?",
            {"End Tutorial/destructive", "Continue/cancel"});
        row("conflict, en", false, Kind::conflictResolution, "Project Changed on Server",
            {"Keep my version/", "Load server version/destructive", "Cancel/cancel"});
        row("migration, ja", true, Kind::lazyMigrationConfirmation, "クラウド同期が有効です",
            {"キャンセル/cancel", "保存/"});
        // A project deleted elsewhere can still be kept as a new copy.
        row("deleted on server, en", false, Kind::deletedOnServer, "Project No Longer Exists",
            {"OK/cancel", "Save New Copy/"});
        row("gone, ja", true, Kind::projectGoneConfirmation, "プロジェクトが削除されました",
            {"キャンセル/cancel", "新規コピーを保存/"});
        row("refresh, en", false, Kind::refreshConfirmation, "Refresh project?",
            {"Cancel/cancel", "Refresh/destructive"});
    }
    void alerts()
    {
        QFETCH(bool, japanese);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        // Must come before the content is built, so that its texts are looked up in the row's
        // language.
        useJapanese(japanese);
        const auto content = SampleSelectionAlertContent::of({Kind(kind), QString()});
        QCOMPARE(content.title, title);
        // Comparing whole lists also catches a missing, extra or reordered button.
        QCOMPARE(buttonsOf(content), buttons);
        // The state is built with an empty message, and the no-samples alert only passes that on,
        // so it alone may be empty here.
        QVERIFY(Kind(kind) == Kind::noSamplesFound || !content.message.isEmpty());
        // Checked for every row: the field must be there for the rename and absent for the other
        // kinds.
        QCOMPARE(content.hasNameField, Kind(kind) == Kind::rename);
    }

    // The no-samples alert shows the message it was raised with, unchanged.
    void noSamplesMessage()
    {
        // An English message under the Japanese language would show up any attempt to replace it
        // with a localized text.
        useJapanese(true);
        const QString message = QStringLiteral("Try another tempo.");
        QCOMPARE(SampleSelectionAlertContent::of({Kind::noSamplesFound, message}).message, message);
    }

    void tips_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("advance");
        QTest::newRow("replace, en") << false << int(Step::replaceSwipe)
                                     << "Click Regenerate on a track to replace its sample."
                                     << "Skip \u2192";
        QTest::newRow("delete, ja") << true << int(Step::deleteSwipe)
                                    << "トラックの「削除」をクリックしてトラックを削除します。"
                                    << "スキップ \u2192";
        QTest::newRow("bpm, en") << false << int(Step::bpm) << "Click here to adjust the project BPM."
                                 << "Skip \u2192";
        // The last step expects "Finish" where the other English rows expect "Skip" with an arrow.
        QTest::newRow("song editor, en") << false << int(Step::songEditor) << "Click Song Editor to arrange your song."
                                         << "Finish";
        QTest::newRow("song editor, ja") << true << int(Step::songEditor)
                                         << "ソングエディターをクリックして曲をアレンジします。"
                                         << "完了";
    }
    // Pointer words, not touch gestures; the last step finishes.
    void tips()
    {
        QFETCH(bool, japanese);
        QFETCH(int, step);
        QFETCH(QString, title);
        QFETCH(QString, advance);
        useJapanese(japanese);
        // A random run id will do, since none of the texts checked below depend on it.
        const SampleSelectionTutorialTip tip{Step(step), QUuid::createUuid()};
        QCOMPARE(tip.title(), title);
        // The step names still speak of swipes, but the texts shown to the user must not, in
        // either language.
        QVERIFY(!tip.title().contains(QStringLiteral("Swipe")) && !tip.title().contains(QStringLiteral("スワイプ")));
        QCOMPARE(tip.advanceTitle(), advance);
        QCOMPARE(tip.dismissTitle(), japanese ? QStringLiteral("閉じる") : QStringLiteral("Dismiss"));
        QVERIFY(!tip.image().resource.isEmpty());
    }

    // A tip's identity names its run and its step, so a new run shows its tips afresh.
    void tipIdentity()
    {
        const QUuid run = QUuid::createUuid();
        const SampleSelectionTutorialTip tip{Step::effectsAndSamples, run};
        // The expected id is spelled out: the prefix, the run without braces, then 3 for this
        // step. A change to any of these parts fails here.
        QCOMPARE(tip.id(), QStringLiteral("sample-selection-tutorial-") + run.toString(QUuid::WithoutBraces)
                               + QStringLiteral("-3"));
        // The step is the same as above, so only the run can make the two ids differ.
        const SampleSelectionTutorialTip nextRun{Step::effectsAndSamples, QUuid::createUuid()};
        QVERIFY(tip.id() != nextRun.id());
    }
};

// Supplies main() for the test. The moc output is included below because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_MAIN(tst_SampleSelectionTexts)
#include "tst_SampleSelectionTexts.moc"
