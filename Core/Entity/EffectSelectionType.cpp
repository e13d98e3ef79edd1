/*
 * Decides which effects a kind of stem offers and supplies the words shown for them, from constant
 * tables and switches with no state of its own. Each text is an English and Japanese pair that
 * becomes a QString only in pick, which leaves the choice of language to Localization. A
 * description is looked up by stem, then by effect, with other stems' tables and finally the bare
 * title as fallbacks. The lists in effectsFor and the table rows are separate data, so a newly
 * offered effect needs an entry in both.
 */
#include "Core/Entity/EffectSelectionType.h"

#include "Core/Environment/Localized.h"

#include <array>
#include <optional>

namespace {

using E = EffectSelectionType;

// Bare pointers to string literals keep this type usable in constexpr tables and cheap to copy;
// the literals last as long as the program.
struct Text {
    const char *en;
    const char *ja;
};

// The literals are decoded as UTF-8 because a Latin-1 conversion would garble the Japanese half.
QString pick(const Text &t)
{
    return Localization::localized(QString::fromUtf8(t.en), QString::fromUtf8(t.ja));
}

// Rows are found by their effect, not by position, so their order is free as long as an effect
// appears once per table.
struct DescriptionRow {
    E effect;
    Text text;
};

// One table per kind of stem; chords also serve the two fill stems.
constexpr std::array melodyDescriptions{
    DescriptionRow{E::highCut,
                   {"High Cut: Softens the top end for a warmer, more distant lead.",
                    "ハイカット: 高域を抑えて、メロディを温かく奥まった音にします。"}},
    DescriptionRow{E::lowCut,
                   {"Low Cut: Removes low-end rumble so the melody sits clearly above the bass.",
                    "ローカット: 低域の濁りを取り除き、メロディをベースの上にすっきりと乗せます。"}},
    DescriptionRow{E::chorus,
                   {"Chorus: Layers slightly detuned copies to make the melody wider and richer.",
                    "コーラス: わずかにずらした音を重ねて、メロディに広がりと厚みを加えます。"}},
    DescriptionRow{E::phaser,
                   {"Phaser: Adds a sweeping, swirling motion to the melody.",
                    "フェイザー: メロディにうねるような揺らぎを加えます。"}},
    DescriptionRow{E::delay,
                   {"Delay: Repeats the melody in time with the tempo for echoes and space.",
                    "ディレイ: テンポに合わせてメロディを繰り返し、こだまのような奥行きを出します。"}},
    DescriptionRow{E::flanger,
                   {"Flanger: Creates a jet-like whoosh that makes the melody stand out.",
                    "フランジャー: ジェット機のようなうねりで、メロディを際立たせます。"}},
    DescriptionRow{E::reverb,
                   {"Reverb: Places the melody in a room or hall for depth and atmosphere.",
                    "リバーブ: 部屋やホールの響きを加え、メロディに奥行きと空気感を与えます。"}},
    DescriptionRow{E::wah,
                   {"Wah: Sweeps a filter across the melody for a vocal, expressive tone.",
                    "ワウ: フィルターを動かして、メロディに声のような表情を付けます。"}},
};

// Holds the same eight effects as the melody table, so the fallback in description, which asks
// melody first, never ends here.
constexpr std::array chordsDescriptions{
    DescriptionRow{E::highCut,
                   {"High Cut: Rounds off bright highs so the chords sit behind the lead.",
                    "ハイカット: 高域を丸めて、コードをリードの後ろに落ち着かせます。"}},
    DescriptionRow{E::lowCut,
                   {"Low Cut: Thins out the low end so the chords don't clash with the bass.",
                    "ローカット: 低域を削り、コードがベースとぶつからないようにします。"}},
    DescriptionRow{E::chorus,
                   {"Chorus: Thickens the chords and spreads them across the stereo field.",
                    "コーラス: コードに厚みを加え、左右に広げます。"}},
    DescriptionRow{E::phaser,
                   {"Phaser: Gives the chords a slow, shimmering movement.",
                    "フェイザー: コードにゆっくりときらめくような動きを与えます。"}},
    DescriptionRow{E::delay,
                   {"Delay: Adds rhythmic echoes that fill the space between chords.",
                    "ディレイ: リズミカルなエコーでコードの間を埋めます。"}},
    DescriptionRow{E::flanger,
                   {"Flanger: Adds a metallic sweep for a more dramatic chord texture.",
                    "フランジャー: 金属的なうねりを加え、コードの質感をドラマチックにします。"}},
    DescriptionRow{E::reverb,
                   {"Reverb: Surrounds the chords with ambience for a lush, wide pad.",
                    "リバーブ: コードを残響で包み、豊かで広がりのある響きにします。"}},
    DescriptionRow{E::wah,
                   {"Wah: Makes the chords pulse and talk with a moving filter.",
                    "ワウ: 動くフィルターで、コードを脈打つように鳴らします。"}},
};

// Distortion has a row here and in the drums table only. The fallback asks bass before drums, so
// distortion on a melody, chord or fill stem gets this bass wording.
constexpr std::array bassDescriptions{
    DescriptionRow{
        E::highCut,
        {"High Cut: Darkens the bass for a deep, round sub tone.", "ハイカット: 高域を抑えて、太く丸い低音にします。"}},
    DescriptionRow{E::lowCut,
                   {"Low Cut: Removes sub-bass to tighten the low end or make space for other instruments.",
                    "ローカット: 超低域を取り除き、低音を引き締めたり、ほかの楽器のためのスペースを作ったりします。"}},
    DescriptionRow{E::distortion,
                   {"Distortion: Adds grit and harmonics so the bass cuts through the mix.",
                    "ディストーション: 歪みと倍音を加え、ベースをミックスの中で際立たせます。"}},
};

// The one table with a bitcrusher row, which makes its text the description of that effect for all
// other stems too.
constexpr std::array drumsDescriptions{
    DescriptionRow{E::highCut,
                   {"High Cut: Tames cymbals and hi-hats for a darker, vintage beat.",
                    "ハイカット: シンバルやハイハットを抑え、暗くヴィンテージなビートにします。"}},
    DescriptionRow{E::lowCut,
                   {"Low Cut: Removes the kick's low end for a lighter, thinner groove.",
                    "ローカット: キックの低域を削り、軽やかなグルーヴにします。"}},
    DescriptionRow{E::bitcrusher,
                   {"Bitcrusher: Lowers the sample rate for a crunchy, lo-fi sound.",
                    "ビットクラッシャー: サンプルレートを下げて、ざらついたローファイなサウンドにします。"}},
    DescriptionRow{E::distortion,
                   {"Distortion: Drives the drums harder for a punchy, aggressive hit.",
                    "ディストーション: ドラムを歪ませて、パンチのある攻撃的な音にします。"}},
};

// The length is a template parameter because the tables differ in size: eight rows for melody and
// chords, three for bass, four for drums. A missing row is an ordinary result that description
// builds on, not an error.
template <std::size_t N> std::optional<Text> find(const std::array<DescriptionRow, N> &table, E effect)
{
    for (const auto &row : table) {
        if (row.effect == effect)
            return row.text;
    }
    return std::nullopt;
}

std::optional<Text> findForStem(V3Stem stem, E effect)
{
    switch (stem) {
    case V3Stem::melody: return find(melodyDescriptions, effect);
    case V3Stem::chords:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: return find(chordsDescriptions, effect);
    case V3Stem::bass: return find(bassDescriptions, effect);
    case V3Stem::drums: return find(drumsDescriptions, effect);
    }
    // Reached only by a value outside the listed stems. With no default label, the compiler can
    // warn when a new stem is not handled above.
    return std::nullopt;
}

} // namespace

QList<EffectSelectionType> effectsFor(V3Stem stem)
{
    switch (stem) {
    case V3Stem::bass: return {E::highCut, E::lowCut, E::distortion};
    case V3Stem::drums: return {E::highCut, E::lowCut, E::bitcrusher, E::distortion};
    case V3Stem::melody:
    case V3Stem::chords:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: break;
    }
    // Shared by melody, chords and both fills. A stem value that no case lists also arrives here,
    // which is how the list is never empty.
    return {E::highCut, E::lowCut, E::chorus, E::phaser, E::delay, E::flanger, E::reverb, E::wah};
}

// The same names open the texts in the tables above, so renaming an effect means changing its rows
// in both languages as well.
QString title(EffectSelectionType effect)
{
    switch (effect) {
    case E::highCut: return pick({"High Cut", "ハイカット"});
    case E::lowCut: return pick({"Low Cut", "ローカット"});
    case E::bitcrusher: return pick({"Bitcrusher", "ビットクラッシャー"});
    case E::distortion: return pick({"Distortion", "ディストーション"});
    case E::chorus: return pick({"Chorus", "コーラス"});
    case E::phaser: return pick({"Phaser", "フェイザー"});
    case E::delay: return pick({"Delay", "ディレイ"});
    case E::flanger: return pick({"Flanger", "フランジャー"});
    case E::reverb: return pick({"Reverb", "リバーブ"});
    case E::wah: return pick({"Wah", "ワウ"});
    }
    // An effect without a case yields a null string, and description passes that on when it has no
    // row either.
    return {};
}

// The label depends on the effect alone, not on the stem; both cut filters share one label, and so
// do the five effects set by a dry/wet mix.
QString parameterLabel(EffectSelectionType effect)
{
    switch (effect) {
    case E::highCut:
    case E::lowCut: return pick({"Frequency", "周波数"});
    case E::bitcrusher: return pick({"Sample Rate", "サンプルレート"});
    case E::distortion: return pick({"Pre-Gain", "プリゲイン"});
    case E::chorus:
    case E::phaser:
    case E::delay:
    case E::flanger:
    case E::reverb: return pick({"Dry/Wet", "ドライ/ウェット"});
    case E::wah: return pick({"Wah Amount", "ワウ量"});
    }
    return {};
}

// Tries the stem's own table first. For bitcrusher on a melody that misses, then the loop misses
// in melody, chords and bass and takes the drums text, which therefore speaks of drums' sound.
QString description(EffectSelectionType effect, V3Stem stem)
{
    if (const auto text = findForStem(stem, effect))
        return pick(*text);
    // An effect the stem kind does not offer: the text of a kind that does.
    for (V3Stem other : {V3Stem::melody, V3Stem::chords, V3Stem::bass, V3Stem::drums}) {
        // The stem's own table may be searched a second time here; it misses again and the loop
        // simply moves on.
        if (const auto text = findForStem(other, effect))
            return pick(*text);
    }
    // The tables together cover all ten effects, so this serves only an effect that was added
    // without any row.
    return title(effect);
}
