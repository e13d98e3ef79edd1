#pragma once

// The development service's rendered loops, shared by the entries of one test run: the runner
// (cmake/run-test-entry.sh) names the build's store, and the helpers that start the service
// for the app's tests pass it on, so that a run renders each loop once. The service's own tests
// render theirs afresh.

#include <QStringList>
#include <QtGlobal>

namespace devservicetest {

inline QStringList audioStoreArguments()
{
    const QString store = qEnvironmentVariable("MELVARON_DEVSERVICE_AUDIO_STORE");
    if (store.isEmpty())
        return {};
    return {QStringLiteral("--audio-store"), store};
}

} // namespace devservicetest
