#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <optional>

class QNetworkReply;

// One download in flight, shared by every caller that asks for its URL meanwhile.
class AudioDownload : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QUrl> file;
    std::exception_ptr error;
    bool done = false;
    int waiters = 0;
    QPointer<QNetworkReply> reply;

    void finish()
    {
        done = true;
        emit finished();
    }

signals:
    void finished();
};

// Wakes one waiter: when its download ends or its caller is cancelled.
class AudioDownloadWaiter : public QObject {
    Q_OBJECT
signals:
    void wake();
};
