#pragma once

// Renders a gallery program in a real X window under Xvfb and reads back its picture.
// With MELVARON_SCREENSHOT_DIR set, the pictures are kept there.

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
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
    gallery.start(xvfb, QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                                    program, QStringLiteral("--lang"), language}
                            + extraArguments + QStringList{QStringLiteral("--screenshot"), path});
    if (!gallery.waitForFinished(60000) || gallery.exitCode() != 0)
        return {};
    return QImage(path);
}

// Distinct colours in a region, a rough measure of how much is drawn there.
inline int colours(const QImage &image, const QRect &region)
{
    QSet<QRgb> seen;
    for (int y = region.top(); y <= region.bottom(); y += 2)
        for (int x = region.left(); x <= region.right(); x += 2)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace GalleryShot
