#pragma once

// Renders a gallery program in a real X window under Xvfb and reads back its picture.
// With MELVARON_SCREENSHOT_DIR set, the pictures are kept there.

#include "tests/support/PictureMeasures.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>

namespace GalleryShot {

// The gallery's frame in `language`, saved as <name>-<language>.png in `dir` (or the
// screenshot folder); a null image when the program or Xvfb fails.
inline QImage shoot(const QString &program, const QString &name, const QString &language, const QString &dir,
                    const QStringList &extraArguments = {})
{
    const QString folder = qEnvironmentVariable("MELVARON_SCREENSHOT_DIR", dir);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, language));
    QFile::remove(path);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        qWarning("xvfb-run is missing (scripts/install-deps installs it)");
        return {};
    }
    QProcess gallery;
    gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    gallery.setProcessEnvironment(env);
    gallery.start(xvfb,
                  QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                              program, QStringLiteral("--lang"), language}
                      + extraArguments + QStringList{QStringLiteral("--screenshot"), path});
    if (!gallery.waitForFinished(60000) || gallery.exitCode() != 0)
        return {};
    return QImage(path);
}

} // namespace GalleryShot
