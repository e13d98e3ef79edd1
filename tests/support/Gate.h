#pragma once

// Holds the fake calls that wait on it until the test releases it. Closed unless made open; once
// released, every later wait passes at once.

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

class Gate : public QObject {
    Q_OBJECT
public:
    explicit Gate(bool open = false) : isOpen(open) {}

    bool isOpen = false;
    // Calls held at the gate now.
    int waiting = 0;

    void release()
    {
        isOpen = true;
        emit opened();
    }
    QCoro::Task<> wait()
    {
        if (isOpen)
            co_return;
        ++waiting;
        co_await qCoro(this, &Gate::opened);
        --waiting;
    }

signals:
    void opened();
};
