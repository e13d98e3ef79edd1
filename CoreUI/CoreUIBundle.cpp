/*
 * Finds the resource file, registers it under a fixed root and serves image paths and colours from
 * it. The first use of module, direct or through imagePath or color, runs the search; later uses
 * take the stored root. The colour table is likewise read once, on the first call of color.
 */
#include "CoreUI/CoreUIBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

#include <dlfcn.h>

namespace CoreUIBundle {

namespace {

QString codeFolder()
{
    // dladdr maps the address of this function to the binary that contains it, so code in a shared
    // library gets the library's folder, not the executable's.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&codeFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

QString registerBundle()
{
    const auto path = locate(candidateFolders());
    const QString root = QStringLiteral("/") + QLatin1String(name);
    if (!path || !QResource::registerResource(*path, root))
        qFatal("unable to find bundle named %s", name);
    return QStringLiteral(":") + root;
}

QHash<QString, QColor> loadColors()
{
    QFile file(module() + QStringLiteral("/colors.json"));
    QHash<QString, QColor> colors;
    // The result is cached by color, so a table that can't be opened leaves each name with an
    // invalid colour until the process ends.
    if (!file.open(QIODevice::ReadOnly))
        return colors;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        colors.insert(it.key(), QColor(it.value().toString()));
    return colors;
}

} // namespace

QStringList candidateFolders()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    return {
        appDir.isEmpty() ? QString() : QDir(appDir).absoluteFilePath(QStringLiteral("../share/melvaron")),
        codeFolder(),
        appDir,
    };
}

std::optional<QString> locate(const QStringList &folders)
{
    for (const QString &folder : folders) {
        // QDir takes an empty path as the current directory, which is not a place to search.
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).absoluteFilePath(QLatin1String(fileName));
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    }
    return std::nullopt;
}

QString module()
{
    static const QString root = registerBundle();
    return root;
}

QString imagePath(const QString &assetName)
{
    return module() + QLatin1Char('/') + assetName + QStringLiteral(".svg");
}

QColor color(const QString &assetName)
{
    static const QHash<QString, QColor> colors = loadColors();
    return colors.value(assetName);
}

} // namespace CoreUIBundle
