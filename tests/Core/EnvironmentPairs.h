#pragma once

// Two environments one after the other, for tests that what one keeps (token,
// settings, projects) never shows in the other.

#include "Core/Environment/AppEnvironment.h"

#include <QtTest>

Q_DECLARE_METATYPE(AppEnvironment)

namespace testing {

// The current environment for the life of the scope.
inline Dependencies::Scope inEnvironment(AppEnvironment environment)
{
    return Dependencies::override([=](Dependencies &d) { d.set<AppEnvironment>(environment); });
}

// Columns "first" and "second".
inline void environmentPairs()
{
    QTest::addColumn<AppEnvironment>("first");
    QTest::addColumn<AppEnvironment>("second");
    QTest::newRow("development, then production") << AppEnvironment::development() << AppEnvironment::production();
    QTest::newRow("production, then development") << AppEnvironment::production() << AppEnvironment::development();
    QTest::newRow("staging, then production") << AppEnvironment::staging() << AppEnvironment::production();
}

} // namespace testing
