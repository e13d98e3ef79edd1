/*
 * Plays the server's side of an HTTP conversation from a script, with no thread of its own: the
 * work happens in socket signals, so an event loop has to run while a client waits. Bytes from a
 * connection gather in a buffer until takeRequest() can cut out a whole request, then answer()
 * records it and picks a routed reply, a queued one or status 599. The reply's Behaviour decides
 * whether the connection stays open, closes or keeps sending. Replies should be scripted before
 * the request that needs them arrives.
 */
#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for contract tests: records every raw
// request and answers each with the next canned reply.

#include "tests/support/RunTask.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

struct RecordedRequest {
    QByteArray requestLine; // "GET /path?x=1 HTTP/1.1"
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A request line with too few parts gives an empty array here and in target(), not a failure.
    QByteArray method() const { return requestLine.split(' ').value(0); }
    // The path with its query exactly as sent, percent-encoding included; routes are matched
    // against this text.
    QByteArray target() const { return requestLine.split(' ').value(1); }
    // Gives the first field of that name in any letter case. nullopt means the field is absent, an
    // empty array that it was sent without a value.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return std::nullopt;
    }
    // Keeps the order of arrival and repeated names, so a test can check both.
    QList<QByteArray> headerNames() const
    {
        QList<QByteArray> names;
        for (const auto &h : headers)
            names.append(h.first.toLower());
        return names;
    }
};

class ScriptedServer {
public:
    enum class Behaviour {
        respond,      // write the reply and keep the connection
        closeMidBody, // write the reply, which promises more bytes than it holds, then close
        silent,       // never answer
        close,        // close the connection without answering
        endless,      // write the reply's head, then chunks of a body that never ends
    };
    struct Reply {
        // Sent to the socket unchanged, so it has to hold the status line and headers too.
        QByteArray bytes;
        Behaviour behaviour = Behaviour::respond;
    };

    ScriptedServer()
    {
        // Port 0 lets the system pick a free one, so servers can run side by side; url() reads the
        // port that was chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Takes the whole backlog, since several connections may be waiting when the signal is
            // handled.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    void enqueue(Reply reply) { m_replies.append(std::move(reply)); }
    // Answers every request for `target` with `reply`, whatever the queue holds.
    void route(const QByteArray &target, Reply reply) { m_routes.insert(target, std::move(reply)); }
    void respond(int status, const QByteArray &body = {},
                 const QList<std::pair<QByteArray, QByteArray>> &headers = {
                     {"Content-Type", "application/json; charset=utf-8"}})
    {
        enqueue({response(status, body, headers)});
    }

    static QByteArray response(int status, const QByteArray &body,
                               const QList<std::pair<QByteArray, QByteArray>> &headers)
    {
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        for (const auto &[name, value] : headers)
            bytes += name + ": " + value + "\r\n";
        // The length is always added here, so `headers` should not bring another. The body "{}"
        // gives "Content-Length: 2".
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return bytes;
    }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Before the first request this gives an empty record, because value() accepts an index
    // outside the list.
    RecordedRequest last() const { return m_requests.value(m_requests.size() - 1); }

private:
    void accept(QTcpSocket *socket)
    {
        // One buffer per connection, kept alive by the closure, because a request may arrive in
        // several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // One read may complete more than one request; an unfinished rest waits in the buffer
            // for the next read.
            while (auto request = takeRequest(*buffer))
                answer(socket, *request);
        });
        // Frees the socket when the peer goes, instead of keeping it until the server is
        // destroyed.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    static std::optional<RecordedRequest> takeRequest(QByteArray &buffer)
    {
        // Without the blank line the headers are incomplete and the buffer is left untouched.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        RecordedRequest request;
        request.requestLine = lines.value(0).trimmed();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Only the first colon separates name and value, so "Host: a:80" gives the value
            // "a:80". The trim of the line has already dropped the carriage return.
            const QByteArray name = line.left(colon).trimmed(), value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // With a head of 100 bytes and a length of 5, the request is whole at 109 bytes: 100, the
        // 4 of the blank line, and 5.
        if (buffer.size() < end + 4 + length)
            return std::nullopt;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        return request;
    }

    void answer(QTcpSocket *socket, const RecordedRequest &request)
    {
        // Recorded before the behaviour is chosen, so requests that are never answered can be
        // inspected too.
        m_requests.append(request);
        // A route is looked up first and leaves the queue as it is. An empty queue answers 599,
        // which makes a request the script did not expect visible.
        const Reply reply = m_routes.contains(request.target())
                                ? m_routes.value(request.target())
                                : (m_replies.isEmpty() ? Reply{response(599, {}, {})} : m_replies.takeFirst());
        switch (reply.behaviour) {
        case Behaviour::respond: socket->write(reply.bytes); break;
        case Behaviour::closeMidBody:
            socket->write(reply.bytes);
            socket->flush();
            // Closes after pending bytes are written, so the peer gets the partial body first.
            socket->disconnectFromHost();
            break;
        case Behaviour::silent: break;
        case Behaviour::close: socket->disconnectFromHost(); break;
        case Behaviour::endless:
            // The scripted head has to announce chunked transfer encoding, because what follows is
            // framed as chunks.
            socket->write(reply.bytes);
            writeChunks(socket);
            break;
        }
    }

    // Keeps a little ahead of the peer until it goes, or 1 GiB at most.
    static void writeChunks(QTcpSocket *socket)
    {
        // The size line is hexadecimal: 10000 is 65536 bytes of data. With its size line and line
        // ends one chunk takes 7 + 65536 + 2 = 65545 bytes.
        static const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
        // Shared, because connect() stores a copy of the closure and both copies must add to one
        // total.
        auto sent = std::make_shared<qint64>(0);
        const auto refill = [socket, sent] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size()
                   && *sent < (qint64(1) << 30)) {
                socket->write(chunk);
                *sent += chunk.size();
            }
        };
        // Each drained write asks for more; the direct call below starts the cycle, as nothing may
        // have been written yet.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        refill();
    }

    QTcpServer m_server;
    QList<Reply> m_replies;
    QMap<QByteArray, Reply> m_routes;
    QList<RecordedRequest> m_requests;
};

// The tests here run their calls with the shared runner.
using testing::runTask;
