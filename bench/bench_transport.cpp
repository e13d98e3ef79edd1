// Memory of the HTTP transport reading an endless chunked body from a loopback
// peer up to the 32 MiB response limit: peak resident size of the process and
// how far the peer got. `bench_transport unlimited` reads without a read-buffer
// limit, for comparison (each run is its own process: the peak is per process).

#include "V3APIClientLive/Contract/Runtime/HTTPTransport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>

#include <arpa/inet.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace OpenAPIRuntime;

namespace {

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
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        while (m_sent.load() < (qint64(4) << 30)) {
            const ssize_t n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            m_sent += n;
        }
        ::close(connection);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool unlimited = argc > 1 && QByteArray(argv[1]) == "unlimited";
    HTTPTransport::Options options;
    if (unlimited)
        options.readBufferSize = 0;
    HTTPTransport transport(options);
    EndlessPeer peer;

    QEventLoop loop;
    std::optional<qint64> limitHit;
    QString failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            const HTTPResult result = co_await transport.send(HTTPRequest{QStringLiteral("GET"), QStringLiteral("/"), {}},
                                                              std::nullopt,
                                                              QUrl(QStringLiteral("http://127.0.0.1:%1").arg(peer.port())),
                                                              QStringLiteral("bench"), {});
            limitHit = result.body ? result.body->exceededLimit() : std::nullopt;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        loop.quit();
    };
    auto task = run();
    loop.exec();

    std::printf("endless chunked body, read buffer %s, limit %lld bytes\n",
                unlimited ? "unlimited" : qPrintable(QString::number(options.readBufferSize)),
                static_cast<long long>(options.maximumResponseBodySize));
    std::printf("  outcome: %s\n", limitHit ? "response marked as beyond the limit" : qPrintable(QStringLiteral("failed: ") + failure));
    std::printf("  peer sent before the transport stopped: %.1f MiB\n", double(peer.sent()) / (1 << 20));
    std::printf("  peak resident size: %.1f MiB\n", double(peakResidentKiB()) / 1024);
    std::fflush(stdout);
    return limitHit ? 0 : 1;
}
