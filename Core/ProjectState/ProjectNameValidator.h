#pragma once

#include <QString>

namespace ProjectNameValidator {

enum class ValidationResult { valid, empty, tooLong, illegalCombination, illegalCharacter };

// At most this many user-perceived characters.
constexpr qsizetype maximumLength = 255;

// Empty, too long, starting with ".", or holding anything but letters, marks,
// digits and ".-_ " fails, checked in that order. The name is not trimmed.
ValidationResult validate(const QString &name);

} // namespace ProjectNameValidator
