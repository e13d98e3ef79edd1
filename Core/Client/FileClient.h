#pragma once

// File operations and ZIP archives. Every operation is synchronous, keeps no
// state and may be called from any thread; failures throw FileClientError.

#include "Core/Dependencies/Dependencies.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <utility>

class FileClientError : public std::runtime_error {
public:
    enum class Code {
        fileSystem,       // the file system refused (remove, move, create, read, write)
        invalidEntryPath, // an entry path that could leave its folder, or a duplicate
        unsafeEntry,      // an archive entry that is a link or a special file
        archive,          // the archive could not be read or written
    };
    FileClientError(Code code, const QString &message);
    Code code;
};

struct FileClient {
    // A private per-user folder (0700) for exports, intermediate files and archives.
    std::function<QUrl()> temporaryDirectory;
    // The user's private data folder of this application, created on demand.
    std::function<QUrl()> documentDirectory;
    // Deletes the file or folder (a link itself, never its target); nothing when none is there.
    std::function<void(const QUrl &)> removeItem;
    // Moves source to destination; with overwrite, an item at the destination goes first.
    std::function<void(const QUrl &source, const QUrl &destination, bool overwrite)> moveItem;
    // Creates the folder and its parents; an existing folder is no error.
    std::function<void(const QUrl &)> createDirectory;
    // Writes an archive holding each file under its "/"-separated entry path.
    // Entry paths must stay inside the archive: relative, no "." or ".." part,
    // no empty part, no backslash, no duplicates. Sources must be regular files.
    std::function<void(const QList<std::pair<QString, QUrl>> &entries, const QUrl &archive)> zipFilesWithEntryPaths;
    // Extracts an archive into the destination folder (created when missing). Any
    // entry that could land outside it, or that is a link or special file, fails
    // the whole extraction before anything is written.
    std::function<void(const QUrl &archive, const QUrl &destination)> unzipItem;

    static FileClient live();
    // The live operations with the temporary and data folders at the given places.
    static FileClient live(const QString &temporaryDirectory, const QString &documentDirectory);
    static FileClient unimplemented();
};

template <> struct DependencyKey<FileClient> : ClientDependencyKey<FileClient> {
};

// True when `path` is a safe relative entry path (see zipFilesWithEntryPaths).
bool isSafeArchiveEntryPath(const QString &path);
