#pragma once

#include <QString>

#include <array>
#include <optional>

namespace Json {
class Value;
}

// A musical key: one of the 28 named keys, or a key outside them that carries
// its name verbatim. Two keys are equal when both are the same named key, or
// both unknown with the same text (an unknown "C" is not C major).
class ScaleKey {
public:
    // The named keys, in the order of their names.
    enum Named : quint8 {
        aMajor,
        aSharpMinor,
        aFlatMajor,
        aMinor,
        bMajor,
        bFlatMajor,
        bFlatMinor,
        bMinor,
        cMajor,
        cSharpMajor,
        cSharpMinor,
        cMinor,
        dMajor,
        dSharpMinor,
        dFlatMajor,
        dMinor,
        eMajor,
        eFlatMajor,
        eFlatMinor,
        eMinor,
        fMajor,
        fSharpMajor,
        fSharpMinor,
        fMinor,
        gMajor,
        gSharpMinor,
        gFlatMajor,
        gMinor,
    };
    static constexpr std::size_t namedCount = 28;

    // C major, as a key made with no name at all would be meaningless.
    ScaleKey()
        : m_named(cMajor)
    {
    }
    ScaleKey(Named named)
        : m_named(named)
    {
    } // NOLINT: a named key is a key

    // The named key whose name equals the text exactly, otherwise an unknown key
    // carrying the text unchanged. Never fails.
    static ScaleKey fromName(const QString &name);
    // A key outside the named ones, kept as given (even if the text names one).
    static ScaleKey unknown(QString name);

    // "A", "A#m", "Ab", ...; for an unknown key the text it carries.
    QString name() const;

    bool isUnknown() const { return !m_named.has_value(); }
    std::optional<Named> named() const { return m_named; }

    static const std::array<Named, namedCount> &allNamed();
    static QString nameOf(Named named);

    bool operator==(const ScaleKey &) const = default;

    // JSON form: the key's name.
    QString toJson() const { return name(); }
    static ScaleKey fromJson(const Json::Value &value); // throws Json::DecodingError

private:
    explicit ScaleKey(QString unknownName)
        : m_unknownName(std::move(unknownName))
    {
    }
    // Exactly one is in use: the named key, or (without one) the carried text.
    std::optional<Named> m_named;
    QString m_unknownName;
};
