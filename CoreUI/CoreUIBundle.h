#pragma once

// The module's resource bundle: a binary Qt resource file, "MelvaronPackages_CoreUI.rcc",
// holding the colour table and the image assets. It is looked for once, registered under
// ":/MelvaronPackages_CoreUI", and kept for the life of the process.

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace CoreUIBundle {

inline constexpr char name[] = "MelvaronPackages_CoreUI";
inline constexpr char fileName[] = "MelvaronPackages_CoreUI.rcc";

// The folders searched, in order: the application's resource folder (../share/melvaron
// beside the executable), the folder of the binary that holds this code, and the
// executable's own folder. A folder that cannot be told stays as an empty entry.
QStringList candidateFolders();

// The path of the bundle file in the first candidate folder that holds it.
std::optional<QString> locate(const QStringList &folders);

// Resource root of the registered bundle (":/MelvaronPackages_CoreUI"). Locates and
// registers the bundle on the first call; stops the program when there is none.
QString module();

// Path inside the bundle of an image asset ("Icons/common/add" -> ":/.../Icons/common/add.svg").
QString imagePath(const QString &assetName);

// A colour asset of the bundle; an unknown name gives an invalid colour (resolved, like
// a missing asset, only when drawn).
QColor color(const QString &assetName);

} // namespace CoreUIBundle
