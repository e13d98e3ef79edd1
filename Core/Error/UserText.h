#pragma once

// One way to read the text a user is shown for any error, whatever its type.

#include <QString>

#include <exception>
#include <optional>

// An error whose text may be shown to the user as it stands (fixed texts, no request details).
class UserFacingError {
public:
    virtual ~UserFacingError() = default;
    virtual QString userText() const = 0;
    // The cause in words the user can act on (no connection, a refusal the service
    // explained), when the error knows it; a caller's own general text stands otherwise.
    virtual std::optional<QString> causeText() const { return std::nullopt; }
};

// The text of the first user-facing error in the chain starting at `error`, bare or wrapped at any
// depth; a general text, in the app language, for any other error, whose own text may carry request
// details.
QString userText(const std::exception_ptr &error);

// The cause text of the first user-facing error in the chain starting at `error`, bare or
// wrapped at any depth; nothing when that error names no cause, or the chain holds none.
std::optional<QString> causeText(const std::exception_ptr &error);
