/*
 * Moves keys and chord names by semitones, working on root positions 0 to 11 counted from C. Names
 * are turned into an index through one table of sharps, shifted modulo 12, and turned back into
 * names. semitoneInterval() gives the shortest signed way between two roots, and both sample
 * shifting and chord text rewriting build on it. All functions are pure.
 */
#include "Core/Music/KeyStepperHelper.h"

#include <QRegularExpression>

#include <array>

namespace KeyStepperHelper {

namespace {

constexpr std::array<const char *, 12> roots{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Only these five flats are translated. Another spelling, such as Cb, passes through unchanged and
// rootIndex() then answers -1.
QString sharpName(const QString &root)
{
    static const std::array<std::pair<const char *, const char *>, 5> flats{{
        {"Db", "C#"},
        {"Eb", "D#"},
        {"Gb", "F#"},
        {"Ab", "G#"},
        {"Bb", "A#"},
    }};
    for (const auto &[flat, sharp] : flats) {
        if (root == QLatin1StringView(flat))
            return QString::fromLatin1(sharp);
    }
    return root;
}

int rootIndex(const QString &root)
{
    const QString sharp = sharpName(root);
    for (int i = 0; i < 12; ++i) {
        if (sharp == QLatin1StringView(roots[static_cast<std::size_t>(i)]))
            return i;
    }
    return -1;
}

int mod12(int value)
{
    // The remainder of a negative number is negative in C++, so -1 % 12 is -1; adding 12 and
    // reducing again gives 11.
    return ((value % 12) + 12) % 12;
}

} // namespace

int semitoneIndex(const ScaleKey &key)
{
    QString name = key.name();
    // The size test keeps a lone "m" from being cut to nothing. The match is case-sensitive, so
    // the M of "Major" is not taken for a minor.
    if (name.endsWith(QLatin1Char('m')) && name.size() >= 2)
        name.chop(1);
    else if (name.endsWith(QLatin1StringView("Major")))
        name.chop(5);
    return std::max(rootIndex(name), 0);
}

bool isMinor(const ScaleKey &key)
{
    return key.name().endsWith(QLatin1Char('m'));
}

ScaleKey transpose(const ScaleKey &key, int semitones)
{
    const int j = mod12(semitoneIndex(key) + semitones);
    if (isMinor(key))
        return ScaleKey::fromName(QString::fromLatin1(roots[static_cast<std::size_t>(j)]) + QLatin1Char('m'));
    // The named majors of the black keys: C#, Eb, F#, Ab, Bb.
    switch (j) {
    // The table spells these three roots with sharps, so they are answered before the lookup by
    // name: G major up 1 is index 8 and gives A flat major, not G#.
    case 3: return ScaleKey::eFlatMajor;
    case 8: return ScaleKey::aFlatMajor;
    case 10: return ScaleKey::bFlatMajor;
    default: return ScaleKey::fromName(QString::fromLatin1(roots[static_cast<std::size_t>(j)]));
    }
}

QString transposeChord(const QString &chord, int semitones)
{
    if (chord.isEmpty())
        return chord;
    qsizetype rootLength = 1;
    if (chord.size() > 1 && (chord.at(1) == QLatin1Char('#') || chord.at(1) == QLatin1Char('b')))
        rootLength = 2;
    // Only the root is looked up and the rest is carried over: F#m7 moved by 2 goes from index 6
    // to 8 and becomes G#m7. The new root is spelled with a sharp even if the old one was a flat.
    const int i = rootIndex(chord.left(rootLength));
    if (i < 0)
        return chord;
    return QString::fromLatin1(roots[static_cast<std::size_t>(mod12(i + semitones))]) + chord.mid(rootLength);
}

int semitoneInterval(const ScaleKey &from, const ScaleKey &to)
{
    const int d = mod12(semitoneIndex(to) - semitoneIndex(from));
    // From C to A is 9 up, which becomes 3 down; a distance of exactly 6 stays +6.
    return d > 6 ? d - 12 : d;
}

int sampleShift(const ScaleKey &sampleKey, const ScaleKey &key, int offset)
{
    return semitoneInterval(sampleKey, offset != 0 ? transpose(key, offset) : key);
}

QString transposeChordText(const QString &text, const ScaleKey &from, const ScaleKey &to)
{
    const int d = semitoneInterval(from, to);
    if (d == 0)
        return text;
    static const QRegularExpression chordPattern(QStringLiteral("([A-G][b#]?[mM]?[0-9]*)"));
    QList<QRegularExpressionMatch> matches;
    for (auto it = chordPattern.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    QString result = text;
    // Replaced from back to front, because a new name may differ in length (C to C#) and would
    // move the positions of the matches after it.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it)
        result.replace(it->capturedStart(), it->capturedLength(), transposeChord(it->captured(), d));
    return result;
}

QList<qint64> triadVector(const ScaleKey &key)
{
    QList<qint64> vector(12, 0);
    const int r = semitoneIndex(key);
    vector[r] = 1;
    // For A minor the root is 9, so the ones land on 9, 0 and 4.
    vector[mod12(r + (isMinor(key) ? 3 : 4))] = 1;
    vector[mod12(r + 7)] = 1;
    return vector;
}

} // namespace KeyStepperHelper
