/*
 * Runs the file client against real files: removing, moving and creating items, and packing and
 * unpacking zip archives. Archives are inspected and crafted with libzip directly, so the client's
 * output is judged by an independent reader and its input can hold entries that its own packing
 * refuses. Each test and data row gets a folder of its own, which init() empties and hands to a
 * new client. Refusals are compared by error code, and many tests then look at the disk to see
 * that nothing was written or replaced.
 */
#include "Core/Client/FileClient.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

using Entries = QList<std::pair<QString, QUrl>>;

// Creates the missing parent folders first. A failing QVERIFY in a helper only returns from the
// helper: the test is marked as failed but its caller goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, just like an empty file, so callers compare with
// content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Entry names and contents of an archive, as libzip itself reads them.
QMap<QString, QByteArray> archiveContents(const QString &path)
{
    // A map keeps one value per name, so of two entries with the same name only the later one
    // would show.
    QMap<QString, QByteArray> result;
    int error = 0;
    // ZIP_RDONLY keeps libzip from changing the archive. If it cannot be opened, the empty map
    // makes the caller's comparisons fail.
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!za)
        return result;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
        QByteArray data;
        // An entry that cannot be opened is still listed, with empty data.
        if (zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            char buffer[4096];
            zip_int64_t n;
            while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
                data.append(buffer, n);
            zip_fclose(f);
        }
        result.insert(name, data);
    }
    // Frees the handle without writing anything back, unlike zip_close().
    zip_discard(za);
    return result;
}

// A hand-made archive: entries by raw name, optionally marked as a Unix link.
struct CraftedEntry {
    QByteArray name;
    QByteArray data;
    // Sets only the file type in the entry's attributes. The link target is the entry's data, as
    // usual for links in Unix zip archives.
    bool symlink = false;
};

void craftArchive(const QString &path, const QList<CraftedEntry> &entries)
{
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(za);
    for (const CraftedEntry &e : entries) {
        // The extra byte keeps the size above zero, since malloc(0) may return null. The data is
        // copied because libzip reads it only in zip_close().
        void *copy = malloc(size_t(e.data.size()) + 1);
        memcpy(copy, e.data.constData(), size_t(e.data.size()));
        // The last argument passes ownership of the buffer to libzip, which releases it with
        // free(); that is why it comes from malloc() and is not freed here.
        zip_source_t *source = zip_source_buffer(za, copy, zip_uint64_t(e.data.size()), 1);
        QVERIFY(source);
        // ZIP_FL_ENC_RAW keeps names such as "../x" exactly as given.
        const zip_int64_t index = zip_file_add(za, e.name.constData(), source, ZIP_FL_ENC_RAW);
        QVERIFY2(index >= 0, zip_strerror(za));
        // The Unix mode goes in the upper 16 bits of the external attributes, hence the shift
        // below. A link becomes octal 120777 and a plain file 100644.
        const zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    // The archive is written to disk only here, so errors in the sources also surface at this
    // point.
    QVERIFY2(zip_close(za) == 0, zip_strerror(za));
}

// Lists folders as well as files, hidden ones and broken links included, so a stray item of any
// such kind shows up in a comparison. Sorting removes the dependence on directory order. A root
// that does not exist gives an empty list.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

// Lets a whole entry list be a column of test data.
Q_DECLARE_METATYPE(QList<CraftedEntry>)

class TestPlatformFileClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_dir; // this test function's own folder
    FileClient m_files;

    QString path(const QString &relative) const { return m_dir + QLatin1Char('/') + relative; }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }

    // Turns the expected exception into a value that QCOMPARE can check. Exceptions of other types
    // are not caught and fail the test.
    template <typename F> FileClientError::Code failureCode(F &&call)
    {
        try {
            call();
        } catch (const FileClientError &e) {
            return e.code;
        }
        // Returned when nothing was thrown. It equals none of the codes the tests expect, so a
        // call that wrongly succeeds fails the comparison.
        return FileClientError::Code(-1);
    }

private slots:
    // The folder name joins the test function and the data tag, so rows do not see each other's
    // files. A slash in a tag would add a folder level and is replaced. "tmp" and "data" are only
    // named here, not created.
    void init()
    {
        QVERIFY(m_root.isValid());
        m_dir = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "_"
                                + QString::fromLatin1(QTest::currentDataTag()).replace('/', '_'));
        QDir(m_dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir));
        m_files = FileClient::live(path("tmp"), path("data"));
    }

    // lstat() does not follow links, so a link pointing to a proper directory would fail the
    // S_ISDIR check. The mask drops the file type bits, leaving 0700: access for the owner alone.
    void liveTemporaryDirectoryIsPrivate()
    {
        const QString dir = FileClient::live().temporaryDirectory().toLocalFile();
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QVERIFY(dir != QDir::tempPath());
    }

    void removeMoveAndCreate()
    {
        writeFile(path("a/b.txt"), "b");
        m_files.removeItem(url("missing")); // nothing there: no error
        m_files.createDirectory(url("x/y/z"));
        m_files.createDirectory(url("x/y/z")); // existing: no error
        QVERIFY(QFileInfo(path("x/y/z")).isDir());
        QCOMPARE(failureCode([&] { m_files.createDirectory(url("a/b.txt")); }), FileClientError::Code::fileSystem);

        writeFile(path("dest.txt"), "old");
        // Without the replace flag an existing destination is an error, and its content must
        // survive the attempt.
        QCOMPARE(failureCode([&] { m_files.moveItem(url("a/b.txt"), url("dest.txt"), false); }),
                 FileClientError::Code::fileSystem);
        QCOMPARE(readFile(path("dest.txt")), QByteArray("old"));
        m_files.moveItem(url("a/b.txt"), url("dest.txt"), true);
        QCOMPARE(readFile(path("dest.txt")), QByteArray("b"));
        QVERIFY(!QFile::exists(path("a/b.txt")));
        // The source has just been moved away. The replace flag concerns the destination only and
        // does not excuse a missing source.
        QCOMPARE(failureCode([&] { m_files.moveItem(url("a/b.txt"), url("other.txt"), true); }),
                 FileClientError::Code::fileSystem);

        m_files.removeItem(url("a"));
        m_files.removeItem(url("x"));
        QVERIFY(!QFileInfo::exists(path("a")) && !QFileInfo::exists(path("x")));
    }

    // Removal must take away the link itself and not descend into the folder behind it.
    // isSymLink() looks at the link, whatever its target is.
    void removingALinkKeepsItsTarget()
    {
        writeFile(path("keep/precious.txt"), "p");
        QVERIFY(QFile::link(path("keep"), path("link")));
        m_files.removeItem(url("link"));
        QVERIFY(!QFileInfo(path("link")).isSymLink());
        QCOMPARE(readFile(path("keep/precious.txt")), QByteArray("p"));
    }

    // Entry names are independent of the source names, and both may hold non-ASCII characters. The
    // 5000 byte file is larger than the 4096 byte buffer of archiveContents(), so reading it back
    // takes more than one round.
    void zipHoldsEachFileUnderItsEntryPath()
    {
        writeFile(path("src/drums.wav"), QByteArray(5000, 'd'));
        writeFile(path("src/bass.m4a"), "bass-data");
        writeFile(path("src/日本.wav"), "ja");
        const Entries entries{{"Song/Drum.wav", url("src/drums.wav")},
                              {"Song/Stems/Bass.m4a", url("src/bass.m4a")},
                              {"ドラム.wav", url("src/日本.wav")}};
        m_files.zipFilesWithEntryPaths(entries, url("out.zip"));

        const auto contents = archiveContents(path("out.zip"));
        QCOMPARE(contents.value("Song/Drum.wav"), QByteArray(5000, 'd'));
        QCOMPARE(contents.value("Song/Stems/Bass.m4a"), QByteArray("bass-data"));
        QCOMPARE(contents.value("ドラム.wav"), QByteArray("ja"));
        // No folders were passed in: the client derives these entries from the paths, so
        // "Song/Stems/Bass.m4a" yields "Song/" and "Song/Stems/".
        QVERIFY(contents.contains("Song/") && contents.contains("Song/Stems/"));

        // And back: the own extraction gives the same tree.
        m_files.unzipItem(url("out.zip"), url("unpacked"));
        QCOMPARE(filesUnder(path("unpacked")),
                 (QStringList{"Song", "Song/Drum.wav", "Song/Stems", "Song/Stems/Bass.m4a", "ドラム.wav"}));
        QCOMPARE(readFile(path("unpacked/Song/Stems/Bass.m4a")), QByteArray("bass-data"));
    }

    // The second call must start afresh. Adding to the existing archive would leave "one.txt" in
    // it.
    void zipReplacesAnOlderArchive()
    {
        writeFile(path("one.txt"), "1");
        writeFile(path("two.txt"), "2");
        m_files.zipFilesWithEntryPaths({{"one.txt", url("one.txt")}}, url("out.zip"));
        m_files.zipFilesWithEntryPaths({{"two.txt", url("two.txt")}}, url("out.zip"));
        QCOMPARE(archiveContents(path("out.zip")).keys(), QStringList{"two.txt"});
    }

    void zipRefusesEntriesThatLeaveTheArchive_data()
    {
        QTest::addColumn<QString>("entryPath");
        QTest::newRow("parent") << "../evil.wav";
        // The first ".." cancels "Song" and the second climbs above the root, so looking only at
        // the start of the path would miss it.
        QTest::newRow("parent inside") << "Song/../../evil.wav";
        QTest::newRow("absolute") << "/etc/evil.wav";
        QTest::newRow("dot") << "./a.wav";
        QTest::newRow("empty part") << "Song//a.wav";
        QTest::newRow("folder only") << "Song/";
        QTest::newRow("backslash") << "..\\evil.wav";
        QTest::newRow("drive") << "C:evil.wav";
        QTest::newRow("empty") << "";
        QTest::newRow("just dots") << "..";
    }
    // The bad entry comes second, after a good one. The old output must still be intact byte for
    // byte, so a refusal may not depend on having replaced it already.
    void zipRefusesEntriesThatLeaveTheArchive()
    {
        QFETCH(QString, entryPath);
        writeFile(path("f.wav"), "f");
        writeFile(path("out.zip"), "previous archive");
        QCOMPARE(
            failureCode([&] {
                m_files.zipFilesWithEntryPaths({{"fine.wav", url("f.wav")}, {entryPath, url("f.wav")}}, url("out.zip"));
            }),
            FileClientError::Code::invalidEntryPath);
        QCOMPARE(readFile(path("out.zip")), QByteArray("previous archive")); // untouched
        QVERIFY(!isSafeArchiveEntryPath(entryPath));
    }

    // The codes separate the causes: a repeated entry path is invalidEntryPath, a source that is a
    // link or missing is fileSystem, and an output that cannot be created is archive. None of the
    // refusals may leave an "o.zip" behind.
    void zipRefusesDuplicatesLinksAndMissingFiles()
    {
        writeFile(path("f.wav"), "f");
        writeFile(path("secret.txt"), "secret");
        QVERIFY(QFile::link(path("secret.txt"), path("link.wav")));
        QCOMPARE(failureCode([&] {
                     m_files.zipFilesWithEntryPaths({{"a.wav", url("f.wav")}, {"a.wav", url("f.wav")}}, url("o.zip"));
                 }),
                 FileClientError::Code::invalidEntryPath);
        QCOMPARE(failureCode([&] {
                     m_files.zipFilesWithEntryPaths({{"a.wav", url("link.wav")}}, url("o.zip"));
                 }),
                 FileClientError::Code::fileSystem);
        QCOMPARE(failureCode([&] {
                     m_files.zipFilesWithEntryPaths({{"a.wav", url("missing.wav")}}, url("o.zip"));
                 }),
                 FileClientError::Code::fileSystem);
        QCOMPARE(failureCode([&] {
                     m_files.zipFilesWithEntryPaths({{"a.wav", url("f.wav")}}, url("no/such/dir/o.zip"));
                 }),
                 FileClientError::Code::archive);
        QVERIFY(!QFile::exists(path("o.zip")));
    }

    // Opening a FIFO for reading normally waits until a writer opens it, so a client that simply
    // opens its sources would hang here. The work runs on a second thread so that the test can
    // time it out.
    void zipRefusesAFifoWithoutBlocking()
    {
        QVERIFY(::mkfifo(QFile::encodeName(path("pipe.wav")).constData(), 0600) == 0);
        auto zipping = std::async(std::launch::async, [this] {
            return failureCode([&] { m_files.zipFilesWithEntryPaths({{"a.wav", url("pipe.wav")}}, url("o.zip")); });
        });
        if (zipping.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            // A writer come and gone lets the blocked open return, so that the thread ends.
            const int writer = ::open(QFile::encodeName(path("pipe.wav")).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            // The destructor of a future from std::async waits for its thread, so the thread has
            // to end before QFAIL returns from this function.
            zipping.wait();
            QFAIL("zipping a FIFO blocked until a writer came");
        }
        QCOMPARE(zipping.get(), FileClientError::Code::fileSystem);
        QVERIFY(!QFile::exists(path("o.zip")));
    }

    void unzipRefusesCraftedArchives_data()
    {
        QTest::addColumn<QList<CraftedEntry>>("entries");
        QTest::addColumn<int>("code");
        const int invalid = int(FileClientError::Code::invalidEntryPath);
        const int unsafe = int(FileClientError::Code::unsafeEntry);
        // Placed before the bad entry in most rows: "fine.txt" must not appear either, so the
        // archive has to be refused as a whole.
        const CraftedEntry fine{"fine.txt", "fine"};
        QTest::newRow("parent") << QList<CraftedEntry>{fine, {"../escaped.txt", "x"}} << invalid;
        QTest::newRow("parent inside") << QList<CraftedEntry>{fine, {"a/../../escaped.txt", "x"}} << invalid;
        QTest::newRow("absolute") << QList<CraftedEntry>{fine, {"/tmp/escaped.txt", "x"}} << invalid;
        QTest::newRow("backslashes") << QList<CraftedEntry>{fine, {"..\\escaped.txt", "x"}} << invalid;
        QTest::newRow("symlink entry") << QList<CraftedEntry>{fine, {"link", "/etc", true}} << unsafe;
        QTest::newRow("symlink then through it")
            << QList<CraftedEntry>{{"link", "..", true}, {"link/escaped.txt", "x"}} << unsafe;
    }
    // Unpacks two levels down, so "../escaped.txt" would land in "out" and be listed. The second
    // listing also shows that the destination folder itself was not created.
    void unzipRefusesCraftedArchives()
    {
        QFETCH(QList<CraftedEntry>, entries);
        QFETCH(int, code);
        craftArchive(path("crafted.zip"), entries);
        QCOMPARE(int(failureCode([&] { m_files.unzipItem(url("crafted.zip"), url("out/inner")); })), code);
        // Nothing was written, inside or outside the destination.
        QCOMPARE(filesUnder(path("out")), QStringList());
        QCOMPARE(filesUnder(m_dir), QStringList{"crafted.zip"});
    }

    // Here the archives are harmless and the links are in the destination. In the first case a
    // folder on the way, "dest/sub", leads outside; in the second the target file itself is a
    // link. The codes differ, unsafeEntry and then fileSystem, but in both cases nothing outside
    // may change.
    void unzipDoesNotFollowLinksAlreadyInTheDestination()
    {
        craftArchive(path("a.zip"), {{"sub/escaped.txt", "x"}});
        QVERIFY(QDir().mkpath(path("outside")));
        QVERIFY(QDir().mkpath(path("dest")));
        QVERIFY(QFile::link(path("outside"), path("dest/sub")));
        QCOMPARE(failureCode([&] { m_files.unzipItem(url("a.zip"), url("dest")); }),
                 FileClientError::Code::unsafeEntry);
        QCOMPARE(filesUnder(path("outside")), QStringList());

        craftArchive(path("b.zip"), {{"target.txt", "x"}});
        writeFile(path("outside/victim.txt"), "victim");
        QVERIFY(QFile::link(path("outside/victim.txt"), path("dest/target.txt")));
        QCOMPARE(failureCode([&] { m_files.unzipItem(url("b.zip"), url("dest")); }), FileClientError::Code::fileSystem);
        QCOMPARE(readFile(path("outside/victim.txt")), QByteArray("victim"));
    }

    // A file that is no zip and a file that is missing share one code, because both fail when the
    // archive is opened.
    void unzipOfSomethingElseFails()
    {
        writeFile(path("not.zip"), "this is no archive");
        QCOMPARE(failureCode([&] { m_files.unzipItem(url("not.zip"), url("out")); }), FileClientError::Code::archive);
        QCOMPARE(failureCode([&] { m_files.unzipItem(url("missing.zip"), url("out")); }),
                 FileClientError::Code::archive);
    }

    // The client returns the folders given to live() in init(), and the temporary one exists by
    // the time it is used. A URL that is not a local file is refused as a fileSystem error.
    void foldersComeFromTheClient()
    {
        QCOMPARE(m_files.temporaryDirectory(), url("tmp"));
        QVERIFY(QFileInfo(path("tmp")).isDir());
        QCOMPARE(m_files.documentDirectory(), url("data"));
        QCOMPARE(failureCode([&] { m_files.removeItem(QUrl("https://example.invalid/file")); }),
                 FileClientError::Code::fileSystem);
    }
};

QTEST_GUILESS_MAIN(TestPlatformFileClient)
#include "tst_PlatformFileClient.moc"
