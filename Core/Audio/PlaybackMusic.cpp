/*
 * Works out key distances, picks tempo versions of sample files and converts named effects to
 * amounts. Key functions reduce a name to a sharp-spelled root and do modulo-12 arithmetic on its
 * index. For files, resolveFile() narrows the offered tempos, takes the closest and rewrites the
 * tempo in the path. The functions keep no state between calls.
 */
#include "Core/Audio/PlaybackMusic.h"

#include "Core/Entity/RawValue.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace PlaybackMusic {

namespace {
const std::array<QString, 12> kChromatic{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Strips the mode suffix, then respells flats as sharps to match kChromatic: "Bbm" becomes "Bb",
// then "A#".
QString rootName(QString name)
{
    if (name.endsWith(QStringLiteral("Major")))
        name.chop(5);
    else if (name.size() >= 2 && name.endsWith(QLatin1Char('m')))
        name.chop(1);
    name = name.trimmed();
    static const QList<std::pair<QString, QString>> flats{
        {"Db", "C#"}, {"Eb", "D#"}, {"Gb", "F#"}, {"Ab", "G#"}, {"Bb", "A#"}};
    for (const auto &[flat, sharp] : flats)
        if (name == flat)
            return sharp;
    return name;
}
} // namespace

int semitoneIndex(const ScaleKey &key)
{
    const QString root = rootName(key.name());
    for (int i = 0; i < 12; ++i)
        if (kChromatic[size_t(i)] == root)
            return i;
    return 0;
}

ScaleKey transpose(const ScaleKey &key, int semitones)
{
    // The remainder of a negative number is negative in C++, hence the added 12: C moved by -1
    // gives -1, then 11, which is B.
    const int index = ((semitoneIndex(key) + semitones) % 12 + 12) % 12;
    QString name = kChromatic[size_t(index)];
    if (key.name().endsWith(QLatin1Char('m')))
        name += QLatin1Char('m');
    return ScaleKey::fromName(name);
}

int foldedInterval(const ScaleKey &projectKey, const ScaleKey &sampleKey)
{
    // Project C and sample A give 0 - 9 = -9, wrapped to 3. A distance of 7 becomes -5, the
    // shorter way round, while 6 stays 6.
    int d = ((semitoneIndex(projectKey) - semitoneIndex(sampleKey)) % 12 + 12) % 12;
    if (d >= 7)
        d -= 12;
    return d;
}

QList<qint64> candidateBPMs(const QList<qint64> &bpms, qint64 around)
{
    // The window reaches further down than up: around 120 it spans 80 to 130.
    qint64 lower = std::max<qint64>(around - 40, 10);
    // The bounds cross when around is below 0 or above 250; both then collapse to the nearer
    // limit, so 260 gives 210 alone.
    qint64 upper = std::min<qint64>(around + 10, 210);
    if (lower > upper)
        lower = upper = std::clamp<qint64>(around, 10, 210);
    QList<qint64> result;
    for (qint64 bpm : bpms)
        if (bpm >= lower && bpm <= upper)
            result.append(bpm);
    // With no tempo inside the window, the whole list stays eligible.
    return result.isEmpty() ? bpms : result;
}

qint64 closestBPM(qint64 to, const QList<qint64> &in)
{
    if (in.isEmpty())
        return to;
    qint64 best = in.first();
    for (qint64 bpm : in) {
        const qint64 d = std::llabs(bpm - to), bestD = std::llabs(best - to);
        // A tie goes to the slower tempo: for 100, 90 wins over 110 in either list order.
        if (d < bestD || (d == bestD && bpm < best))
            best = bpm;
    }
    return best;
}

std::optional<QString> pathReplacingBPM(const QString &path, qint64 bpm, V3Stem stem)
{
    const QString marker = QLatin1Char('_') + rawValue(stem) + QLatin1Char('_');
    const qsizetype at = path.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype underscore = path.lastIndexOf(QLatin1Char('_'), at - 1);
    if (underscore < 0)
        return std::nullopt;
    // The tempo is the text between the stem marker and the underscore before it; any non-digit
    // there means the path carries no tempo to replace.
    const QString digits = path.mid(underscore + 1, at - underscore - 1);
    for (QChar c : digits)
        if (!c.isDigit())
            return std::nullopt;
    QString result = path;
    result.replace(underscore + 1, digits.size(), QString::number(bpm));
    return result;
}

ResolvedFile resolveFile(const V3Sample &sample, const QString &strengthPath, V3Stem stem, qint64 projectBpm)
{
    if (stem != V3Stem::drums && !isFill(stem))
        return {strengthPath, sample.originalBpm};
    const QList<qint64> offered = sample.bpms.value_or(QList<qint64>{sample.originalBpm});
    const qint64 chosen = closestBPM(projectBpm, candidateBPMs(offered, projectBpm));
    return {pathReplacingBPM(strengthPath, chosen, stem).value_or(strengthPath), chosen};
}

EffectAmounts effectAmounts(const QList<V3TrackEffect> &effects)
{
    EffectAmounts amounts;
    // NaN is tested first because clamp would let it through; it counts as full strength.
    for (const auto &effect : effects)
        if (auto type = fromRawValue<EffectSelectionType>(effect.name))
            amounts.insert(*type, std::isnan(effect.value) ? 1.0 : std::clamp(effect.value, 0.0, 1.0));
    return amounts;
}

} // namespace PlaybackMusic
