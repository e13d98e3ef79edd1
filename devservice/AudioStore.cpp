#include "devservice/Service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace devservice {

QString audioStoreFolder(const QString &store, const QString &programPath)
{
    QFile program(programPath);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!program.open(QIODevice::ReadOnly) || !digest.addData(&program))
        throw std::runtime_error("cannot read the program file " + programPath.toStdString());
    const QString name = QString::fromLatin1(digest.result().toHex().left(16));
    QDir root(store);
    if (!root.mkpath(name))
        throw std::runtime_error("cannot create the audio store " + root.filePath(name).toStdString());
    // Earlier builds' renders are of no use to this one; a service of such a build still
    // running renders what it misses again.
    for (const QString &other : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (other != name)
            QDir(root.filePath(other)).removeRecursively();
    return root.filePath(name);
}

} // namespace devservice
