#pragma once
// The app's private temporary folder between runs: a run that crashed or was
// killed leaves its mixes, exports and recordings there, with nobody to remove them.
#include <QString>
#include <QStringList>

namespace TemporaryFolder {
// Removes everything inside `folder` but the entries named in `keep` (names,
// not paths); returns how many entries went. Only for the one running instance.
int removeLeftovers(const QString &folder, const QStringList &keep = {});
// At quit, once the window and its models have gone (each cancelled what it ran, so an
// export stops at its next step): waits up to `waitMs` for the pooled work to end, then
// removes what it left in `folder` but `keep`, as the next start would. Returns how many
// entries went.
int removeAtQuit(const QString &folder, const QStringList &keep = {}, int waitMs = 5000);
} // namespace TemporaryFolder
