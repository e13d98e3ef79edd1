/*
 * Keeps exports in folders of their own and puts finished files into place in one step. A folder's
 * name, a known prefix followed by a UUID, is the only record that it was made here:
 * makeUniqueFolder writes that name and ownFolder recognises it later from a file's URL.
 * removeExport relies on this to decide whether it may delete the folder as well as the file.
 */
#include "ProjectAudioPlayerService/ExportFiles.h"

#include "Core/Client/FileClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

namespace ExportFiles {

namespace {
// The prefixes the exporter names its folders with.
const QStringList folderPrefixes{QStringLiteral("export-"), QStringLiteral("mix-")};
} // namespace

QString makeUniqueFolder(const QString &parent, const QString &prefix)
{
    Q_ASSERT(folderPrefixes.contains(prefix)); // ownFolder knows it by this
    QDir dir(parent);
    if (!dir.exists() && !QDir().mkpath(parent))
        throw FileClientError(FileClientError::Code::fileSystem, QStringLiteral("Cannot create the temporary folder"));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // mkdir fails on an existing name, so the folder is ours alone.
        if (dir.mkdir(name)) {
            const QString path = dir.filePath(name);
            // Readable, writable and enterable by the owner alone. The result is not checked, so a
            // file system without such permissions does not fail the export.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return path;
        }
    }
    throw FileClientError(FileClientError::Code::fileSystem, QStringLiteral("Cannot create an export folder"));
}

// Looks only at the folder directly holding the file, and only at its name, not at the disk.
// "mix-" plus a valid UUID matches; "mix-old" does not, as its rest parses to a null UUID.
std::optional<QString> ownFolder(const QUrl &file)
{
    if (!file.isLocalFile())
        return std::nullopt;
    const QFileInfo folder(QFileInfo(file.toLocalFile()).absolutePath());
    const QString name = folder.fileName();
    for (const QString &prefix : folderPrefixes)
        if (name.startsWith(prefix) && !QUuid::fromString(QStringView(name).mid(prefix.size())).isNull())
            return folder.absoluteFilePath();
    return std::nullopt;
}

bool removeExport(const QUrl &file)
{
    if (!file.isLocalFile())
        return false;
    const QString path = file.toLocalFile();
    // A file that is already gone counts as removed, so the folder is still cleaned up and a
    // second call succeeds.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    // Everything in the folder goes with it, not just this file. A file in any other folder loses
    // nothing but itself.
    if (const std::optional<QString> folder = ownFolder(file))
        return QDir(*folder).removeRecursively();
    return true;
}

void writeAtomically(const QString &finalPath, const std::function<void(const QString &temporaryPath)> &write)
{
    const QFileInfo info(finalPath);
    // Same folder as the target, so the rename stays within one file system. For "Song.wav" the
    // name is ".partial-<UUID>.wav"; without an extension it ends in ".tmp".
    const QString temporaryPath =
        // The extension stays, as encoders pick the container by it.
        info.dir().filePath(QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                            + QStringLiteral(".") + (info.suffix().isEmpty() ? QStringLiteral("tmp") : info.suffix()));
    try {
        // The callback must have closed its file by the time it returns, as the rename follows at
        // once.
        write(temporaryPath);
        if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(finalPath).constData()) != 0)
            throw FileClientError(FileClientError::Code::fileSystem,
                                  QStringLiteral("Cannot move the finished file into place"));
    } catch (...) {
        QFile::remove(temporaryPath);
        throw;
    }
}

} // namespace ExportFiles
