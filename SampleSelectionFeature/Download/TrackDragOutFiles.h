#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/Task/Cancellation.h"
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <map>
#include <memory>

// The single-track WAV files a track row offers for dragging out of the window, one render
// per track. A file shows the track as it was rendered: any change to the track invalidates
// it (the file is deleted), and a render that an invalidation overtook stores nothing.
// Main thread only.
class TrackDragOutFiles : public QObject {
    Q_OBJECT

public:
    explicit TrackDragOutFiles(V3AudioExporter exporter, QObject *parent = nullptr);
    // Running renders stop; files already made stay for the drag that may hold them.
    ~TrackDragOutFiles() override;

    // Renders the track of `project`, unless a render of it is on its way or its file already
    // shows this project.
    void prepare(const V3Project &project, const QString &trackId);
    // Drops the track's file (deleted) and any render of it, so the next prepare starts afresh.
    void invalidate(const QString &trackId);
    void invalidateAll();
    const QSet<QString> &exportingTrackIds() const { return m_exportingTrackIds; }
    const QMap<QString, QUrl> &readyURLs() const { return m_readyURLs; }

signals:
    void exportingTrackIdsChanged();
    void readyURLsChanged();

private:
    const V3AudioExporter m_exporter;
    QSet<QString> m_exportingTrackIds;
    QMap<QString, QUrl> m_readyURLs;
    std::map<QString, V3Project> m_renderedFrom; // the project each ready file shows
    std::map<QString, std::unique_ptr<TaskHandle>> m_tasks;
    QHash<QString, quint64> m_generation; // a render stores its file only while its generation is current
};
