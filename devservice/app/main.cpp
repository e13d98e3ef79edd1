// devservice --port PORT --data DIR [--audio-store DIR] [--accounts FILE] [--test-control]

#include "devservice/Service.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Leaving with _Exit skips the leak check a sanitized program runs at exit: run it before, so
// that a leak in the service still ends it with the checker's code.
int leakCheckExitCode()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() ? 23 : 0;
#else
    return 0;
#endif
}

int usage(const char *error)
{
    if (error)
        std::cerr << "devservice: " << error << "\n";
    std::cerr << "usage: devservice --port PORT --data DIR [--audio-store DIR] [--accounts FILE] [--test-control]\n"
                 "  --port PORT       port on 127.0.0.1 (0 picks a free one)\n"
                 "  --data DIR        folder of the database and the rendered audio\n"
                 "  --audio-store DIR keep the rendered audio in DIR instead, shared with other services\n"
                 "  --accounts FILE   accounts, one per line: email password\n"
                 "  --test-control    add the /__test/ endpoints for end-to-end tests\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Signals go to the one thread that waits for them, not to the server's workers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Request bodies of megabytes are taken and freed by many worker threads. With the allocator's
    // sliding threshold they came from each thread's own arena, which keeps what it once held, so
    // the service grew with every thread that ever read a large body: a fixed threshold gives
    // large blocks back at once.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    QCoreApplication app(argc, argv);
    devservice::ServiceConfig config;
    // Long enough that a client's next request rarely meets a connection the service is
    // closing at that moment, which a request that may not be repeated cannot survive.
    config.keepAliveSeconds = 60;
    QString accountsFile;
    QString audioStore;
    bool havePort = false;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--port" && hasValue) {
            bool ok = false;
            config.port = arguments.at(++i).toInt(&ok);
            if (!ok || config.port < 0 || config.port > 65535)
                return usage("the port must be a number from 0 to 65535");
            havePort = true;
        } else if (argument == "--data" && hasValue) {
            config.dataDirectory = arguments.at(++i);
        } else if (argument == "--audio-store" && hasValue) {
            audioStore = arguments.at(++i);
        } else if (argument == "--accounts" && hasValue) {
            accountsFile = arguments.at(++i);
        } else if (argument == "--test-control") {
            config.testControl = true;
        } else if (argument == "--help" || argument == "-h") {
            usage(nullptr);
            return 0;
        } else {
            return usage(("unknown or incomplete argument " + argument.toStdString()).c_str());
        }
    }
    if (!havePort)
        return usage("--port is required");
    if (config.dataDirectory.isEmpty())
        config.dataDirectory =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/melvaron-devservice";

    try {
        if (!accountsFile.isEmpty())
            config.accounts = devservice::Service::readAccountsFile(accountsFile);
        if (!audioStore.isEmpty())
            config.audioDirectory = devservice::audioStoreFolder(audioStore, QCoreApplication::applicationFilePath());
        devservice::Service service(std::move(config));
        const int port = service.start();
        if (!service.hasAccounts())
            std::cerr << "devservice: no accounts yet; start with --accounts FILE to be able to sign in\n";
        std::printf("listening on http://127.0.0.1:%d\n", port);
        for (const devservice::OAuthClient &client : devservice::Service::registeredClients())
            std::printf("oauth client %s %s\n", client.clientId.c_str(), client.redirectUri.c_str());
        std::fflush(stdout);

        std::atomic<bool> signalled{false};
        std::thread stopper([&service, &signalled, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            signalled = true;
            service.stop();
            // Joining the workers would wait for every idle connection to time out; what the
            // service stored is already committed, so leave at once.
            std::fflush(stdout);
            std::_Exit(leakCheckExitCode());
        });
        service.run();
        // Serving ended without a signal: wake the waiting thread so that it can be joined.
        if (!signalled)
            pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    } catch (const std::exception &error) {
        std::cerr << "devservice: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
