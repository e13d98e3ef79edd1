/*
 * Saves a file by asking for a destination, copying to it on a worker thread and reporting the
 * outcome. The host is asked through a numbered request: the coroutine suspends in m_waiting until
 * answer() is called with that number. A Result has three outcomes: savedTo set, failure set, or
 * neither when no usable destination was chosen. Only a failure or a replaced file produces a
 * toast.
 */
#include "CoreUI/Component/SelectionSheets/SavePanel.h"
#include "CoreUI/QmlShared.h"

#include "Core/Environment/Localized.h"
#include "CoreUI/Component/ToastManager.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {

// Nothing written, with the one failure text.
SavePanel::Result failed()
{
    return {std::nullopt, false,
            Localization::localized(QStringLiteral("The file could not be saved."),
                                    QStringLiteral("ファイルを保存できませんでした。"))};
}

} // namespace

SavePanel::SavePanel(QObject *parent) : QObject(parent) {}

SavePanel &SavePanel::shared()
{
    static SavePanel *instance = new SavePanel;
    return *instance;
}

SavePanel *SavePanel::create(QQmlEngine *, QJSEngine *)
{
    return exposeShared(shared());
}

QUrl SavePanel::proposedFolder() const
{
    // Tries the folder of the last local choice, then the download location, then home, moving on
    // when a folder is unset or no longer exists.
    QString folder = m_lastFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl SavePanel::proposedLocation(const QString &fileName) const
{
    return QUrl::fromLocalFile(QDir(proposedFolder().toLocalFile()).filePath(fileName));
}

void SavePanel::answer(int request, const QUrl &chosen)
{
    // An unknown number, such as one answered before, is ignored, so a coroutine is resumed at
    // most once per request.
    const auto it = m_waiting.find(request);
    if (it == m_waiting.end())
        return;
    // Copied out because erasing the entry invalidates the iterator, while the handle is needed
    // below.
    const Waiting waiting = *it;
    m_waiting.erase(it);
    if (!chosen.isEmpty()) {
        *waiting.result = chosen;
        if (chosen.isLocalFile())
            m_lastFolder = QFileInfo(chosen.toLocalFile()).absolutePath();
    }
    emit answered(request);
    // Resumed from the event loop, not from inside the host's call.
    QMetaObject::invokeMethod(this, [handle = waiting.handle] { handle.resume(); }, Qt::QueuedConnection);
}

namespace {
// Suspends until the host answers this request.
struct HostAnswer {
    QHash<int, SavePanel::Waiting> *waiting;
    int request;
    // Filled in through the pointer stored by await_suspend, which stays valid because the awaiter
    // lives in the suspended coroutine. An empty URL from the host leaves it unset.
    std::optional<QUrl> result;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiting->insert(request, {handle, &result}); }
    std::optional<QUrl> await_resume() { return std::move(result); }
};
} // namespace

QCoro::Task<std::optional<QUrl>> SavePanel::chooseThroughHost(QString proposedName)
{
    if (!hasHost())
        co_return std::nullopt;
    const int request = m_nextRequest++;
    emit chooseRequested(request, proposedName);
    HostAnswer answer{&m_waiting, request, std::nullopt};
    std::optional<QUrl> chosen = co_await answer;
    co_return chosen;
}

QCoro::Task<SavePanel::Result> SavePanel::save(QUrl file)
{
    // Checked here because chooseThroughHost() would return no choice, which the other overload
    // treats as a quiet cancel, not a failure.
    if (!shared().hasHost())
        co_return failed();
    Chooser throughHost = [](QString name) { return shared().chooseThroughHost(std::move(name)); };
    auto task = save(std::move(file), std::move(throughHost));
    Result result = co_await std::move(task);
    co_return result;
}

QCoro::Task<SavePanel::Result> SavePanel::save(QUrl file, Chooser chooser)
{
    const QString source = file.toLocalFile();
    const QString proposedName = QFileInfo(source).fileName();
    auto choice = chooser(proposedName);
    const auto chosen = co_await std::move(choice);
    // A non-local destination ends like a cancel, with no file, failure or toast.
    if (!chosen || !chosen->isLocalFile())
        co_return Result{};
    const QString destination = chosen->toLocalFile();
    // The paths are captured by value, so the worker shares no strings with this coroutine's
    // frame.
    auto copying = QtConcurrent::run([source, destination] { return copy(source, destination); });
    Result result = co_await copying;
    // Reports the URL exactly as chosen instead of the one copy() rebuilt from the path.
    if (result.savedTo)
        result.savedTo = *chosen;
    co_return result;
}

QCoro::Task<SavePanel::Result> SavePanel::saveAndReport(QUrl file)
{
    auto task = save(std::move(file));
    const Result result = co_await std::move(task);
    if (const auto toast = toastFor(result))
        ToastManager::shared().show(*toast);
    co_return result;
}

void SavePanel::saveFile(const QUrl &file)
{
    auto task = saveAndReport(file);
    std::move(task).then([this, file](const Result &result) {
        // After a cancel this sends an empty URL and false, which tells it apart from a failure.
        emit finished(file, result.savedTo.value_or(QUrl()), result.failure.has_value());
    });
}

std::optional<Toast> SavePanel::toastFor(const Result &result)
{
    if (result.failure)
        return Toast(Toast::Style::error, *result.failure);
    if (result.savedTo && result.replacedExisting)
        return Toast(Toast::Style::success,
                     Localization::localized(QStringLiteral("Saved. The existing file was replaced."),
                                             QStringLiteral("保存しました。既存のファイルは置き換えられました。")));
    return std::nullopt;
}

SavePanel::Result SavePanel::copy(const QString &source, const QString &destination)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    if (!sourceInfo.isFile())
        return failed();
    // Saving a file onto itself, also through a symbolic link, counts as saved without copying. A
    // destination that does not exist yet has an empty canonical path and so never matches.
    if (sourceInfo.canonicalFilePath() == destinationInfo.canonicalFilePath())
        return Result{QUrl::fromLocalFile(destination), false, std::nullopt};
    if (destinationInfo.exists() && !destinationInfo.isFile())
        return failed();
    // Read before the commit, after which the destination would exist in either case.
    const bool replacing = destinationInfo.exists();

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failed();
    // Written beside the target and renamed over it only when complete, so a failed
    // copy never leaves the user with a damaged or missing file.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return failed();
    // Copies in 1 MiB pieces to bound memory use: a 2.5 MiB file takes three reads, and a fourth
    // returning 0 ends the loop.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0 || out.write(buffer.constData(), n) != n) {
            // Once writing is cancelled, commit() discards the temporary file and leaves the
            // destination untouched.
            out.cancelWriting();
            out.commit();
            return failed();
        }
    }
    // The rename happens here, so success is known only after this call.
    if (!out.commit())
        return failed();
    return Result{QUrl::fromLocalFile(destination), replacing, std::nullopt};
}
