#include "app/Auth/SingleInstanceChannel.h"

#include "Core/Client/FileClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <memory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "com.melvaron.mac.single-instance")

QString SingleInstanceChannel::defaultName()
{
    // Qt hands out a runtime directory only after checking its owner and mode,
    // and none when the usable one is missing (its fallback name under the
    // shared temporary folder may be another user's). Never the shared folder
    // itself: whoever listens there first receives the sign-in callback.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = FileClient::live().temporaryDirectory().toLocalFile();
    return QDir(dir).filePath(QStringLiteral("melvaron-%1.socket").arg(::getuid()));
}

SingleInstanceChannel::SingleInstanceChannel(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_lock(m_name + QStringLiteral(".lock"))
{
    // The owner holds the lock as long as it runs: only a dead owner's lock is stale.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::accept);
}

bool SingleInstanceChannel::listen()
{
    // Asking the socket whether someone listens and then listening is not one
    // step: two starts at once both found nobody and both listened. The lock is.
    if (!m_lock.tryLock(0))
        return false;
    QLocalServer::removeServer(m_name); // a stale socket of a crashed run
    if (m_server.listen(m_name))
        return true;
    qCWarning(lcInstance).noquote() << "cannot listen on" << m_name << ":" << m_server.errorString();
    m_lock.unlock();
    return false;
}

bool SingleInstanceChannel::send(const QString &name, const QString &message, int timeoutMilliseconds)
{
    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > maximumMessageBytes || bytes.contains('\n'))
        return false;
    const QDeadlineTimer deadline(timeoutMilliseconds);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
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
        // A message is one whole line: one longer than the limit is refused whole, never
        // handed on in pieces.
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] {
            pending->append(socket->readAll());
            for (;;) {
                const qsizetype end = pending->indexOf('\n');
                if (end > maximumMessageBytes || (end < 0 && pending->size() > maximumMessageBytes)) {
                    qCWarning(lcInstance) << "message too long; connection closed";
                    pending->clear();
                    socket->abort();
                    return;
                }
                if (end < 0)
                    return;
                const QByteArray line = pending->left(end).trimmed();
                pending->remove(0, end + 1);
                emit messageReceived(QString::fromUtf8(line));
            }
        });
    }
}
