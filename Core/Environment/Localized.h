#pragma once

// The one bilingual text picker. The resolved app language is read at each call,
// so a change of language shows the next time a text is built.

#include <QString>

#include <functional>

namespace Localization {

// True when the app language resolves to Japanese: an explicit Japanese choice,
// or the system's choice with Japanese as the first preferred language.
bool isJapanese();

// "ja" or "en".
QString languageCode();

QString localized(const QString &en, const QString &ja);

// The app language model installs its resolution here; until then the system's
// first preferred language decides. Passing an empty function restores that.
void setResolver(std::function<bool()> isJapanese);

// The system's choice: Japanese when the first preferred UI language is Japanese.
bool systemPrefersJapanese();

} // namespace Localization
