#pragma once

// A process with no Secret Service: a session bus address where nothing
// listens, and a home of the test's own. Call before anything opens a bus.

#include <QFile>
#include <QTemporaryDir>

namespace testing {

inline void useNoSecretService(const QTemporaryDir &home)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(home.filePath("no-bus")));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
}

} // namespace testing
