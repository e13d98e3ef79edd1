/*
 * Works out a tutorial tip's id, texts and picture on demand from just two stored values, the step
 * and the session id. Nothing is cached, so changing either field is enough to change what the
 * next call returns. Title and picture each switch over the same set of steps, so a new step needs
 * a case in both. Each text is passed to localized() as an English and Japanese pair.
 */
#include "SampleSelectionFeature/Screen/SampleSelectionTutorialTip.h"

#include "Core/Environment/Localized.h"

using Localization::localized;
using Step = SampleSelectionTutorialStep;

QString SampleSelectionTutorialTip::id() const
{
    // The numeric value of the step is part of the id, so renumbering the enum changes the ids.
    // The same step under another session id gives a different id, which makes it a new tip.
    return QStringLiteral("sample-selection-tutorial-%1-%2")
        .arg(sessionID.toString(QUuid::WithoutBraces))
        .arg(int(step));
}

QString SampleSelectionTutorialTip::title() const
{
    // A pointer screen: the user clicks where a touch screen would swipe.
    switch (step) {
    case Step::replaceSwipe:
        return localized(QStringLiteral("Click Regenerate on a track to replace its sample."),
                         QStringLiteral("トラックの「再生成」をクリックしてサンプルを置き換えます。"));
    case Step::deleteSwipe:
        return localized(QStringLiteral("Click Delete on a track to remove it."),
                         QStringLiteral("トラックの「削除」をクリックしてトラックを削除します。"));
    case Step::add:
        return localized(QStringLiteral("Click to add a new track."),
                         QStringLiteral("クリックして新しいトラックを追加します。"));
    case Step::effectsAndSamples:
        return localized(QStringLiteral("Click here to browse samples and effects."),
                         QStringLiteral("ここをクリックしてサンプルとエフェクトを選びます。"));
    case Step::bpm:
        return localized(QStringLiteral("Click here to adjust the project BPM."),
                         QStringLiteral("ここをクリックしてプロジェクトのBPMを調整します。"));
    case Step::key:
        return localized(QStringLiteral("Click here to adjust the project key."),
                         QStringLiteral("ここをクリックしてプロジェクトのキーを調整します。"));
    case Step::songEditor:
        return localized(QStringLiteral("Click Song Editor to arrange your song."),
                         QStringLiteral("ソングエディターをクリックして曲をアレンジします。"));
    }
    // Reached only by a value outside the listed steps. With no default case above, compilers can
    // warn when a newly added step is not handled.
    return {};
}

AppImageResource SampleSelectionTutorialTip::image() const
{
    using Common = AppImageResource::Icons::Common;
    // The bundle has no keyboard glyph: a note stands in for the key.
    switch (step) {
    case Step::replaceSwipe: return Common::refresh();
    case Step::deleteSwipe: return Common::delete_();
    case Step::add: return Common::addNew();
    case Step::effectsAndSamples: return AppImageResource::Icons::Menu::sampleMenu();
    case Step::bpm: return Common::metronome();
    case Step::key: return Common::music();
    case Step::songEditor: return Common::tiledLayoutIcon();
    }
    return {};
}

QString SampleSelectionTutorialTip::dismissTitle() const
{
    return localized(QStringLiteral("Dismiss"), QStringLiteral("閉じる"));
}

QString SampleSelectionTutorialTip::advanceTitle() const
{
    // An empty result from nextTutorialStep() marks the last step. This goes by the fixed step
    // order alone and does not look at the project's tracks.
    return nextTutorialStep(step) ? localized(QStringLiteral("Skip \u2192"), QStringLiteral("スキップ \u2192"))
                                  : localized(QStringLiteral("Finish"), QStringLiteral("完了"));
}
