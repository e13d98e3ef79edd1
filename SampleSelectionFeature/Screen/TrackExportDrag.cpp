/*
 * Checks that the file exists locally, runs a blocking drag with its URL through the replaceable
 * execute, and emits dropAccepted only when the resulting action shows that a target took it.
 */
#include "SampleSelectionFeature/Screen/TrackExportDrag.h"

#include <QDrag>
#include <QFileInfo>
#include <QMimeData>

TrackExportDrag::TrackExportDrag(QObject *parent)
    : QObject(parent)
    , execute([](QDrag &drag) { return drag.exec(Qt::CopyAction, Qt::CopyAction); })
{
}

QMimeData *TrackExportDrag::mimeDataFor(const QUrl &file)
{
    auto *data = new QMimeData;
    data->setUrls({file});
    return data;
}

bool TrackExportDrag::start(const QUrl &file, const QString &trackId)
{
    if (!file.isLocalFile() || !QFileInfo::exists(file.toLocalFile()))
        return false;
    QDrag drag(this);
    // QDrag takes ownership of the mime data, so it is not deleted here.
    drag.setMimeData(mimeDataFor(file));
    const Qt::DropAction action = execute(drag);
    // Copy or move: the target has the file.
    if (action != Qt::CopyAction && action != Qt::MoveAction)
        return false;
    emit dropAccepted(trackId);
    return true;
}
