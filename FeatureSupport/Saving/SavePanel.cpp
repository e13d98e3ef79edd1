/*
 * Saves an exported file to a place the user picks. save() asks a chooser for a destination, by
 * default the host that listens to the shared panel, and copyTo() then completes the name and
 * copies on a worker thread. A request to the host suspends a coroutine, which is filed in
 * m_waiting under its number until answer() hands over the choice and resumes it. A Result carries
 * either the saved place or a failure text; with neither, the user cancelled. The static path
 * helpers also serve dialogs that need to classify a destination before anything is written.
 */
#include "FeatureSupport/Saving/SavePanel.h"

#include "Core/Environment/Localized.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformtheme.h>

namespace {

enum class Why { noDialog, sourceGone, targetIsFolder, folderMissing, notWritable, incomplete };

// Nothing written, with what went wrong.
SavePanel::Result failed(Why why)
{
    const QString reason = [why] {
        switch (why) {
        case Why::noDialog:
            return Localization::localized(QStringLiteral("No save dialog can be shown."),
                                           QStringLiteral("保存ダイアログを表示できません。"));
        case Why::sourceGone:
            return Localization::localized(QStringLiteral("The exported file is no longer there."),
                                           QStringLiteral("書き出したファイルが見つかりません。"));
        case Why::targetIsFolder:
            return Localization::localized(QStringLiteral("A folder of that name is in the way."),
                                           QStringLiteral("同じ名前のフォルダがあります。"));
        case Why::folderMissing:
            return Localization::localized(QStringLiteral("The chosen folder does not exist."),
                                           QStringLiteral("選んだフォルダが存在しません。"));
        case Why::notWritable:
            return Localization::localized(QStringLiteral("The chosen folder cannot be written to."),
                                           QStringLiteral("選んだフォルダに書き込めません。"));
        // Leaves the switch for the text below it, so the lambda returns a reason on every path.
        case Why::incomplete: break;
        }
        return Localization::localized(
            QStringLiteral("Writing stopped part way; the disk may be full."),
            QStringLiteral("書き込みが途中で止まりました。ディスクがいっぱいの可能性があります。"));
    }();
    // The reason follows a general sentence, as in "The file could not be saved. The chosen folder
    // does not exist." The English lead ends in a space to separate the two.
    return {std::nullopt, false,
            Localization::localized(QStringLiteral("The file could not be saved. "),
                                    QStringLiteral("ファイルを保存できませんでした。"))
                + reason};
}

} // namespace

SavePanel::SavePanel(QObject *parent)
    : QObject(parent)
{
}

SavePanel &SavePanel::shared()
{
    // Created on first use and held by a plain pointer, so no destructor runs for it at program
    // exit.
    static SavePanel *instance = new SavePanel;
    return *instance;
}

QUrl SavePanel::proposedFolder() const
{
    // Falls back from the last folder used to Downloads and then to the home folder. Each of the
    // first two is checked on disk, since a remembered folder may have been removed since.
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

bool SavePanel::desktopChooser()
{
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    // Without a platform theme there is nothing to ask, and the answer is false.
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

QUrl SavePanel::destinationFor(const QUrl &folder, const QString &typed)
{
    QString name = typed.trimmed();
    if (name.isEmpty())
        return {};
    // Only a lone "~" or a leading "~/" means the home folder: "~/a.wav" keeps "/a.wav" after
    // mid(1). A name such as "~a.wav" stays an ordinary file name.
    if (name == u'~' || name.startsWith(QStringLiteral("~/")))
        name = QDir::homePath() + name.mid(1);
    // An absolute path replaces the folder shown; anything else is taken from it. Cleaning then
    // resolves the dots: "../x.wav" typed in /a/b becomes /a/x.wav.
    const QString path = QDir::isAbsolutePath(name) ? name : QDir(folder.toLocalFile()).filePath(name);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

// Adds the proposed name's extension unless the path already ends in it, in either case. With
// "mix.wav" proposed, "song" becomes "song.wav", "song.WAV" is kept, and "song.mp3" becomes
// "song.mp3.wav", since a different extension counts as part of the name.
QUrl SavePanel::withExtensionOf(const QUrl &destination, const QString &proposedName)
{
    const QString extension = QFileInfo(proposedName).suffix();
    if (extension.isEmpty() || !destination.isLocalFile())
        return destination;
    QString path = destination.toLocalFile();
    // A folder chosen is no file name: it stays in the way, and is said so.
    if (path.endsWith(u'/') || QFileInfo(path).isDir())
        return destination;
    if (path.endsWith(u'.' + extension, Qt::CaseInsensitive))
        return destination;
    // Trailing dots go first, so "song." becomes "song.wav" and not "song..wav".
    while (path.endsWith(u'.'))
        path.chop(1);
    return QUrl::fromLocalFile(path + u'.' + extension);
}

SavePanel::Destination SavePanel::destinationKind(const QUrl &destination)
{
    if (!destination.isLocalFile() || destination.toLocalFile().isEmpty())
        return Destination::None;
    const QFileInfo info(destination.toLocalFile());
    if (info.isDir())
        return Destination::Folder;
    // Something that exists but is neither folder nor regular file, such as a device, cannot be
    // saved over.
    if (info.exists())
        return info.isFile() ? Destination::ExistingFile : Destination::Unusable;
    // A new file needs its folder to be there already; none is created on the way.
    return info.absoluteDir().exists() ? Destination::NewFile : Destination::Unusable;
}

QUrl SavePanel::makeFolder(const QUrl &parent, const QString &name)
{
    const QString trimmed = name.trimmed();
    // The name must stay a single new level inside the parent, so separators and the two dot names
    // are refused.
    if (trimmed.isEmpty() || trimmed.contains(u'/') || trimmed == QStringLiteral(".")
        || trimmed == QStringLiteral(".."))
        return {};
    QDir dir(parent.toLocalFile());
    // A folder already there under that name is accepted as if just made. A file of that name
    // skips mkdir but fails the last test.
    if (!dir.exists() || (!dir.exists(trimmed) && !dir.mkdir(trimmed)) || !QFileInfo(dir.filePath(trimmed)).isDir())
        return {};
    return QUrl::fromLocalFile(dir.filePath(trimmed));
}

QUrl SavePanel::parentFolder(const QUrl &folder)
{
    QDir dir(folder.toLocalFile());
    // An empty path has to be caught here, because QDir would take it for the current directory
    // and go up from there.
    if (folder.toLocalFile().isEmpty() || dir.isRoot() || !dir.cdUp())
        return {};
    return QUrl::fromLocalFile(dir.absolutePath());
}

void SavePanel::answer(int request, const QUrl &chosen)
{
    // An unknown or already answered number is ignored, so a request is resumed at most once.
    const auto it = m_waiting.find(request);
    if (it == m_waiting.end())
        return;
    // Copied out before the erase, which invalidates the iterator.
    const Waiting waiting = *it;
    m_waiting.erase(it);
    // An empty URL means cancelled: the result stays unset and the remembered folder is unchanged.
    if (!chosen.isEmpty()) {
        *waiting.result = chosen;
        if (chosen.isLocalFile())
            m_lastFolder = QFileInfo(chosen.toLocalFile()).absolutePath();
    }
    emit answered(request);
    // Resumed from the event loop, not from inside the host's call.
    QMetaObject::invokeMethod(
        this, [handle = waiting.handle] { handle.resume(); }, Qt::QueuedConnection);
}

namespace {
// Suspends until the host answers this request.
struct HostAnswer {
    QHash<int, SavePanel::Waiting> *waiting;
    int request;
    std::optional<QUrl> result;
    bool await_ready() const noexcept { return false; }
    // The address of `result` is handed out, so this awaiter must stay alive until the handle is
    // resumed. chooseThroughHost() keeps it as a local in its own coroutine frame.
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
    // Tested before choosing, because chooseThroughHost() returns no URL without a host, and that
    // would pass for a silent cancel instead of a failure.
    if (!shared().hasHost())
        co_return failed(Why::noDialog);
    Chooser throughHost = [](QString name) { return choose(std::move(name)); };
    auto task = save(std::move(file), std::move(throughHost));
    Result result = co_await std::move(task);
    co_return result;
}

QCoro::Task<SavePanel::Result> SavePanel::save(QUrl file, Chooser chooser)
{
    const QString proposedName = QFileInfo(file.toLocalFile()).fileName();
    auto choice = chooser(proposedName);
    const auto chosen = co_await std::move(choice);
    // A cancelled choice, or one that is not a local file, ends in an empty Result, for which
    // noticeFor() has nothing to show.
    if (!chosen || !chosen->isLocalFile())
        co_return Result{};
    auto copying = copyTo(std::move(file), *chosen);
    co_return co_await std::move(copying);
}

QCoro::Task<std::optional<QUrl>> SavePanel::choose(QString proposedName)
{
    return shared().chooseThroughHost(std::move(proposedName));
}

SavePanel::Result SavePanel::noDialogResult()
{
    return failed(Why::noDialog);
}

// Looks for a reason the copy would fail, without writing anything; an empty optional means none
// was found. The order decides which reason is told when several apply.
std::optional<SavePanel::Result> SavePanel::unwritable(const QUrl &file, const QUrl &chosen)
{
    if (!QFileInfo(file.toLocalFile()).isFile())
        return failed(Why::sourceGone);
    // Completed the same way as in copyTo(), so the path tested is the one that would be written.
    const QFileInfo destination(withExtensionOf(chosen, QFileInfo(file.toLocalFile()).fileName()).toLocalFile());
    if (destination.exists() && !destination.isFile())
        return failed(Why::targetIsFolder);
    const QFileInfo folder(destination.absolutePath());
    if (!folder.isDir())
        return failed(Why::folderMissing);
    if (!folder.isWritable())
        return failed(Why::notWritable);
    return std::nullopt;
}

QCoro::Task<SavePanel::Result> SavePanel::copyTo(QUrl file, QUrl chosen)
{
    const QString source = file.toLocalFile();
    const QUrl named = withExtensionOf(chosen, QFileInfo(source).fileName());
    const QString destination = named.toLocalFile();
    // The paths are captured by value for the worker thread, and awaiting the future leaves the
    // calling thread free during a long copy.
    auto copying = QtConcurrent::run([source, destination] { return copy(source, destination); });
    Result result = co_await copying;
    if (result.savedTo)
        result.savedTo = named;
    co_return result;
}

QCoro::Task<SavePanel::Result> SavePanel::saveAndReport(QUrl file)
{
    const auto notices = Dependencies::current().get<NotificationClient>();
    auto task = save(std::move(file));
    const Result result = co_await std::move(task);
    if (const auto notice = noticeFor(result))
        notices.show(*notice);
    co_return result;
}

void SavePanel::saveFile(const QUrl &file)
{
    auto task = saveAndReport(file);
    // An empty URL in finished() stands for both a cancel and a failure; the last argument tells
    // them apart.
    std::move(task).then([this, file](const Result &result) {
        emit finished(file, result.savedTo.value_or(QUrl()), result.failure.has_value());
    });
}

// A failure and a replaced file are worth a notice. A cancel and a plain save to a new name give
// none.
std::optional<Notice> SavePanel::noticeFor(const Result &result)
{
    if (result.failure)
        return Notice{Notice::Style::error, *result.failure};
    if (result.savedTo && result.replacedExisting)
        return Notice{Notice::Style::success,
                      Localization::localized(QStringLiteral("Saved. The existing file was replaced."),
                                              QStringLiteral("保存しました。既存のファイルは置き換えられました。"))};
    return std::nullopt;
}

SavePanel::Result SavePanel::copy(const QString &source, const QString &destination)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    if (!sourceInfo.isFile())
        return failed(Why::sourceGone);
    // Saving a file onto itself, even through a link, counts as done without writing. A
    // destination that does not exist has an empty canonical path and cannot match the source,
    // which was just found to exist.
    if (sourceInfo.canonicalFilePath() == destinationInfo.canonicalFilePath())
        return Result{QUrl::fromLocalFile(destination), false, std::nullopt};
    if (destinationInfo.exists() && !destinationInfo.isFile())
        return failed(Why::targetIsFolder);
    if (!destinationInfo.absoluteDir().exists())
        return failed(Why::folderMissing);
    // Noted before the commit, after which the target exists either way.
    const bool replacing = destinationInfo.exists();

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failed(Why::sourceGone);
    // Written beside the target and renamed over it only when complete, so a failed
    // copy never leaves the user with a damaged or missing file.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return failed(Why::notWritable);
    // The copy goes through one 1 MiB buffer, so memory use does not grow with the file.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        // A negative count is a read error and is reported as the source being gone; a short write
        // is reported as incomplete, typically a full disk.
        if (n < 0 || out.write(buffer.constData(), n) != n) {
            // After cancelWriting(), commit() discards the temporary file and leaves the target as
            // it was.
            out.cancelWriting();
            out.commit();
            return failed(n < 0 ? Why::sourceGone : Why::incomplete);
        }
    }
    // The target is replaced only here, so a failure at this point also means nothing was saved.
    if (!out.commit())
        return failed(Why::incomplete);
    return Result{QUrl::fromLocalFile(destination), replacing, std::nullopt};
}
