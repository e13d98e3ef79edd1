#pragma once

// The Export item's drag: the track's rendered WAV handed over as a file URL
// (text/uri-list). A download is charged only when a target accepted the drop; an
// Escape, or a drop that nobody takes, costs nothing.

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QDrag;
class QMimeData;

class TrackExportDrag : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TrackExportDrag(QObject *parent = nullptr);

    // What the drag carries for the file.
    static QMimeData *mimeDataFor(const QUrl &file);

    // Runs the drag to its end; tests replace it to play the drop target.
    std::function<Qt::DropAction(QDrag &)> execute;

    // Drags `file` (a local file); true, and dropAccepted(trackId) emitted, when a
    // target took it. A file that is not local, or no longer there, drags nothing.
    Q_INVOKABLE bool start(const QUrl &file, const QString &trackId);

signals:
    void dropAccepted(const QString &trackId);
};
