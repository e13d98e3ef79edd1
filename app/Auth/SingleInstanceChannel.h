#pragma once
// One running program per user: the first start listens on a local socket in
// the user's runtime directory (owner-only); a later start (the desktop's
// scheme handler with a sign-in callback) sends its URL there and exits.
#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    // The socket path of this user (XDG runtime directory, else the temp directory with the user id).
    static QString defaultName();

    explicit SingleInstanceChannel(QString name = defaultName(), QObject *parent = nullptr);

    // True when this process now owns the channel. A stale socket left by a
    // crashed run is replaced; a live owner is left alone.
    bool listen();

    // Sends one message to the running owner; false when nobody listens.
    static bool send(const QString &name, const QString &message, int timeoutMilliseconds = 3000);

    static constexpr qsizetype maximumMessageBytes = 16 * 1024;

signals:
    void messageReceived(const QString &message);

private:
    void accept();
    QString m_name;
    QLocalServer m_server;
};
