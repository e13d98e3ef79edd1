#pragma once

// How the development service ended. Every helper that starts it stops it through this, so
// that a sanitizer report or a leak in the service (a nonzero exit) fails the test run.

#include <QProcess>
#include <QString>
#include <QTest>

#include <optional>

namespace devservicetest {

// Stops a started service and gives what was wrong with its end, or nothing.
inline std::optional<QString> stopAndCheck(QProcess &service)
{
    if (service.error() == QProcess::FailedToStart)
        return std::nullopt;
    if (service.state() != QProcess::NotRunning) {
        service.terminate();
        // A sanitized service runs its leak check before it leaves.
        if (!service.waitForFinished(30000)) {
            service.kill();
            service.waitForFinished(5000);
            return QStringLiteral("the development service did not stop within 30 s");
        }
    }
    const QString errors = QString::fromUtf8(service.readAllStandardError()).right(6000);
    if (service.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("the development service crashed:\n") + errors;
    if (service.exitCode() != 0)
        return QStringLiteral("the development service ended with code %1:\n").arg(service.exitCode()) + errors;
    return std::nullopt;
}

// The same, failing the running test function; outside one (a helper destroyed after the
// run), the test program itself fails.
inline void stopAndRequireCleanExit(QProcess &service, const char *file, int line)
{
    const std::optional<QString> problem = stopAndCheck(service);
    if (!problem)
        return;
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(*problem), file, line);
    else
        qFatal("%s", qPrintable(*problem));
}

} // namespace devservicetest
