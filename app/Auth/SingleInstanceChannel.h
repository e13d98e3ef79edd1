#pragma once
// One running program per user: the first start takes a lock and listens on a
// local socket in a folder only the user can enter; a later start (the
// desktop's scheme handler with a sign-in callback) sends its URL there and exits.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    // The socket path of this user: in the XDG runtime directory, else in the
    // private (0700) temporary folder of the file client. Never a shared folder,
    // where another local user could listen first and receive the callback.
    static QString defaultName();

    explicit SingleInstanceChannel(QString name = defaultName(), QObject *parent = nullptr);

    // True when this process now owns the channel; it keeps it until it ends.
    // Owning is decided by a lock file beside the socket, so two starts at once
    // never both own it. A stale socket or lock left by a crashed run is replaced.
    bool listen();

    // Sends one message to the running owner; false when nobody listens within
    // the time (an owner that has just taken the lock may not listen yet).
    static bool send(const QString &name, const QString &message, int timeoutMilliseconds = 3000);

    static constexpr qsizetype maximumMessageBytes = 16 * 1024;

signals:
    void messageReceived(const QString &message);

private:
    void accept();
    QString m_name;
    QLockFile m_lock;
    QLocalServer m_server;
};
