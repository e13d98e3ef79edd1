#include "app/Auth/SingleInstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "com.melvaron.mac.single-instance")

QString SingleInstanceChannel::defaultName()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("melvaron-%1.socket").arg(::getuid()));
}

SingleInstanceChannel::SingleInstanceChannel(QString name, QObject *parent) : QObject(parent), m_name(std::move(name))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::accept);
}

bool SingleInstanceChannel::listen()
{
    // Ask first: with access options Qt binds elsewhere and renames over the
    // path, which would silently take the channel from a running owner.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(m_name); // a stale socket of a crashed run
    return m_server.listen(m_name);
}

bool SingleInstanceChannel::send(const QString &name, const QString &message, int timeoutMilliseconds)
{
    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > maximumMessageBytes || bytes.contains('\n'))
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return false;
    socket.write(bytes + '\n');
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMilliseconds);
    return true;
}

void SingleInstanceChannel::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maximumMessageBytes + 1 && !socket->canReadLine()) {
                qCWarning(lcInstance) << "message too long; connection closed";
                socket->abort();
                return;
            }
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(maximumMessageBytes + 2).trimmed();
                emit messageReceived(QString::fromUtf8(line));
            }
        });
    }
}
