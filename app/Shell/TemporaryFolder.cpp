/*
 * Empties the top level of a folder except for named entries; at quit, pooled work first gets a
 * limited time to finish.
 */
#include "app/Shell/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcTemporary, "com.melvaron.mac.TemporaryFolder")

int TemporaryFolder::removeLeftovers(const QString &folder, const QStringList &keep)
{
    // An empty path would make QDir mean the working directory, whose contents would then go.
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    const QDir dir(folder);
    // Without the System flag, broken links and sockets would not be listed.
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (keep.contains(entry.fileName()))
            continue;
        // A link is removed itself, never what it points at.
        const bool gone = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                              : QFile::remove(entry.filePath());
        if (gone)
            ++removed;
        else
            qCWarning(lcTemporary).noquote() << "could not remove" << entry.filePath();
    }
    return removed;
}

int TemporaryFolder::removeAtQuit(const QString &folder, const QStringList &keep, int waitMs)
{
    // The wait is bounded; when it times out the removal below still runs.
    if (!QThreadPool::globalInstance()->waitForDone(waitMs))
        qCWarning(lcTemporary) << "pooled work still runs at quit; its files stay until the next start";
    return removeLeftovers(folder, keep);
}
