#pragma once
// The app's private temporary folder between runs: a run that crashed or was
// killed leaves its mixes, exports and recordings there, with nobody to remove them.
#include <QString>
#include <QStringList>

namespace TemporaryFolder {
// Removes everything inside `folder` but the entries named in `keep` (names,
// not paths); returns how many entries went. Only for the one running instance.
int removeLeftovers(const QString &folder, const QStringList &keep = {});
} // namespace TemporaryFolder
