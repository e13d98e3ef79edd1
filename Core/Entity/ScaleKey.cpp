/*
 * Converts musical keys to and from their text, using one table indexed by the enumerator's
 * number. Table and enum must therefore change together.
 */
#include "Core/Entity/ScaleKey.h"

#include "Core/Json/StrictJson.h"

namespace {

// Index by ScaleKey::Named.
constexpr std::array<const char *, ScaleKey::namedCount> names{
    "A",  "A#m", "Ab", "Am", "B",   "Bb", "Bbm", "Bm", "C",   "C#", "C#m", "Cm",  "D",  "D#m",
    "Db", "Dm",  "E",  "Eb", "Ebm", "Em", "F",   "F#", "F#m", "Fm", "G",   "G#m", "Gb", "Gm",
};

} // namespace

const std::array<ScaleKey::Named, ScaleKey::namedCount> &ScaleKey::allNamed()
{
    static const auto all = [] {
        std::array<Named, namedCount> result{};
        // The cast relies on the enumerators running from 0 to 27 without gaps.
        for (std::size_t i = 0; i < namedCount; ++i)
            result[i] = static_cast<Named>(i);
        return result;
    }();
    return all;
}

QString ScaleKey::nameOf(Named named)
{
    return QString::fromLatin1(names[static_cast<std::size_t>(named)]);
}

ScaleKey ScaleKey::fromName(const QString &name)
{
    // Matching is case-sensitive: "Cm" is found at index 11 and becomes cMinor, while "cm" falls
    // through and is carried as unknown text.
    for (std::size_t i = 0; i < namedCount; ++i) {
        if (name == QLatin1StringView(names[i]))
            return ScaleKey(static_cast<Named>(i));
    }
    return ScaleKey(name);
}

ScaleKey ScaleKey::unknown(QString name)
{
    return ScaleKey(std::move(name));
}

QString ScaleKey::name() const
{
    return m_named ? nameOf(*m_named) : m_unknownName;
}

ScaleKey ScaleKey::fromJson(const Json::Value &value)
{
    return fromName(value.toString());
}
