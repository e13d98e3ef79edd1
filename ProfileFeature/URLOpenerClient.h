#pragma once

// Opens a web page outside the program, in the default browser. The live value
// asks the desktop; tests record what would have been opened.

#include "Core/Dependencies/Dependencies.h"

#include <QUrl>

#include <functional>

struct URLOpenerClient {
    // False when the desktop could not open it; callers may ignore that.
    std::function<bool(const QUrl &)> open;

    static URLOpenerClient live();
    // Fails the call with "Unimplemented: 'URLOpenerClient.open'".
    static URLOpenerClient unimplemented();
};

template <> struct DependencyKey<URLOpenerClient> : ClientDependencyKey<URLOpenerClient> {
};
