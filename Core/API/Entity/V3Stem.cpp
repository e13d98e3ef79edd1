/*
 * Gives a stem its name in the app language and turns a stem code from JSON into the enum value,
 * using the code table in the header.
 */
#include "Core/API/Entity/V3Stem.h"

#include "Core/Environment/Localized.h"
#include "Core/Json/StrictJson.h"

QString displayName(V3Stem stem)
{
    using Localization::localized;
    // Without a default label, compilers can warn when a new stem has no case here.
    switch (stem) {
    case V3Stem::melody: return localized(QStringLiteral("Melody"), QStringLiteral("メロディ"));
    case V3Stem::chords: return localized(QStringLiteral("Chords"), QStringLiteral("コード"));
    case V3Stem::bass: return localized(QStringLiteral("Bass"), QStringLiteral("ベース"));
    case V3Stem::drums: return localized(QStringLiteral("Drum"), QStringLiteral("ドラム"));
    case V3Stem::fillStart: return localized(QStringLiteral("Fill Start"), QStringLiteral("フィルスタート"));
    case V3Stem::fillEnd: return localized(QStringLiteral("Fill End"), QStringLiteral("フィルエンド"));
    }
    return {};
}

V3Stem stemFromJson(const Json::Value &value)
{
    const QString code = value.toString();
    const auto stem = fromRawValue<V3Stem>(code);
    // "dr" gives drums, while an unlisted code ends in fail. That call must throw, because the
    // dereference below relies on a value being there.
    if (!stem)
        value.fail(Json::DecodingError::Kind::invalidValue, QStringLiteral("unknown stem code \"%1\"").arg(code));
    return *stem;
}
