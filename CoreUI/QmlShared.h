#pragma once

#include <QJSEngine>

// A process-wide C++ object handed to QML as a singleton: QML must never delete it.
template <typename T> T *exposeShared(T &instance)
{
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
