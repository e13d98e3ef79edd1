// Frames drawn and process CPU (every thread) over a stretch of a window's life.
#pragma once

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTest>

#include <ctime>

namespace BenchWindow {

inline double processCPUms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figures {
    double seconds = 0;
    double cpuMs = 0;
    int frames = 0;
    double framesPerSecond() const { return frames / seconds; }
    double percentOfOneCore() const { return cpuMs / (seconds * 10.0); }
};

// Lets the event loop run for `ms` while counting the window's frames.
inline Figures measure(QQuickWindow *window, int ms)
{
    Figures figures;
    const auto counting = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&figures] { ++figures.frames; }, Qt::DirectConnection);
    const double cpuBefore = processCPUms();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    figures.cpuMs = processCPUms() - cpuBefore;
    figures.seconds = double(wall.elapsed()) / 1e3;
    QObject::disconnect(counting);
    return figures;
}

} // namespace BenchWindow
