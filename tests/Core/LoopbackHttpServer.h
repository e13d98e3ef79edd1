#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers by path,
// counted requests, optional delay, optional answers that never end or are cut short. Runs on
// the test's event loop.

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
        // When not negative, the answer never ends: after the head, `body` is sent
        // again every `repeatMs` (nothing follows the head when it is empty).
        int repeatMs = -1;
        // The Content-Length: of a never-ending answer none when negative; of any other the
        // body's size when negative, and when larger than the body the answer is cut short
        // (the connection closes after the body).
        qint64 declaredLength = -1;
        QByteArray contentEncoding; // none when empty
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
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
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
                if (a.repeatMs >= 0) {
                    streamEndlessly(socket, a);
                    return;
                }
                QByteArray response = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: "
                                      + QByteArray::number(a.declaredLength >= 0 ? a.declaredLength : a.body.size())
                                      + "\r\n";
                if (!a.contentEncoding.isEmpty())
                    response += "Content-Encoding: " + a.contentEncoding + "\r\n";
                response += "Connection: close\r\n\r\n" + a.body;
                socket->write(response);
                socket->disconnectFromHost();
            });
        });
    }

    static void streamEndlessly(QTcpSocket *socket, const Answer &a)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
        if (a.declaredLength >= 0)
            head += "Content-Length: " + QByteArray::number(a.declaredLength) + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n");
        if (a.body.isEmpty())
            return;
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, body = a.body] {
            if (socket->bytesToWrite() < 1024 * 1024) // a reader that stopped does not fill memory
                socket->write(body);
        });
        timer->start(a.repeatMs);
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
};
