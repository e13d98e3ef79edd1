/*
 * Logs a reported error with its source location, then passes the error and its retry to the
 * handler if one is set. Logging comes first and works on a copy of the pointer, so the error can
 * be moved on afterwards.
 */
#include "Core/Error/ErrorHandler.h"

Q_LOGGING_CATEGORY(lcErrorHandler, "com.melvaron.ErrorHandler")

ErrorHandler ErrorHandler::defaultValue()
{
    return ErrorHandler([](std::exception_ptr, Retry) {});
}

void ErrorHandler::handle(std::exception_ptr error, Retry retry, std::source_location location) const
{
    log(error, location.file_name(), long(location.line()), location.function_name());
    if (handler)
        handler(std::move(error), std::move(retry));
}

void ErrorHandler::log(std::exception_ptr error, const char *file, long line, const char *function)
{
    if (!lcErrorHandler().isCriticalEnabled())
        return;
    qCCritical(lcErrorHandler, "%s:%ld #%s\n%s", file, line, function, qUtf8Printable(describe(error)));
}

QString ErrorHandler::describe(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
