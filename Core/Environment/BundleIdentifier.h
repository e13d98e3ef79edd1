#pragma once

#include <QString>

// The application's reverse-DNS identifier ("com.melvaron.app"), or empty when
// none was set (tests, tools). The application sets it once at start, before
// any other thread runs. The keychain service and the log subsystems use it.
QString bundleIdentifier();
void setBundleIdentifier(const QString &identifier);
