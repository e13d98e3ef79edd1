#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers by path,
// counted requests, optional delay. Runs on the test's event loop.

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class LoopbackHttpServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
    };

    LoopbackHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    void answer(const QString &path, Answer a) { m_answers.insert(path, std::move(a)); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }
    int requests(const QString &path) const { return m_requests.value(path); }
    int totalRequests() const
    {
        int total = 0;
        for (int n : m_requests)
            total += n;
        return total;
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = requestLine.value(1);
            m_requests[path] += 1;
            const Answer a = m_answers.value(path, Answer{404, "not found", 0});
            QTimer::singleShot(a.delayMs, socket, [socket, a] {
                QByteArray response = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: " +
                                      QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
                socket->write(response);
                socket->disconnectFromHost();
            });
        });
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
};
