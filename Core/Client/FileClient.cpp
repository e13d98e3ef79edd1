/*
 * Implements file operations on local file URLs: temporary and data folders, remove, move, create,
 * zip and unzip. FileClient::live() binds the operations to helpers in the anonymous namespace,
 * which work on paths obtained through localPath() and report errors by throwing FileClientError
 * through fail(). Zipping and unzipping share isSafeArchiveEntryPath(), and both check the entry
 * paths of the whole list before they write anything. The state kept between calls is the
 * remembered temporary folder, guarded by a mutex.
 */
#include "Core/Client/FileClient.h"

#include "Core/Dependencies/Unimplemented.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

FileClientError::FileClientError(Code code, const QString &message)
    : std::runtime_error(message.toStdString())
    , code(code)
{
}

namespace {

using Code = FileClientError::Code;

// Takes the number as an argument, so a caller can save errno before cleanup calls change it.
QString errnoText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// Throws, so a raw descriptor, stream or libzip handle that no RAII object owns must be released
// before the call.
[[noreturn]] void fail(Code code, const QString &message)
{
    throw FileClientError(code, message);
}

QString localPath(const QUrl &url)
{
    // QUrl::toLocalFile() gives an empty string for other schemes, so they are refused here rather
    // than passed on as an empty path.
    if (!url.isLocalFile())
        fail(Code::fileSystem, QStringLiteral("Not a local file URL: %1").arg(url.toString()));
    return url.toLocalFile();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates `path` as a folder only this user can enter, or accepts one that already
// is. A link, someone else's folder or a file there is refused.
bool ensurePrivateDirectory(const QString &path)
{
    const QByteArray p = encoded(path);
    // An existing name is not yet a failure: the checks below decide whether it will do. Creating
    // first leaves no gap between a test for existence and the creation.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat() looks at the link itself, so a link to a folder fails S_ISDIR. The owner check
    // rejects a folder that another user made first.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // An own folder with looser rights is tightened: 0755 & 0077 is 0055, not zero, so the folder
    // is set to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

QString freshPrivateDirectory(const QString &base)
{
    // mkdtemp() replaces the six X characters in this buffer with a unique suffix and creates the
    // folder with mode 0700. The function returns an empty string on failure.
    QByteArray pattern = encoded(base + QStringLiteral("/melvaron-XXXXXX"));
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return {};
}

QString privateTemporaryDirectory()
{
    static std::mutex mutex;
    static QString chosen;
    std::lock_guard lock(mutex);
    // The remembered folder is checked again on each call, since it can be deleted or replaced
    // while the program runs; a deleted one is recreated by the check.
    if (!chosen.isEmpty() && ensurePrivateDirectory(chosen))
        return chosen;
    const QString base = QDir::tempPath();
    const QString perUser = base + QStringLiteral("/melvaron-") + QString::number(::getuid());
    if (ensurePrivateDirectory(perUser)) {
        chosen = perUser;
    } else if (const QString fresh = freshPrivateDirectory(base); !fresh.isEmpty()) {
        chosen = fresh; // the per-user name is taken by something we do not trust
    } else {
        // No usable temporary folder: fall back to the private cache folder.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
        QDir().mkpath(cache);
        ensurePrivateDirectory(cache);
        chosen = cache;
    }
    return chosen;
}

void removePath(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too. A path
    // with nothing there is not an error.
    if (!info.exists() && !info.isSymLink())
        return;
    bool removed = false;
    // A link is removed by itself, even when it points to a folder; removeRecursively() would
    // delete what the target holds.
    if (info.isSymLink() || !info.isDir())
        removed = QFile::remove(path);
    else
        removed = QDir(path).removeRecursively();
    if (!removed)
        fail(Code::fileSystem, QStringLiteral("Could not remove %1").arg(path));
}

void createDirectoryAt(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so an existing link to a folder is accepted and the call succeeds
    // without a change.
    if (info.isDir())
        return;
    if (info.exists() || info.isSymLink())
        fail(Code::fileSystem, QStringLiteral("Could not create the folder %1: a file is in the way").arg(path));
    if (!QDir().mkpath(path))
        fail(Code::fileSystem, QStringLiteral("Could not create the folder %1").arg(path));
}

void moveItemAt(const QString &source, const QString &destination, bool overwrite)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() && !sourceInfo.isSymLink())
        fail(Code::fileSystem, QStringLiteral("Could not move %1: it does not exist").arg(source));
    const QFileInfo destinationInfo(destination);
    // QFile::rename() does not replace an existing item, so the old one is removed first. Without
    // overwrite, an item at the destination is an error, a dangling link included.
    if (overwrite && (destinationInfo.exists() || destinationInfo.isSymLink()))
        removePath(destination);
    else if (destinationInfo.exists() || destinationInfo.isSymLink())
        fail(Code::fileSystem, QStringLiteral("Could not move to %1: an item is already there").arg(destination));
    // A link to a folder takes the QFile branch, so the link itself is moved and not its target.
    const bool moved = sourceInfo.isDir() && !sourceInfo.isSymLink() ? QDir().rename(source, destination)
                                                                     : QFile::rename(source, destination);
    if (!moved)
        fail(Code::fileSystem, QStringLiteral("Could not move %1 to %2").arg(source, destination));
}

// --- archives ---------------------------------------------------------------

struct ZipDeleter {
    void operator()(zip_t *archive) const
    {
        // zip_discard() frees the archive without saving changes, so an exception thrown while
        // entries are being added writes no archive.
        if (archive)
            zip_discard(archive);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini() frees it.
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString zipErrorText(zip_t *archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

bool storesUncompressed(const QString &entryPath)
{
    // Already-compressed audio gains nothing from deflate; rendered PCM gains little (music's
    // samples are near noise to it) at a cost well above writing it out.
    const QString suffix = QFileInfo(entryPath).suffix().toLower();
    return suffix == QLatin1String("m4a") || suffix == QLatin1String("mp3") || suffix == QLatin1String("zip")
           || suffix == QLatin1String("wav");
}

void zipFiles(const QList<std::pair<QString, QUrl>> &entries, const QUrl &archiveURL)
{
    const QString archivePath = localPath(archiveURL);

    // A first pass over the list, so that a bad or repeated entry path fails before the archive is
    // opened.
    QSet<QString> seen;
    for (const auto &[entryPath, file] : entries) {
        if (!isSafeArchiveEntryPath(entryPath))
            fail(Code::invalidEntryPath, QStringLiteral("Invalid entry path in archive: \"%1\"").arg(entryPath));
        if (seen.contains(entryPath))
            fail(Code::invalidEntryPath, QStringLiteral("Duplicate entry path in archive: \"%1\"").arg(entryPath));
        seen.insert(entryPath);
        // Called only for its check: it throws if the URL is not a local file.
        localPath(file);
    }

    int errorCode = 0;
    // ZIP_TRUNCATE ignores the contents of an archive already there. libzip only records the
    // additions below and writes the file in zip_close().
    ZipHandle archive(zip_open(encoded(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode));
    if (!archive)
        fail(Code::archive,
             QStringLiteral("Could not create the archive %1: %2").arg(archivePath, zipErrorText(errorCode)));

    QSet<QString> folders;
    for (const auto &[entryPath, file] : entries) {
        const QStringList parts = entryPath.split(QLatin1Char('/'));
        QString folder;
        // Adds each parent folder once, outermost first: "a/b/c.wav" gives "a/" and then "a/b/".
        // The set is needed because libzip reports an error when a folder name is added twice.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            folder += parts[i] + QLatin1Char('/');
            if (folders.contains(folder))
                continue;
            folders.insert(folder);
            if (zip_dir_add(archive.get(), folder.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0)
                fail(Code::archive,
                     QStringLiteral("Could not add the folder %1: %2").arg(folder, zipErrorText(archive.get())));
        }

        // Opened here without following links, so the archive holds exactly the file named.
        // Non-blocking, so that a FIFO returns at once and fails the type check (regular
        // files ignore the flag).
        const QString source = file.toLocalFile();
        const int fd = ::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            fail(Code::fileSystem, QStringLiteral("Could not read %1: %2").arg(source, errnoText(errno)));
        struct stat st {};
        // fstat() asks about the open descriptor, so the item checked is the one that will be
        // read, even if the path is replaced meanwhile.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fail(Code::fileSystem, QStringLiteral("Not a regular file: %1").arg(source));
        }
        // fdopen() takes over the descriptor on success, and zip_source_filep_create() then takes
        // over the stream. Each failure branch therefore closes just what is still owned here.
        FILE *stream = ::fdopen(fd, "rb");
        if (!stream) {
            ::close(fd);
            fail(Code::fileSystem, QStringLiteral("Could not read %1").arg(source));
        }
        zip_error_t sourceError;
        zip_error_init(&sourceError);
        zip_source_t *zipSource = zip_source_filep_create(stream, 0, -1, &sourceError);
        if (!zipSource) {
            std::fclose(stream);
            const QString text = QString::fromUtf8(zip_error_strerror(&sourceError));
            zip_error_fini(&sourceError);
            fail(Code::archive, QStringLiteral("Could not read %1: %2").arg(source, text));
        }
        zip_error_fini(&sourceError);
        const zip_int64_t index =
            zip_file_add(archive.get(), entryPath.toUtf8().constData(), zipSource, ZIP_FL_ENC_UTF_8);
        // After a successful add the archive owns the source; only a failed add leaves it to be
        // freed here.
        if (index < 0) {
            zip_source_free(zipSource);
            fail(Code::archive, QStringLiteral("Could not add %1: %2").arg(entryPath, zipErrorText(archive.get())));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (storesUncompressed(entryPath))
            zip_set_file_compression(archive.get(), i, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 1);
        // The Unix mode sits in the upper 16 bits: S_IFREG | 0644 is 0x81A4, stored as 0x81A40000.
        // unzipArchive() shifts it back down to read the type.
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | 0644) << 16);
    }

    // On failure the handle still owns the archive and discards it; on success zip_close() has
    // freed it, hence the release() afterwards.
    if (zip_close(archive.get()) != 0)
        fail(Code::archive,
             QStringLiteral("Could not write the archive %1: %2").arg(archivePath, zipErrorText(archive.get())));
    (void)archive.release(); // closed
}

struct PlannedEntry {
    zip_uint64_t index;
    QString path; // relative, validated
    bool isFolder;
};

// Creates each folder of `relative` below `root`, refusing any part that is a link.
void makeFoldersInside(const QString &root, const QStringList &parts)
{
    QString path = root;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray p = encoded(path);
        struct stat st {};
        if (::lstat(p.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                fail(Code::unsafeEntry,
                     QStringLiteral("Archive entry would pass through %1, which is not a folder").arg(path));
            continue;
        }
        if (::mkdir(p.constData(), 0755) != 0 && errno != EEXIST)
            fail(Code::fileSystem, QStringLiteral("Could not create the folder %1: %2").arg(path, errnoText(errno)));
    }
}

void unzipArchive(const QUrl &archiveURL, const QUrl &destinationURL)
{
    const QString archivePath = localPath(archiveURL);
    // cleanPath() drops a trailing slash, so the slash added before each entry path is not
    // doubled.
    const QString destination = QDir::cleanPath(localPath(destinationURL));

    int errorCode = 0;
    ZipHandle archive(zip_open(encoded(archivePath).constData(), ZIP_RDONLY, &errorCode));
    if (!archive)
        fail(Code::archive,
             QStringLiteral("Could not open the archive %1: %2").arg(archivePath, zipErrorText(errorCode)));

    // Check every entry before anything is written.
    QList<PlannedEntry> plan;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t n = 0; n < count; ++n) {
        const auto index = static_cast<zip_uint64_t>(n);
        const char *rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            fail(Code::archive,
                 QStringLiteral("Could not read the archive %1: %2").arg(archivePath, zipErrorText(archive.get())));
        QString name = QString::fromUtf8(rawName);
        // Zip marks a folder by a trailing slash. It is chopped before validation, which refuses
        // empty parts: "a/b/" is checked as "a/b", while a lone "/" becomes empty and is refused.
        const bool isFolder = name.endsWith(QLatin1Char('/'));
        if (isFolder)
            name.chop(1);
        if (!isSafeArchiveEntryPath(name))
            fail(Code::invalidEntryPath,
                 QStringLiteral("Invalid entry path in archive: \"%1\"").arg(QString::fromUtf8(rawName)));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX) {
            // For a symbolic link with mode 0120777 the masked type is 0120000, which is neither
            // file nor folder. Type 0 passes, because an entry need not carry a Unix file type.
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                fail(Code::unsafeEntry, QStringLiteral("Archive entry is a link or special file: \"%1\"").arg(name));
            // Without this test such an entry would be written as a file, since the write pass
            // goes by isFolder alone.
            if (type == S_IFDIR && !isFolder)
                fail(Code::unsafeEntry,
                     QStringLiteral("Archive entry is a folder without a folder name: \"%1\"").arg(name));
        }
        plan.append({index, name, isFolder});
    }

    createDirectoryAt(destination);
    for (const PlannedEntry &entry : plan) {
        QStringList parts = entry.path.split(QLatin1Char('/'));
        // For "a/b.wav", takeLast() leaves just "a" as the folder to make; a folder entry keeps
        // all its parts.
        const QString fileName = entry.isFolder ? QString() : parts.takeLast();
        makeFoldersInside(destination, parts);
        if (entry.isFolder)
            continue;

        const QString target = destination + QLatin1Char('/') + entry.path;
        // O_NOFOLLOW refuses a link already sitting at the target's own name; the folders before
        // it were checked in makeFoldersInside(). An existing regular file is overwritten.
        const int fd = ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            fail(Code::fileSystem, QStringLiteral("Could not write %1: %2").arg(target, errnoText(errno)));
        zip_file_t *input = zip_fopen_index(archive.get(), entry.index, 0);
        if (!input) {
            ::close(fd);
            fail(Code::archive,
                 QStringLiteral("Could not read %1 from the archive: %2").arg(entry.path, zipErrorText(archive.get())));
        }
        char buffer[64 * 1024];
        zip_int64_t got = 0;
        while ((got = zip_fread(input, buffer, sizeof buffer)) > 0) {
            const char *at = buffer;
            auto left = static_cast<size_t>(got);
            while (left > 0) {
                // write() may take fewer bytes than asked: if 40000 of 65536 are written, the loop
                // goes on at offset 40000 with 25536 left. An interrupted call is repeated.
                const ssize_t written = ::write(fd, at, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    // Saved first, because the two closes can change errno.
                    const int e = errno;
                    zip_fclose(input);
                    ::close(fd);
                    fail(Code::fileSystem, QStringLiteral("Could not write %1: %2").arg(target, errnoText(e)));
                }
                at += written;
                left -= static_cast<size_t>(written);
            }
        }
        // zip_fread() gives 0 at the end of the entry and a negative number on error. The error
        // text belongs to input, so it is copied before zip_fclose() frees it.
        const bool readFailed = got < 0;
        const QString readError = readFailed ? QString::fromUtf8(zip_file_strerror(input)) : QString();
        zip_fclose(input);
        // close() can report a delayed write error. It is evaluated first, so the descriptor is
        // closed in either case, but an earlier read failure is the one reported.
        if (::close(fd) != 0 && !readFailed)
            fail(Code::fileSystem, QStringLiteral("Could not write %1: %2").arg(target, errnoText(errno)));
        if (readFailed)
            fail(Code::archive, QStringLiteral("Could not read %1 from the archive: %2").arg(entry.path, readError));
    }
}

} // namespace

// Accepts relative paths of plain parts joined by forward slashes, such as "a/b.wav". Both archive
// directions rely on it, so a change here alters what can be packed as well as what can be
// unpacked.
bool isSafeArchiveEntryPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(u'\0')))
        return false;
    // "C:..." would be a drive on other systems' extractors.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Empty parts come from "a//b" or a trailing slash. A ".." part could climb out of the
        // destination folder, while a name such as "..a" is accepted.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

FileClient FileClient::live()
{
    return {
        .temporaryDirectory = [] { return QUrl::fromLocalFile(privateTemporaryDirectory()); },
        .documentDirectory =
            [] {
                const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
                if (path.isEmpty())
                    fail(Code::fileSystem, QStringLiteral("No data folder for this application"));
                // writableLocation() only names the folder and does not create it, so each call
                // makes sure it exists.
                createDirectoryAt(path);
                return QUrl::fromLocalFile(path);
            },
        .removeItem = [](const QUrl &url) { removePath(localPath(url)); },
        .moveItem = [](const QUrl &source, const QUrl &destination,
                       bool overwrite) { moveItemAt(localPath(source), localPath(destination), overwrite); },
        .createDirectory = [](const QUrl &url) { createDirectoryAt(localPath(url)); },
        .zipFilesWithEntryPaths = zipFiles,
        .unzipItem = unzipArchive,
    };
}

FileClient FileClient::live(const QString &temporaryDirectory, const QString &documentDirectory)
{
    // Keeps the other operations of the default client and replaces just the two folder lookups.
    // The paths are captured by value, and each folder is created when it is asked for, not here.
    FileClient client = live();
    client.temporaryDirectory = [temporaryDirectory] {
        createDirectoryAt(temporaryDirectory);
        return QUrl::fromLocalFile(temporaryDirectory);
    };
    client.documentDirectory = [documentDirectory] {
        createDirectoryAt(documentDirectory);
        return QUrl::fromLocalFile(documentDirectory);
    };
    return client;
}

FileClient FileClient::unimplemented()
{
    FileClient c;
    c.temporaryDirectory = ::unimplemented<decltype(c.temporaryDirectory)>("FileClient.temporaryDirectory");
    c.documentDirectory = ::unimplemented<decltype(c.documentDirectory)>("FileClient.documentDirectory");
    c.removeItem = ::unimplemented<decltype(c.removeItem)>("FileClient.removeItem");
    c.moveItem = ::unimplemented<decltype(c.moveItem)>("FileClient.moveItem");
    c.createDirectory = ::unimplemented<decltype(c.createDirectory)>("FileClient.createDirectory");
    c.zipFilesWithEntryPaths = ::unimplemented<decltype(c.zipFilesWithEntryPaths)>("FileClient.zipFilesWithEntryPaths");
    c.unzipItem = ::unimplemented<decltype(c.unzipItem)>("FileClient.unzipItem");
    return c;
}
