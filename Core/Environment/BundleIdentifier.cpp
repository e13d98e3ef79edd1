/*
 * Keeps one process-wide string behind a read-write lock; a reader gets its own copy, which a
 * later write leaves unchanged.
 */
#include "Core/Environment/BundleIdentifier.h"

#include <QReadWriteLock>

namespace {
QReadWriteLock identifierLock;
QString &identifierStorage()
{
    static QString identifier;
    return identifier;
}
} // namespace

QString bundleIdentifier()
{
    QReadLocker lock(&identifierLock);
    return identifierStorage();
}

void setBundleIdentifier(const QString &identifier)
{
    QWriteLocker lock(&identifierLock);
    identifierStorage() = identifier;
}
