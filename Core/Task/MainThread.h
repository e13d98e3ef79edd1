#pragma once

// Objects that live on the main thread (the observable models, the store's one connection)
// check it at their entry points: a build with thread checks stops at the first call from
// another thread instead of racing silently.

#include <QCoreApplication>
#include <QThread>

inline bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

#ifdef MELVARON_THREAD_CHECKS
#define MELVARON_ASSERT_MAIN_THREAD()                                                                                  \
    (onMainThread() ? void() : qFatal("%s: main-thread-only object used from another thread", Q_FUNC_INFO))
#else
#define MELVARON_ASSERT_MAIN_THREAD() void()
#endif
