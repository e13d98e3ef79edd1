#include "SampleSelectionFeature/Download/TrackDragOutFiles.h"

#include "Core/Task/CancellationScope.h"
#include "Core/Task/MainThread.h"
#include "Core/Error/ErrorHandler.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "SampleSelectionFeature/SampleSelectionTasks.h"

TrackDragOutFiles::TrackDragOutFiles(V3AudioExporter exporter, QObject *parent)
    : QObject(parent)
    , m_exporter(std::move(exporter))
{
}

TrackDragOutFiles::~TrackDragOutFiles()
{
    m_tasks.clear();
}

void TrackDragOutFiles::prepare(const V3Project &project, const QString &id)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_exportingTrackIds.contains(id))
        return;
    // The file already shows this project: a second render would only take the file from under
    // a drag or the keys for as long as it runs.
    // (A track has a project here exactly while its file is ready.)
    if (const auto from = m_renderedFrom.find(id); from != m_renderedFrom.end() && from->second == project)
        return;
    invalidate(id);
    m_exportingTrackIds.insert(id);
    emit exportingTrackIdsChanged();
    const quint64 generation = ++m_generation[id];
    auto &handle = m_tasks[id];
    handle = std::make_unique<TaskHandle>();
    handle->start([this, id, generation, project](CancellationToken token) -> QCoro::Task<> {
        const V3AudioExporter exporter = m_exporter;
        std::exception_ptr failure;
        QUrl url;
        try {
            url = co_await withCancellation(token, [&] { return exporter.exportSingleTrackWAV(project, id); });
        } catch (...) {
            failure = std::current_exception();
        }
        // Invalidated (or the owner gone) while rendering: the file shows the
        // old track and must never be dragged.
        if (token.isCancelled()) {
            if (!failure)
                ExportFiles::removeExport(url);
            throw CancelledError();
        }
        if (m_generation.value(id) != generation) {
            if (!failure)
                ExportFiles::removeExport(url);
            co_return;
        }
        if (failure) {
            if (!isCancellation(failure))
                qCCritical(lcSampleSelection, "Export render failed for track %s: %s", qUtf8Printable(id),
                           qUtf8Printable(ErrorHandler::describe(failure)));
        } else {
            m_readyURLs.insert(id, url);
            m_renderedFrom.insert_or_assign(id, project);
            emit readyURLsChanged();
        }
        m_exportingTrackIds.remove(id);
        emit exportingTrackIdsChanged();
    });
}

void TrackDragOutFiles::invalidate(const QString &trackId)
{
    MELVARON_ASSERT_MAIN_THREAD();
    ++m_generation[trackId];
    if (const auto task = m_tasks.find(trackId); task != m_tasks.end()) {
        task->second->cancel();
        m_tasks.erase(task);
    }
    // A cancelled render stores nothing, so the track is free for a fresh one.
    if (m_exportingTrackIds.remove(trackId))
        emit exportingTrackIdsChanged();
    if (const auto ready = m_readyURLs.find(trackId); ready != m_readyURLs.end()) {
        ExportFiles::removeExport(*ready);
        m_readyURLs.erase(ready);
        m_renderedFrom.erase(trackId);
        emit readyURLsChanged();
    }
}

void TrackDragOutFiles::invalidateAll()
{
    MELVARON_ASSERT_MAIN_THREAD();
    QStringList ids(m_readyURLs.keyBegin(), m_readyURLs.keyEnd());
    for (const auto &[id, task] : m_tasks)
        ids << id;
    for (const QString &id : m_exportingTrackIds)
        ids << id;
    ids.removeDuplicates();
    for (const QString &id : ids)
        invalidate(id);
}
