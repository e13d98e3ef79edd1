#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace ExportFiles {

// Creates a new, empty folder of its own inside `parent` and returns its path; throws FileClientError.
QString makeUniqueFolder(const QString &parent, const QString &prefix);

// The folder makeUniqueFolder made for the export whose file is `file`, if it is one.
std::optional<QString> ownFolder(const QUrl &file);

// Removes an export's file and the folder made for it; false when something stays.
bool removeExport(const QUrl &file);

// Runs `write` on a hidden temporary path beside `finalPath`, then renames it to `finalPath`
// (replacing any file there). On any failure, the temporary file is removed and the error rethrown.
void writeAtomically(const QString &finalPath, const std::function<void(const QString &temporaryPath)> &write);

} // namespace ExportFiles
