#pragma once

#include <QString>

#include <functional>

namespace ExportFiles {

// Creates a new, empty folder of its own inside `parent` and returns its path; throws FileClientError.
QString makeUniqueFolder(const QString &parent, const QString &prefix);

// Runs `write` on a hidden temporary path beside `finalPath`, then renames it to `finalPath`
// (replacing any file there). On any failure, the temporary file is removed and the error rethrown.
void writeAtomically(const QString &finalPath, const std::function<void(const QString &temporaryPath)> &write);

} // namespace ExportFiles
