#pragma once

#include <QString>

namespace ProjectNameValidator {

enum class ValidationResult { valid, empty, tooLong, illegalCombination, illegalCharacter };

// At most this many user-perceived characters.
constexpr qsizetype maximumLength = 255;

// Empty or blank (only white space: the service's rule), too long, starting with ".",
// or holding anything but letters, marks, digits and ".-_ " fails, checked in that
// order. The name is not trimmed: spaces around others are kept and count.
ValidationResult validate(const QString &name);

} // namespace ProjectNameValidator
