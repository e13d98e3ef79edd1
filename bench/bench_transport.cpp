// Memory of the HTTP transport reading an endless chunked body from a loopback
// peer up to the 32 MiB response limit: peak resident size of the process and
// how far the peer got, for each kind of request (a GET, POSTs with and without an
// "Idempotency-Key", a PUT, a POST with an empty body). Each kind runs in its own
// process, so the peak is its own. `bench_transport unlimited` reads without a
// read-buffer limit, for comparison; `bench_transport <kind>` runs one kind.

#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

using namespace OpenAPIRuntime;

namespace {

// Reads the kernel's high-water mark of resident memory, which keeps the peak even after memory is
// given back, so one call at the end of a run is enough. A line such as "VmHWM:  51200 kB" loses
// its six-character label and gives 51200. The result is -1 when the file cannot be opened or has
// no such line.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One connection on 127.0.0.1: a chunked answer that ends only when the peer goes
// (or after 4 GiB).
class EndlessPeer {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname() reads
    // back which one. The socket already listens when the constructor returns, so a client may
    // connect before the thread reaches accept().
    EndlessPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("no loopback listener");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Joins before closing the listener, because serve() uses it. The join relies on a client
    // having connected, as accept() waits without a time limit.
    ~EndlessPeer()
    {
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent.load(); }

private:
    void serve()
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        // A peer that stopped reading ends the run instead of holding it.
        const timeval timeout{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        char request[8192];
        if (::recv(connection, request, sizeof request, 0) <= 0)
            qFatal("no request");
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The chunk size is hexadecimal: 10000 announces 65536 bytes of data, so a chunk with its
        // framing takes 65545 bytes. The zero-size chunk that would end the body is never sent.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        while (m_sent.load() < (qint64(4) << 30)) {
            // Without MSG_NOSIGNAL, a send after the client has closed would raise SIGPIPE and
            // kill the process instead of returning an error.
            const ssize_t n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            // Counts what the socket accepted, including framing and bytes still in kernel
            // buffers, so it can exceed what the client has read.
            m_sent += n;
        }
        ::close(connection);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

struct RequestKind {
    const char *name;
    const char *method;
    bool keyed;
    // An absent body and an empty one are separate cases: "get" passes no body at all,
    // "empty-post" passes a body of zero bytes.
    std::optional<QByteArray> body;
};

const RequestKind kinds[] = {
    {"get", "GET", false, std::nullopt},
    {"keyed-post", "POST", true, QByteArray(R"({"project_id":"p1"})")},
    {"keyless-post", "POST", false, QByteArray(R"({"project_id":"p1"})")},
    {"put", "PUT", false, QByteArray(R"({"name":"p1"})")},
    {"empty-post", "POST", false, QByteArray()},
};

int runOne(const RequestKind &kind, bool unlimited)
{
    HTTPTransport::Options options;
    if (unlimited)
        options.readBufferSize = 0;
    HTTPTransport transport(options);
    EndlessPeer peer;

    QEventLoop loop;
    std::optional<qint64> limitHit;
    QString failure;
    // The closure has a name because the coroutine reaches its captures through it after a
    // suspension; a temporary closure would be gone by then.
    auto run = [&]() -> QCoro::Task<> {
        try {
            HTTPRequest request{QString::fromLatin1(kind.method), QStringLiteral("/"), {}};
            if (kind.keyed)
                request.headerFields.set(QStringLiteral("Idempotency-Key"), QStringLiteral("bench-key"));
            const std::optional<HTTPBody> body =
                kind.body ? std::optional<HTTPBody>(HTTPBody(*kind.body)) : std::nullopt;
            const HTTPResult result =
                co_await transport.send(request, body, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(peer.port())),
                                        QStringLiteral("bench"), {});
            // A value means the body ran past the limit, which is the outcome a run needs for exit
            // code 0. A missing body or a missing mark leaves it empty.
            limitHit = result.body ? result.body->exceededLimit() : std::nullopt;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        loop.quit();
    };
    auto task = run();
    loop.exec();

    std::printf("%-13s read buffer %s, limit %lld bytes: %s; peer sent %.1f MiB; peak resident %.1f MiB\n", kind.name,
                unlimited ? "unlimited" : qPrintable(QString::number(options.readBufferSize)),
                static_cast<long long>(options.maximumResponseBodySize),
                limitHit ? "marked as beyond the limit" : qPrintable(QStringLiteral("failed: ") + failure),
                double(peer.sent()) / (1 << 20), double(peakResidentKiB()) / 1024);
    std::fflush(stdout);
    return limitHit ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Taken out wherever it stands, so the first argument left is read as a kind. With none left,
    // the program starts itself once per kind.
    const bool unlimited = args.removeAll(QStringLiteral("unlimited")) > 0;
    if (!args.isEmpty()) {
        for (const RequestKind &kind : kinds) {
            if (args.first() == QLatin1String(kind.name))
                return runOne(kind, unlimited);
        }
        std::fprintf(stderr, "unknown request kind %s\n", qPrintable(args.first()));
        return 2;
    }
    std::printf("endless chunked body, one process per request kind\n");
    // Flushed before the children start, since they write to the same stdout and a buffered
    // heading could appear after their lines.
    std::fflush(stdout);
    int failures = 0;
    for (const RequestKind &kind : kinds) {
        QStringList childArgs{QString::fromLatin1(kind.name)};
        if (unlimited)
            childArgs.append(QStringLiteral("unlimited"));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), childArgs);
        // Waits without a time limit. A child that cannot start, crashes or exits with a nonzero
        // code counts as one failure, and the remaining kinds still run.
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
