#pragma once

// The error reporter of view models: logs one record naming the reporting place, then
// hands the error and an optional retry to the handler. The default handler does
// nothing, so a report is a log record; a view model that wants the user to know shows
// a toast or an alert of its own.

#include "Core/Dependencies/Dependencies.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <functional>
#include <source_location>

Q_DECLARE_LOGGING_CATEGORY(lcErrorHandler)

struct ErrorHandler {
    using Retry = std::function<QCoro::Task<>()>;
    using Handler = std::function<void(std::exception_ptr, Retry)>;

    Handler handler;

    explicit ErrorHandler(Handler h)
        : handler(std::move(h))
    {
    }
    // The one value the program has: its handler drops what it gets.
    static ErrorHandler defaultValue();

    void handle(std::exception_ptr error, Retry retry = {},
                std::source_location location = std::source_location::current()) const;
    static void log(std::exception_ptr error, const char *file, long line, const char *function);

    // The text an error is logged with: what() of a standard exception, else a fixed text.
    static QString describe(std::exception_ptr error);
};

// Read as Dependencies::current().get<ErrorHandler>(). The one registered value is the
// silent default, in tests as in the running program.
template <> struct DependencyKey<ErrorHandler> {
    using Value = ErrorHandler;
    static ErrorHandler liveValue() { return ErrorHandler::defaultValue(); }
    static ErrorHandler testValue() { return ErrorHandler::defaultValue(); }
};
