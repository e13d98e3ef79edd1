/*
 * Walks a chain of wrapped errors to find a text fit for the user, falling back to a general one.
 */
#include "Core/Error/UserText.h"

#include "Core/Environment/Localized.h"
#include "Core/Error/WrappingError.h"

QString userText(const std::exception_ptr &error)
{
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const UserFacingError &e) {
            // Tested before WrappingError, so an error that is both gives its own text and the
            // chain is not followed further.
            return e.userText();
        } catch (const WrappingError &w) {
            current = w.wrappedError();
            continue;
        } catch (...) {
        }
        break;
    }
    return Localization::localized(QStringLiteral("An unknown error occurred."),
                                   QStringLiteral("不明なエラーが発生しました。"));
}

std::optional<QString> causeText(const std::exception_ptr &error)
{
    // The result is an optional inside an optional; value_or flattens "no such error" and "no
    // cause" into one empty value.
    return readWrapped<UserFacingError>(error, [](const UserFacingError &e) { return e.causeText(); })
        .value_or(std::nullopt);
}
