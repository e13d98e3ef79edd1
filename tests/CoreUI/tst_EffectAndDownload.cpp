// The effect panel's amounts and slider mapping, and the download options' states.

#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "Core/Task/Cancellation.h"
#include "CoreUI/Common/EffectSelection/EffectSelectionController.h"
#include "CoreUI/Component/DownloadOptionView/DownloadOptionController.h"
#include "CoreUI/Component/EffectSliderGeometry.h"
#include "CoreUI/Component/ToastManager.h"
#include "Core/Environment/LanguageState.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using Effects = QList<EffectSelectionType>;
using E = EffectSelectionType;

namespace {

void useLanguage(bool japanese)
{
    // The resolver outlives this call, so it keeps its own copy of the flag. It is installed
    // before refresh(), so whoever reacts to the refresh already reads the new language.
    Localization::setResolver([japanese] { return japanese; });
    LanguageState::shared().refresh();
}

// Carries two texts on purpose: what() says "render failed", userText() gives the sentence the
// toast must show. The failure test can then tell which one was used.
class ShownError : public std::runtime_error, public UserFacingError {
public:
    ShownError()
        : std::runtime_error("render failed")
    {
    }
    QString userText() const override { return QStringLiteral("The song could not be rendered."); }
};

// A format action that answers after a delay with a file, nothing, or an error.
struct FakeAction {
    // Left empty, it stands for an action that ends without a file to save.
    std::optional<QUrl> answer;
    bool fails = false;
    int calls = 0;
    DownloadOptionController::Action make()
    {
        // The action points back to this object, so the fake must outlive any action still
        // running. `calls` goes up before the sleep, while `fails` and `answer` are read after it.
        return [this]() -> QCoro::Task<std::optional<QUrl>> {
            ++calls;
            // Long enough for a test to look at the panel while the action is still running.
            co_await cancellableSleep(30ms, {});
            if (fails)
                throw ShownError();
            co_return answer;
        };
    }
};

// A save step that only counts the files handed to it.
DownloadOptionController::SaveStep countingSaveStep(int &saves)
{
    // Holds a reference to the caller's counter, which must therefore be declared before the panel
    // that keeps the step.
    return [&saves](QUrl) -> QCoro::Task<> {
        ++saves;
        co_return;
    };
}

} // namespace

// Each test builds its own controller, but the language and the toasts are shared by the whole
// process. The download tests depend on the event loop: tap() starts an action at once, and the
// QTRY macros or qWait() let its sleeps run out.
class tst_EffectAndDownload : public QObject {
    Q_OBJECT
private slots:
    // Notices are toasts here, as in the app.
    void initTestCase() { ToastManager::presentNotices(); }

    void cleanup()
    {
        // Runs after each test and data row, even a failed one, so Japanese texts or a leftover
        // toast can't spoil the next toast count.
        useLanguage(false);
        ToastManager::shared().clear();
    }

    void offeredEffectsByStem_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<Effects>("effects");
        // Order is part of the expectation, since the lists are compared element by element.
        const Effects tonal{E::highCut, E::lowCut, E::chorus, E::phaser, E::delay, E::flanger, E::reverb, E::wah};
        QTest::newRow("melody") << "me" << tonal;
        QTest::newRow("chords") << "bc" << tonal;
        QTest::newRow("fill start") << "ff" << tonal;
        QTest::newRow("bass") << "bs" << Effects{E::highCut, E::lowCut, E::distortion};
        QTest::newRow("drums") << "dr" << Effects{E::highCut, E::lowCut, E::bitcrusher, E::distortion};
    }
    void offeredEffectsByStem()
    {
        QFETCH(QString, stem);
        QFETCH(Effects, effects);
        EffectSelectionController panel;
        panel.setStemCode(stem);
        QCOMPARE(panel.offered(), effects);
        // High cut leads each of the lists above, and it is the choice before any amount is set.
        QCOMPARE(panel.selected(), E::highCut);
        QCOMPARE(panel.effects().size(), effects.size());
        QCOMPARE(panel.effects().first().toMap().value("code").toString(), QStringLiteral("high_cut"));
    }

    void seedKeepsOnlyOfferedEffects()
    {
        // QML sets the two in either order.
        EffectSelectionController panel;
        // The values arrive while the stem is still unset, so the panel has to keep them until it
        // knows which effects are offered.
        panel.setCurrentEffectValuesMap({{"low_cut", 0.4}, {"reverb", 0.9}, {"nonsense", 1.0}});
        panel.setStemCode("bs");
        QCOMPARE(panel.amountOf(E::lowCut), 0.4);
        QCOMPARE(panel.amountOf(E::highCut), 0.0);
        QVERIFY(!panel.currentEffectValuesMap().contains("reverb"));
        // Bass offers high cut, low cut and distortion. The map holds exactly these three: low_cut
        // keeps 0.4, the two without a value are filled with 0, and reverb and the unknown code
        // are gone.
        QCOMPARE(panel.currentEffectValuesMap().size(), 3);
    }

    // The owner's values changed while the panel shows: they show, the selection stays, nothing is reported.
    void followsTheOwnersValues()
    {
        EffectSelectionController panel;
        panel.setStemCode("me");
        panel.setCurrentEffectValuesMap({{"chorus", 0.2}});
        panel.selectEffect(E::chorus);
        int reports = 0;
        // Set after the selection and before the owner's new values, so a count above 0 could only
        // come from followEffectValues().
        panel.onEffectChange = [&](E, double) { ++reports; };
        QSignalSpy amount(&panel, &EffectSelectionController::amountChanged);
        QSignalSpy selection(&panel, &EffectSelectionController::selectionChanged);
        panel.followEffectValues({{"chorus", 0.6}, {"delay", 0.3}});
        QCOMPARE(panel.selected(), E::chorus);
        QCOMPARE(panel.amount(), 0.6);
        QCOMPARE(panel.amountOf(E::delay), 0.3);
        // Two amounts changed but the signal came once: it stands for the selected effect's
        // amount, and delay is not selected.
        QCOMPARE(amount.count(), 1);
        // Values the panel already shows change nothing; an effect left out goes back to 0.
        panel.followEffectValues({{"chorus", 0.6}, {"delay", 0.3}});
        QCOMPARE(amount.count(), 1);
        // The map replaces the earlier values as a whole; it is not merged into them, so delay
        // falls from 0.3 to 0.
        panel.followEffectValues({{"chorus", 0.6}});
        QCOMPARE(panel.amountOf(E::delay), 0.0);
        QCOMPARE(selection.count(), 0);
        QCOMPARE(reports, 0);
    }

    // A track's saved effect is the one the panel opens on, with its amount.
    void opensOnTheSavedEffect_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("saved");
        const QStringList tonal{"high_cut", "low_cut", "chorus", "phaser", "delay", "flanger", "reverb", "wah"};
        // One row per effect, so a failure names the stem and the effect. The last row, with
        // nothing saved, covers the fallback to high cut.
        for (const QString &effect : tonal)
            QTest::newRow(qPrintable("melody " + effect)) << "me" << effect;
        for (const QString &effect : {QStringLiteral("low_cut"), QStringLiteral("distortion")})
            QTest::newRow(qPrintable("bass " + effect)) << "bs" << effect;
        QTest::newRow("drums bitcrusher") << "dr"
                                          << "bitcrusher";
        QTest::newRow("drums distortion") << "dr"
                                          << "distortion";
        QTest::newRow("nothing saved") << "bs"
                                       << "";
    }
    void opensOnTheSavedEffect()
    {
        QFETCH(QString, stem);
        QFETCH(QString, saved);
        EffectSelectionController panel;
        panel.setStemCode(stem);
        QVariantMap values;
        // Each offered effect is present with 0, and only the saved one gets 0.34. The panel must
        // therefore pick by a non-zero amount; taking the first key in the map would fail.
        for (const QVariant &offered : panel.effects())
            values.insert(offered.toMap().value("code").toString(), 0.0);
        if (!saved.isEmpty())
            values.insert(saved, 0.34);
        panel.setCurrentEffectValuesMap(values);
        QCOMPARE(panel.selectedEffectCode(), saved.isEmpty() ? QStringLiteral("high_cut") : saved);
        QCOMPARE(panel.amount(), saved.isEmpty() ? 0.0 : 0.34);

        // Values that come again keep the effect chosen while it holds one.
        panel.selectEffect("low_cut");
        // In most rows two effects now hold an amount, such as reverb 0.34 and low_cut 0.5. The
        // effect already chosen wins over a new pick because its own amount is not 0.
        values.insert("low_cut", 0.5);
        panel.setCurrentEffectValuesMap(values);
        QCOMPARE(panel.selectedEffectCode(), QStringLiteral("low_cut"));
    }

    void titlesFollowTheLanguage()
    {
        EffectSelectionController panel;
        panel.setStemCode("dr");
        QSignalSpy texts(&panel, &EffectSelectionController::textsChanged);
        const QString english = panel.title();
        QVERIFY(english.endsWith(" Effect"));
        panel.selectEffect("bitcrusher");
        QCOMPARE(panel.parameterLabel(), QStringLiteral("Sample Rate"));
        useLanguage(true);
        // At least one signal is asked for, not an exact number: what matters is that bindings are
        // told to read the texts again.
        QVERIFY(texts.count() >= 1);
        QVERIFY(panel.title().endsWith(QStringLiteral("エフェクト")));
        QCOMPARE(panel.parameterLabel(), QStringLiteral("サンプルレート"));
        // Index 2 is the bitcrusher, third in the list offered for drums. Titles inside the
        // effects list must change language too, not only the panel's own.
        QCOMPARE(panel.effects().at(2).toMap().value("title").toString(), QStringLiteral("ビットクラッシャー"));
    }

    // Every write is reported with the effect selected during that drag; selecting reports nothing.
    void everyDragValueIsReported()
    {
        EffectSelectionController panel;
        panel.setStemCode("me");
        QList<std::pair<E, double>> reported;
        panel.onEffectChange = [&](E e, double v) { reported.append({e, v}); };
        QSignalSpy signal(&panel, &EffectSelectionController::effectChanged);
        // Selecting comes after both observers are in place, so a report caused by the selection
        // would be caught.
        panel.selectEffect(E::chorus);
        QVERIFY(reported.isEmpty());
        panel.setAmount(0.2);
        panel.setAmount(0.2); // the same value is reported again
        panel.setAmount(0.5);
        panel.selectEffect("delay");
        panel.setAmount(0.7);
        panel.selectEffect("chorus");
        // Each effect keeps its own amount: the 0.7 went to delay, and chorus still has its last
        // 0.5.
        QCOMPARE(panel.amount(), 0.5);
        QCOMPARE(panel.amountText(), QStringLiteral("50"));
        const QList<std::pair<E, double>> expected{
            {E::chorus, 0.2}, {E::chorus, 0.2}, {E::chorus, 0.5}, {E::delay, 0.7}};
        QCOMPARE(reported, expected);
        // The signal and the callback fire together, once per setAmount(): four writes, four of
        // each. The signal carries the effect's code as text, where the callback gets the enum
        // value.
        QCOMPARE(signal.count(), 4);
        QCOMPARE(signal.last().at(0).toString(), QStringLiteral("delay"));
    }

    void amountText_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        // The percentage is cut towards zero, not rounded: 0.505 gives 50.5 and shows 50, 0.999
        // shows 99, and -0.255 shows -25.
        QTest::newRow("0.505") << 0.505 << "50";
        QTest::newRow("0.999") << 0.999 << "99";
        QTest::newRow("1") << 1.0 << "100";
        QTest::newRow("0") << 0.0 << "0";
        // 0.29 * 100 is 28.999999999999996 in double arithmetic, so cutting it gives 28. Rounding
        // first would give 29 and change what users see.
        QTest::newRow("0.29") << 0.29 << "28";
        // Amounts above 1 are shown as they are; the text is not limited to 100.
        QTest::newRow("owner's 3.5") << 3.5 << "350";
        QTest::newRow("negative") << -0.255 << "-25";
        // NaN and infinity have no whole-number value to convert to, so both show 0.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0";
        // Converting a double beyond the range of a 64-bit integer is undefined in C++, so the
        // number is limited first, to 9e18, just below the largest such integer.
        QTest::newRow("huge") << 1e300 << "9000000000000000000";
    }
    void amountText()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        QCOMPARE(EffectSliderMath::amountText(amount), text);
    }

    void dragMapping_data()
    {
        QTest::addColumn<double>("pointer");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("value");
        // Width 216: usable 200, the thumb's centre follows the pointer.
        QTest::newRow("middle") << 108.0 << 216.0 << 0.3 << 0.5;
        QTest::newRow("left end") << 8.0 << 216.0 << 0.3 << 0.0;
        QTest::newRow("past the right end") << 900.0 << 216.0 << 0.3 << 1.0;
        QTest::newRow("past the left end") << -50.0 << 216.0 << 0.3 << 0.0;
        // At width 16 the usable width is 16 - 16 = 0 and there is nothing to divide by, so the
        // current value comes back unchanged. Narrower widths would make it negative and are
        // treated alike.
        QTest::newRow("as wide as the thumb") << 10.0 << 16.0 << 0.3 << 0.3;
        QTest::newRow("narrower than the thumb") << 10.0 << 4.0 << 0.3 << 0.3;
        QTest::newRow("no width") << 0.0 << 0.0 << 0.7 << 0.7;
        // NaN passes through ordinary limit comparisons, so it needs its own case; the slider
        // stays at 0.4.
        QTest::newRow("pointer not a number") << std::numeric_limits<double>::quiet_NaN() << 216.0 << 0.4 << 0.4;
    }
    void dragMapping()
    {
        QFETCH(double, pointer);
        QFETCH(double, width);
        QFETCH(double, current);
        QFETCH(double, value);
        // The fixed arguments are a thumb 16 wide and a range of 0 to 1, as in the thumb test
        // below.
        const double written = EffectSliderMath::dragValue(pointer, width, 16, 0, 1, current);
        QVERIFY(std::isfinite(written));
        QCOMPARE(written, value);
    }

    void thumbStaysOnTheTrack_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("centre");
        // The reverse of the drag mapping: centre = 8 + value * 200, so 0.5 lands on 108. Values
        // outside the range stop at 8 or 208, which keeps the whole thumb on the track.
        QTest::newRow("zero") << 0.0 << 216.0 << 8.0;
        QTest::newRow("half") << 0.5 << 216.0 << 108.0;
        QTest::newRow("above the range") << 3.0 << 216.0 << 208.0;
        QTest::newRow("below the range") << -1.0 << 216.0 << 8.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 216.0 << 8.0;
        // Infinity is treated like NaN and goes to the left end; it is not limited to the right
        // end as 3.0 is.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 216.0 << 8.0;
        // Without a width the centre stays at half the thumb, not at a negative position.
        QTest::newRow("no width") << 0.5 << 0.0 << 8.0;
    }
    void thumbStaysOnTheTrack()
    {
        QFETCH(double, value);
        QFETCH(double, width);
        QFETCH(double, centre);
        QCOMPARE(EffectSliderMath::thumbCentre(value, width, 16, 0, 1), centre);
    }

    // ---- download options

    void downloadRunsOneActionAndHandsTheFileToTheSaveStep()
    {
        // Declared before the panel, so they are destroyed after it; the actions point back to
        // these fakes.
        FakeAction m4a, wav, stems;
        m4a.answer = QUrl::fromLocalFile("/tmp/Song.m4a");
        DownloadOptionController panel;
        int cancels = 0;
        panel.setActions(m4a.make(), wav.make(), stems.make(), [&] { ++cancels; });
        QList<QUrl> saved;
        bool saveRunning = false;
        // saveRunning is true only during this sleep, which gives the test a window to look at the
        // panel between the download and the end of the save.
        panel.setSaveStep([&](QUrl file) -> QCoro::Task<> {
            saveRunning = true;
            saved.append(file);
            co_await cancellableSleep(30ms, {});
            saveRunning = false;
        });
        QVERIFY(panel.hasCancel());
        QCOMPARE(panel.downloadingButtonId(), QString());
        QCOMPARE(panel.downloadingButton(), DownloadOptionController::Button::None);
        panel.tap("M4A");
        // Already set when tap() returns, with no turn of the event loop, so a second tap can't
        // slip in.
        QCOMPARE(panel.downloadingButtonId(), QStringLiteral("M4A"));
        // Read by property name as well, the way QML reaches it, which also proves that the enum
        // is registered with the property.
        QCOMPARE(panel.property("downloadingButton").value<DownloadOptionController::Button>(),
                 DownloadOptionController::Button::M4a);
        panel.tap("WAV"); // the others are disabled while one runs
        // Ignored while an action runs, as the count of 0 shows. The same call at the end of the
        // test, when the panel is idle, gets through.
        panel.cancel();
        QCOMPARE(wav.calls, 0);
        QCOMPARE(cancels, 0);
        QTRY_VERIFY(saveRunning);
        QCOMPARE(panel.downloadingButtonId(), QString()); // buttons enabled behind the save dialog
        QCOMPARE(panel.downloadingButton(), DownloadOptionController::Button::None);
        // Exporting spans the save step too, so it outlasts the busy button. The file's address is
        // kept for that time and cleared once the step has finished.
        QVERIFY(panel.isExporting());
        QCOMPARE(panel.downloadedUrl(), std::optional(QUrl::fromLocalFile("/tmp/Song.m4a")));
        QTRY_VERIFY(!panel.isExporting());
        QCOMPARE(saved, QList<QUrl>{QUrl::fromLocalFile("/tmp/Song.m4a")});
        QCOMPARE(panel.downloadedUrl(), std::nullopt);
        QCOMPARE(m4a.calls, 1);
        QCOMPARE(ToastManager::shared().count(), 0);
        panel.cancel();
        QCOMPARE(cancels, 1);
    }

    void downloadWithNothingToSaveEndsIdle()
    {
        FakeAction m4a, wav, stems;
        DownloadOptionController panel;
        // No cancel callback is passed, and hasCancel() reports that, so a view can leave the
        // button out.
        panel.setActions(m4a.make(), wav.make(), stems.make());
        int saves = 0;
        panel.setSaveStep(countingSaveStep(saves));
        QVERIFY(!panel.hasCancel());
        panel.tap("WAV + stems");
        QCOMPARE(panel.downloadingButtonId(), QStringLiteral("WAV + stems"));
        QCOMPARE(panel.downloadingButton(), DownloadOptionController::Button::WavStems);
        // An empty answer skips the save step and goes straight back to idle. It is no error
        // either, so no toast appears.
        QTRY_COMPARE(panel.downloadingButtonId(), QString());
        QVERIFY(!panel.isExporting());
        QCOMPARE(saves, 0);
        QCOMPARE(stems.calls, 1);
        QCOMPARE(ToastManager::shared().count(), 0);
    }

    // A failed action is told to the user, not dropped.
    void aFailedDownloadShowsAToast()
    {
        FakeAction m4a, wav, stems;
        // The action throws only after its sleep, so the error surfaces inside the panel's running
        // task and not in tap().
        wav.fails = true;
        DownloadOptionController panel;
        panel.setActions(m4a.make(), wav.make(), stems.make());
        int saves = 0;
        panel.setSaveStep(countingSaveStep(saves));
        panel.tap("WAV");
        QCOMPARE(panel.downloadingButton(), DownloadOptionController::Button::Wav);
        QTRY_COMPARE(panel.downloadingButtonId(), QString());
        // The button is released and exactly one toast is up. Its text is the error's userText(),
        // not the "render failed" of what().
        QCOMPARE(ToastManager::shared().count(), 1);
        QCOMPARE(ToastManager::shared().toasts().first().style, Toast::Style::error);
        QCOMPARE(ToastManager::shared().toasts().first().text, QStringLiteral("The song could not be rendered."));
        QCOMPARE(saves, 0);
        QVERIFY(!panel.isExporting());
    }

    void aPanelGoneBeforeItsActionEndsIsLeftAlone()
    {
        FakeAction m4a, wav, stems;
        m4a.answer = QUrl::fromLocalFile("/tmp/Song.m4a");
        int saves = 0;
        {
            // The inner scope destroys the panel while its action is still asleep. The fakes and
            // `saves` live outside it, so the resumed action still has valid objects to work with.
            DownloadOptionController panel;
            panel.setActions(m4a.make(), wav.make(), stems.make());
            panel.setSaveStep(countingSaveStep(saves));
            panel.tap("M4A");
        }
        // Well past the action's 30 ms, so a late hand-over to the save step would have happened
        // by now and been counted.
        QTest::qWait(80);
        // The action did start; it is only its result that no longer goes anywhere.
        QCOMPARE(m4a.calls, 1);
        QCOMPARE(saves, 0);
    }
};

QTEST_MAIN(tst_EffectAndDownload)
#include "tst_EffectAndDownload.moc"
