/*
 * Runs the tempo and key selection controllers without a window, against fake models that record
 * in `sent` what they are told. A test hands over the model with setContext, drives the controller
 * with appear, step or reset, then compares the shown values and texts with that record. The
 * model's range arrives some time after appear(), so tests that depend on it wait for rangeLoaded.
 * The language is shared by the whole process and has to be put back between tests.
 */
#include "Core/Environment/Localized.h"
#include "CoreUI/Component/SelectionSheets/BPMSelectionController.h"
#include "CoreUI/Component/SelectionSheets/KeySelectionController.h"
#include "Core/Environment/LanguageState.h"
#include "tests/support/FakeSelectionModels.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Installing the resolver is not enough for controllers that already exist: the refresh makes
// LanguageState take up the new answer, and languageChangeRebuildsTheTexts counts on the pair
// giving one textsChanged. The flag is captured by value because the resolver outlives this call.
void useLanguage(bool japanese)
{
    Localization::setResolver([japanese] { return japanese; });
    LanguageState::shared().refresh();
}

} // namespace

class tst_SelectionSheets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row, failed ones included, so a
    // Japanese row cannot change the texts the next test expects.
    void cleanup() { useLanguage(false); }

    // Without appear() no range is loaded, so 40 to 210 is what the controller holds by itself.
    void tempoStartsInTheDefaultRange()
    {
        FakeTempoModel model;
        BPMSelectionController sheet;
        sheet.setContext(&model);
        QCOMPARE(sheet.bpm(), 120);
        QCOMPARE(sheet.range(), (ClosedRange{40, 210}));
        QCOMPARE(sheet.stepperLabel(), QStringLiteral("BPM 120"));
    }

    void tempoOutsideTheModelsRangeIsShownClampedWithoutTellingTheModel()
    {
        FakeTempoModel model;
        model.value = 250;
        model.range = {200, 60}; // either order of ends
        BPMSelectionController sheet;
        sheet.setContext(&model);
        // Before the range loads, the model's value is shown as it is, even though 250 is also
        // above the default upper end of 210.
        QCOMPARE(sheet.bpm(), 250);
        // The spy is attached before appear() so that the signal cannot be missed.
        QSignalSpy loaded(&sheet, &BPMSelectionController::rangeLoaded);
        sheet.appear();
        QTRY_COMPARE(loaded.count(), 1);
        // The ends {200, 60} come out sorted, and 250 is then cut to the new upper end, 200.
        QCOMPARE(sheet.range(), (ClosedRange{60, 200}));
        QCOMPARE(sheet.bpm(), 200);
        QVERIFY(model.sent.isEmpty());
        // The model first hears of a change when the user steps: 200 - 1 = 199, counted from the
        // clamped value and not from 250.
        sheet.step(sheet.bpm() - 1);
        QCOMPARE(model.sent, QList<int>{199});
    }

    // With no range loaded the default 40 to 210 applies, so 999 is sent as 210 and -5 as 40.
    // Quick steps are neither merged nor dropped.
    void everyStepReachesTheModelClamped()
    {
        FakeTempoModel model;
        BPMSelectionController sheet;
        sheet.setContext(&model);
        sheet.step(121);
        sheet.step(122);
        sheet.step(123);
        sheet.step(999);
        sheet.step(-5);
        QCOMPARE(model.sent, (QList<int>{121, 122, 123, 210, 40}));
    }

    void aSheetGoneBeforeItsRangeStoresNothing()
    {
        FakeTempoModel model;
        auto *sheet = new BPMSelectionController;
        sheet->setContext(&model);
        sheet->appear();
        delete sheet; // cancels the range load
        // Runs the event loop for a moment, so that a load still pending after the delete would
        // have its chance to act.
        QTest::qWait(20);
        QVERIFY(model.sent.isEmpty());
    }

    // Unlike the tempo, the offset stays at 15 when the range arrives. The step asks for 14, which
    // is above the upper end, so 12 is both sent and shown.
    void keyOffsetAboveTheRangeIsClampedByTheNextStep()
    {
        FakeKeyModel model;
        model.offset = 15;
        KeySelectionController sheet;
        sheet.setContext(&model);
        QSignalSpy loaded(&sheet, &KeySelectionController::rangeLoaded);
        sheet.appear();
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(sheet.semitoneOffset(), 15);
        QCOMPARE(sheet.stepperLabel(), QStringLiteral("+15 semitones"));
        sheet.step(sheet.semitoneOffset() - 1);
        QCOMPARE(model.sent, QList<int>{12});
        QCOMPARE(sheet.semitoneOffset(), 12);
    }

    void resetSendsZeroEvenAtZero()
    {
        FakeKeyModel model;
        KeySelectionController sheet;
        sheet.setContext(&model);
        sheet.reset();
        sheet.step(3);
        sheet.reset();
        QCOMPARE(model.sent, (QList<int>{0, 3, 0}));
    }

    void keyName_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("shown");
        QTest::newRow("flat kept at zero") << "Eb" << 0 << "Eb";
        // Twelve semitones lead back to the same pitch, and the spelling must stay Eb and not turn
        // into D#.
        QTest::newRow("an octave keeps the named flat") << "Eb" << 12 << "Eb";
        QTest::newRow("minor stays minor") << "Bbm" << 2 << "Cm";
        // One below C leaves the octave at the bottom and comes back in at the top, as B.
        QTest::newRow("down wraps") << "C" << -1 << "B";
        QTest::newRow("unknown root counts as C") << "H" << 2 << "D";
    }
    void keyName()
    {
        QFETCH(QString, key);
        QFETCH(int, offset);
        QFETCH(QString, shown);
        FakeKeyModel model;
        model.scaleKey = ScaleKey::fromName(key);
        model.offset = offset;
        KeySelectionController sheet;
        sheet.setContext(&model);
        QCOMPARE(sheet.keyName(), shown);
        QCOMPARE(sheet.keyLine(), QStringLiteral("Key: ") + shown);
    }

    void rangeTexts_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<QString>("line");
        QTest::newRow("en full") << false << -12 << 12 << "Range -12 to +12 semitones";
        QTest::newRow("ja full") << true << -12 << 12 << "範囲 -12〜+12半音";
        // With equal ends the text names one value instead of "+0 to +0", and zero carries a plus
        // sign.
        QTest::newRow("en single") << false << 0 << 0 << "Range +0 semitones";
        QTest::newRow("ja single") << true << 0 << 0 << "範囲 +0半音";
    }
    void rangeTexts()
    {
        QFETCH(bool, japanese);
        QFETCH(int, lower);
        QFETCH(int, upper);
        QFETCH(QString, line);
        useLanguage(japanese);
        FakeKeyModel model;
        model.range = {lower, upper};
        KeySelectionController sheet;
        sheet.setContext(&model);
        QSignalSpy loaded(&sheet, &KeySelectionController::rangeLoaded);
        sheet.appear();
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(sheet.rangeLine(), line);
    }

    void languageChangeRebuildsTheTexts()
    {
        FakeKeyModel model;
        model.offset = -3;
        KeySelectionController sheet;
        sheet.setContext(&model);
        QCOMPARE(sheet.stepperLabel(), QStringLiteral("-3 semitones"));
        // Attached after setContext, so the count covers the language change alone.
        QSignalSpy texts(&sheet, &KeySelectionController::textsChanged);
        useLanguage(true);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(sheet.stepperLabel(), QStringLiteral("-3半音"));
        QCOMPARE(sheet.keyLine(), QStringLiteral("キー: C"));
    }

    // A plain QObject does not offer the tempo interface. The controller then works without a
    // model: appear() has nothing to load from, and a step still moves its own value.
    void aContextWithoutTheInterfaceIsIgnored()
    {
        QObject notAModel;
        BPMSelectionController sheet;
        sheet.setContext(&notAModel);
        sheet.appear();
        sheet.step(100);
        QCOMPARE(sheet.bpm(), 100);
    }
};

QTEST_GUILESS_MAIN(tst_SelectionSheets)
#include "tst_SelectionSheets.moc"
