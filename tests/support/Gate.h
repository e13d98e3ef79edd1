#pragma once

// Holds the fake calls that wait on it until the test releases it. Closed unless made open; once
// released, every later wait passes at once. Given its caller's token, a wait also ends as a real
// call does when that is cancelled (the model went mid-call), with CancelledError, so nothing
// stays suspended after a test that never opens the gate.

#include "Core/Task/Cancellation.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

// Wakes one wait on a gate; the wait's own, so that it can end after the gate is gone.
class GateWake : public QObject {
    Q_OBJECT
signals:
    void done();
};

class Gate : public QObject {
    Q_OBJECT
public:
    explicit Gate(bool open = false)
        : isOpen(open)
    {
    }

    bool isOpen = false;
    // Calls held at the gate now.
    int waiting = 0;

    void release()
    {
        isOpen = true;
        emit opened();
    }
    QCoro::Task<> wait(CancellationToken token = {})
    {
        if (isOpen)
            co_return;
        token.throwIfCancelled();
        const QPointer<Gate> self(this);
        ++waiting;
        GateWake wake;
        connect(this, &Gate::opened, &wake, &GateWake::done);
        const CancellationRegistration registration =
            token.onCancel([&wake] { QMetaObject::invokeMethod(&wake, &GateWake::done, Qt::QueuedConnection); });
        co_await qCoro(&wake, &GateWake::done);
        if (self)
            --self->waiting;
        token.throwIfCancelled();
    }

signals:
    void opened();
};
