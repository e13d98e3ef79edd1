#pragma once

#include <QCursor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// An invisible item that shows the timeline's speaker cursor while the pointer is
// over it; the window puts the previous cursor back when the pointer leaves.
class TimelineScrubCursor : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TimelineScrubCursor(QQuickItem *parent = nullptr);

    // Built the first time it is asked for and shared by every ruler of the process.
    static const QCursor &cursor();
    // How many times the cursor's image was drawn (once per process).
    static int imageBuildCount();
};
