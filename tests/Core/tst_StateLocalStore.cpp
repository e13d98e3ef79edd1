/*
 * Saves project graphs through LocalStore into SQLite files and checks what comes back, what rows
 * remain and how old, newer or damaged files are treated. bigProject builds the graph, saveProject
 * writes it, and toV3Project on a fetched entity rebuilds it; both sides pass through
 * withoutLocalIds before they are compared. rowCounts and execOn open their own connections to the
 * same file, to count rows or alter them outside the store. Started with --writer the program
 * becomes a child that saves without end, so that a test can kill it in the middle of a write.
 */
#include "Core/CoreData/LocalStore.h"
#include "Core/CoreData/StoredProjectMapping.h"
#include "Core/CoreData/VocalTrack.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

using Strength = V3CompositionEntry::Strength;

namespace {

// The content depends only on the two arguments, so two calls with equal arguments give samples
// that differ at most in the chord progression's local id.
V3Sample sample(const QString &id, bool withChords)
{
    V3Sample s;
    s.id = id;
    s.name = "Sample " + id;
    s.stemId = V3Stem::bass;
    s.stemName = "Bass";
    s.packId = "pack";
    s.packName = "Pack";
    s.chordId = "c1";
    s.instrumentId = "i";
    s.instrumentName = "Instrument";
    s.phraseId = "p";
    s.paths = {"https://h/" + id + "_120_bs_h1_001.wav", "https://h/" + id + "_120_bs_h2_001.wav"};
    s.genres = {{"funk", "Funk"}};
    s.originalBpm = 120;
    s.bpmRange = {100, 130};
    s.bpms = QList<qint64>{110, 120};
    if (withChords) {
        V3ChordProgression c;
        c.key = ScaleKey::aMinor;
        c.keyId = "am";
        c.progression = "Am-F+C-G";
        c.progressionDegrees = QList<qint64>{9, 5, 0, 7};
        s.chordProgression = c;
    }
    return s;
}

// A project of `tracks` tracks with `blocks` blocks each, both arrangements.
V3Project bigProject(int tracks, int blocks, const QString &marker = "P")
{
    V3Project p;
    p.name = marker;
    p.key = ScaleKey::dMinor;
    p.bpm = 124;
    p.composition = V3Composition{};
    p.compositionForExtension = V3Composition{};
    for (int t = 0; t < tracks; ++t) {
        V3Track track;
        track.id = QStringLiteral("track-%1").arg(t);
        track.stem = t % 2 ? V3Stem::drums : V3Stem::bass;
        track.stemName = marker;
        // The steps 0, 0.25, 0.5 and 0.75 are exact in binary, so the volume can be compared for
        // equality after the round trip.
        track.volume = 0.25 * (t % 4);
        // Off for tracks 0, 3 and 6, so even a project with a single track has an outro switch
        // that differs from true.
        track.outroEnabled = t % 3 != 0;
        for (int s = 0; s < 3; ++s)
            track.samples.append(sample(QStringLiteral("%1-%2").arg(t).arg(s), s == 0));
        track.effects = QList<V3TrackEffect>{V3TrackEffect::make("reverb", 0.5), V3TrackEffect::make("delay", 0.1)};
        QList<V3CompositionEntry> list;
        for (int b = 0; b < blocks; ++b) {
            V3CompositionEntry e;
            e.strength = Strength(b % 4);
            // Each track has three samples, which keeps the index in range. Effects sit on blocks
            // 0, 5, 10 and so on, so even a project of one block has rows in composition_effect.
            e.sampleIndex = b % 3;
            if (b % 5 == 0)
                e.effects = {V3CompositionEffect::make("wah", 0.3), V3CompositionEffect::make("chorus", 0.6)};
            list.append(e);
        }
        p.trackData.tracks.append(track);
        p.composition->insert(track.id, list);
        // The two arrangements differ in length, for example 40 and 21 blocks, so reading one in
        // place of the other is noticed. For one or two blocks the lengths are equal.
        p.compositionForExtension->insert(track.id, list.mid(0, blocks / 2 + 1));
    }
    return p;
}

// The project without the ids that the store makes afresh on every read.
V3Project withoutLocalIds(V3Project p)
{
    p.trackData.id = QUuid();
    for (V3Track &t : p.trackData.tracks) {
        if (t.effects) {
            for (auto &e : *t.effects)
                e.id = QUuid();
        }
        for (V3Sample &s : t.samples) {
            if (s.chordProgression)
                s.chordProgression->id = QUuid();
        }
    }
    // Pointers are listed because an initializer list of the optionals themselves would hold
    // copies, and clearing ids in those would not reach p.
    for (auto *composition : {&p.composition, &p.compositionForExtension}) {
        if (!*composition)
            continue;
        for (auto &blocks : **composition) {
            for (auto &b : blocks) {
                b.id = QUuid();
                for (auto &e : b.effects)
                    e.id = QUuid();
            }
        }
    }
    return p;
}

// Opens a second, named connection beside the store's own, so it sees only what has been committed
// to the file.
QMap<QString, qint64> rowCounts(const QString &path)
{
    QMap<QString, qint64> counts;
    {
        // The inner block destroys both the database handle and the query before removeDatabase is
        // called; Qt warns that the connection is still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        for (const char *table : {"project", "track_data", "track", "sample", "chord_progression", "track_effect",
                                  "composition_entry", "composition_effect"}) {
            // A table name cannot be bound as a query parameter, so it is joined to the text. The
            // names come from the fixed list above.
            q.exec(QStringLiteral("SELECT count(*) FROM ") + table);
            q.next();
            counts.insert(table, q.value(0).toLongLong());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("inspect");
    return counts;
}

void execOn(const QString &path, const QString &statement)
{
    {
        // Works as in rowCounts, with its own connection name so that the two do not replace each
        // other's connection.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "edit");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(statement));
        db.close();
    }
    QSqlDatabase::removeDatabase("edit");
}

// Child mode: saves ever new versions of one project until it is killed.
int runWriter(const QString &path)
{
    LocalStore store(path);
    V3Project project = bigProject(8, 40, "v0");
    store.saveProject(project);
    // Printed only once the first save has returned, so the parent knows that a complete copy
    // exists before it kills this process. Output to a pipe is buffered, and without the flush the
    // parent would wait in vain.
    std::puts("ready");
    std::fflush(stdout);
    for (int version = 1;; ++version) {
        // The number of tracks and blocks follows from the version: version 1 has 9 tracks of 41
        // blocks, version 2 has 10 of 42. The parent recomputes both from the name it reads.
        const V3Project next = bigProject(8 + version % 3, 40 + version % 7, QStringLiteral("v%1").arg(version));
        V3Project keep = next;
        // bigProject gives each project a new id. Taking over the first one makes each save
        // rewrite the same project instead of adding another.
        keep.id = project.id;
        store.saveProject(keep);
    }
}

} // namespace

// Each test uses a file name of its own in the shared temporary folder, so no test sees rows from
// another.
class StateLocalStoreTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void savedTwiceKeepsOneRowSetAndReadsBackEqual()
    {
        const QString file = path("twice.sqlite");
        LocalStore store(file);
        QVERIFY(store.isUsable());
        const V3Project project = bigProject(8, 40);
        const V3ProjectEntity first = store.saveProject(project);
        const auto counts = rowCounts(file);
        QCOMPARE(counts.value("track"), 8);
        // Lets the clock move on, because modifiedAt of the second save must be strictly later
        // than that of the first.
        QTest::qWait(5);
        const V3ProjectEntity second = store.saveProject(project);
        QCOMPARE(rowCounts(file), counts);
        // An unchanged row id and creation time show that the project was updated in place and not
        // deleted and inserted again.
        QCOMPARE(second.rowId, first.rowId);
        QCOMPARE(second.createdAt, first.createdAt);
        QVERIFY(second.modifiedAt > first.modifiedAt);

        const auto back = second.toV3Project();
        QVERIFY(back);
        // toV3Project normalises the composition lengths on the way out, so the expected project
        // needs the same step.
        QCOMPARE(withoutLocalIds(*back), withoutLocalIds(project.normalizingCompositionLengths()));
    }

    void updateRewritesInPlaceAndDropsWhatWentAway()
    {
        const QString file = path("diff.sqlite");
        LocalStore store(file);
        V3Project project = bigProject(3, 6);
        store.saveProject(project);
        project.trackData.tracks.removeAt(1);
        project.composition->remove("track-1");
        // Both arrangements are keyed by track id, so the removed track has to leave them too.
        // From here on index 1 means track-2.
        project.compositionForExtension->remove("track-1");
        project.trackData.tracks[0].samples[0].chordProgression.reset();
        project.trackData.tracks[0].samples[1].chordProgression = sample("x", true).chordProgression;
        project.trackData.tracks[0].samples[1].chordProgression->keyId = "changed";
        project.trackData.tracks[1].effects = QList<V3TrackEffect>{};
        project.trackData.tracks[0].effects->removeFirst();
        store.saveProject(project);
        const auto counts = rowCounts(file);
        // Two tracks of three samples leave 6 samples. Of their two chord progressions one is
        // removed and one added, which makes 2 again. Track-2 loses both effects and track-0 one
        // of two, so 1 remains.
        QCOMPARE(counts.value("track"), 2);
        QCOMPARE(counts.value("sample"), 6);
        QCOMPARE(counts.value("chord_progression"), 2);
        QCOMPARE(counts.value("track_effect"), 1);
        const V3Project back = *store.fetchProjectEntity(project.id)->toV3Project();
        QCOMPARE(back.trackData.tracks[0].samples[1].chordProgression->keyId, std::optional<QString>("changed"));
        QVERIFY(!back.trackData.tracks[0].samples[0].chordProgression);
        QVERIFY(!back.trackData.tracks[1].effects); // empty reads back absent
        V3Project expected = project.normalizingCompositionLengths();
        expected.trackData.tracks[1].effects.reset();
        QCOMPARE(withoutLocalIds(back), withoutLocalIds(expected));

        project.composition = V3Composition{};
        store.saveProject(project);
        // Emptied, then regenerated by normalisation on the way out.
        const V3Project regenerated = *store.fetchProjectEntity(project.id)->toV3Project();
        // The emptied arrangement comes back filled: 180 s at 124 bpm are 372 beats, which hold 23
        // runs of 16 beats with 4 beats left over.
        QCOMPARE(regenerated.composition->value("track-0").size(), 23); // 180 s at 124 bpm
    }

    void listingAndDeleting()
    {
        auto store = LocalStore::inMemory();
        V3Project b = bigProject(1, 2, "beta");
        V3Project a = bigProject(1, 2, "alpha");
        store->saveProject(b);
        store->saveProject(a);
        const auto all = store->fetchAllProjects();
        QCOMPARE(all.size(), 2);
        // Alpha was saved last and is listed first, so the list does not follow the order of
        // saving.
        QCOMPARE(all[0].name, QStringLiteral("alpha"));
        // An id that the store does not hold is accepted without an error and removes nothing; the
        // count of 1 further down depends on that.
        store->deleteProject(QUuid::createUuid());
        store->deleteProject(a.id);
        QVERIFY(!store->fetchProjectEntity(a.id));
        QCOMPARE(store->fetchAllProjects().size(), 1);
        store->saveContext();
    }

    void deletingTakesTheWholeGraph()
    {
        const QString file = path("delete.sqlite");
        LocalStore store(file);
        const V3Project p = bigProject(2, 4);
        store.saveProject(p);
        store.deleteProject(p.id);
        // The graph has rows in each of the eight counted tables before the deletion, effects and
        // chord progressions included, so a zero shows that the deletion reached that table.
        for (qint64 count : rowCounts(file))
            QCOMPARE(count, 0);
    }

    void damagedRowsReadWithFallbacks()
    {
        const QString file = path("damaged.sqlite");
        const V3Project p = bigProject(2, 4);
        {
            // The block closes the store before other connections change its rows, and the store
            // opened afterwards reads them fresh.
            LocalStore store(file);
            store.saveProject(p);
            store.saveProject(bigProject(1, 1, "nameless"));
        }
        execOn(file, "UPDATE track SET stem = 'zz' WHERE id = 'track-0'");
        // Only the first project saved has a track-1, and track_data_pk 1 is the first row of its
        // table.
        execOn(file, "UPDATE track SET stem = NULL WHERE id = 'track-1' AND track_data_pk = 1");
        execOn(file, "UPDATE composition_entry SET strength = 7 WHERE order_index = 0");
        execOn(file, "UPDATE project SET name = NULL WHERE name = 'nameless'");
        LocalStore store(file);
        const V3Project back = *store.fetchProjectEntity(p.id)->toV3Project();
        // One of the two damaged tracks is left out and the other reads as melody. bigProject
        // makes only bass and drums, so melody can only be the fallback.
        QCOMPARE(back.trackData.tracks.size(), 1);
        QCOMPARE(back.trackData.tracks[0].stem, V3Stem::melody);
        QCOMPARE(back.composition->value("track-0").first().strength, Strength::low);
        // Two projects were saved, and the one whose name is NULL does not appear in the list.
        QCOMPARE(store.fetchAllProjects().size(), 1);
    }

    void schemaVersionAndNewerStores()
    {
        const QString file = path("version.sqlite");
        {
            // Constructing the store is enough to create the file, its tables and its version
            // number.
            LocalStore store(file);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "ver");
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            q.exec("PRAGMA user_version");
            q.next();
            QCOMPARE(q.value(0).toInt(), LocalStore::schemaVersion);
            // The WAL mode is recorded in the database file, so a connection that never set it
            // reports it too.
            q.exec("PRAGMA journal_mode");
            q.next();
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            // A number above schemaVersion marks the file as written by a newer program. The store
            // then refuses it: it reports itself unusable and throws on saving, so the newer data
            // is not overwritten.
            q.exec("PRAGMA user_version = 99");
            db.close();
        }
        QSqlDatabase::removeDatabase("ver");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to load a persistent store: .*newer"));
        LocalStore store(file);
        QVERIFY(!store.isUsable());
        QVERIFY_THROWS_EXCEPTION(LocalStoreError, store.saveProject(bigProject(1, 1)));
    }

    // What the service sent that the domain cannot type stays with the stored
    // copy, through an insert and an update, fills included.
    void untypedValuesAreKept()
    {
        LocalStore store(path("untyped.sqlite"));
        V3Project p = bigProject(2, 2);
        p.trackData.tracks[0].untypedJson = {{"colour", "red"}};
        // This reference points into the lists of p and is used again after the first save, so
        // adding or removing tracks or samples in between could leave it dangling.
        V3Sample &s = p.trackData.tracks[1].samples[0];
        // 127.5 does not fit the whole-number bpms, and the 3 further down is no text for a path,
        // so both can only be kept as raw JSON.
        s.untypedJson = {{"bpms", QJsonArray{120, 127.5}}, {"loudness", QJsonObject{{"lufs", -14}}}};
        V3Sample fill = sample("fill", false);
        fill.stemId = V3Stem::fillStart;
        fill.untypedJson = {{"outro_path", 3}};
        s.fills = QList<V3Sample>{fill};
        store.saveProject(p);
        // A second store over the same file does the reading, so the values must have reached the
        // disk.
        QCOMPARE(withoutLocalIds(*LocalStore(path("untyped.sqlite")).fetchProjectEntity(p.id)->toV3Project()),
                 withoutLocalIds(p));

        p.trackData.tracks[0].untypedJson = {};
        // One set of values is cleared and another grows by a key, so the update has to write both
        // an emptied and a changed column.
        s.untypedJson.insert("chord_progression", QJsonObject{{"key", "C"}});
        store.saveProject(p);
        QCOMPARE(withoutLocalIds(*store.fetchProjectEntity(p.id)->toV3Project()), withoutLocalIds(p));
    }

    // A store of the first version is migrated in place: its projects stay,
    // and the outro switches have their table.
    void versionOneStoreIsMigrated()
    {
        const QString file = path("v1.sqlite");
        const V3Project project = bigProject(3, 4);
        {
            // The temporary store is gone at the end of this statement, which leaves the file
            // closed for the schema changes below.
            LocalStore(file).saveProject(project);
        }
        // The first version's schema, as a store written by it has it.
        execOn(file, "DROP TABLE remote_track_outro");
        execOn(file, "ALTER TABLE track DROP COLUMN untyped_json");
        execOn(file, "ALTER TABLE sample DROP COLUMN untyped_json");
        // The version number is what tells the store to migrate. With the current number left in
        // place it would take the altered tables for up to date.
        execOn(file, "PRAGMA user_version = 1");

        LocalStore store(file);
        QVERIFY(store.isUsable());
        QCOMPARE(rowCounts(file).value("track"), 3);
        QCOMPARE(withoutLocalIds(*store.fetchProjectEntity(project.id)->toV3Project()), withoutLocalIds(project));
        V3Project served = project;
        for (V3Track &t : served.trackData.tracks)
            t.outroEnabled = true;
        store.saveOutroSwitches("r", project);
        // In the project only track-0 has its outro off, while served has it on throughout. Equal
        // tracks therefore mean that the saved switch was applied, and a new store shows that it
        // came from the file.
        QCOMPARE(LocalStore(file).withOutroSwitches("r", served).trackData.tracks, project.trackData.tracks);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "ver2");
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            q.exec("PRAGMA user_version");
            q.next();
            // Written as a number and not as LocalStore::schemaVersion, so it has to be adapted
            // when the schema moves on.
            QCOMPARE(q.value(0).toInt(), 2);
            db.close();
        }
        QSqlDatabase::removeDatabase("ver2");
    }

    void killedMidWriteLeavesACompleteCopy()
    {
        const QString file = path("crash.sqlite");
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {"--writer", file});
        QVERIFY(writer.waitForStarted());
        // The child writes its first line after a complete save, hence the long limit. Killing it
        // earlier could leave a file without a project.
        QVERIFY(writer.waitForReadyRead(20000));
        QCOMPARE(writer.readLine().trimmed(), QByteArray("ready"));
        // Leaves the child time to get into its loop of saves, so the kill can fall at an
        // arbitrary point of one.
        QThread::msleep(400);
        writer.kill();
        // The process must have ended before the file is opened here, or it could still be
        // writing.
        QVERIFY(writer.waitForFinished());

        LocalStore store(file);
        const auto rows = store.fetchProjectEntities();
        QCOMPARE(rows.size(), 1);
        const auto project = rows.first().toV3Project();
        QVERIFY(project);
        QVERIFY(project->name.startsWith('v'));
        for (const V3Track &t : project->trackData.tracks)
            QCOMPARE(t.stemName, project->name); // one version throughout
        // Drops the leading v. Version 9, for example, must have 8 + 0 = 8 tracks and 40 + 2 = 42
        // blocks in the first arrangement, so a copy with rows from another version fails on the
        // counts.
        const int version = project->name.mid(1).toInt();
        QCOMPARE(project->trackData.tracks.size(), 8 + version % 3);
        QCOMPARE(project->composition->value("track-0").size(), 40 + version % 7);
    }

    void vocalTrackNotifiesRealChanges()
    {
        VocalTrack take;
        QSignalSpy volume(&take, &VocalTrack::volumeChanged);
        QSignalSpy style(&take, &VocalTrack::artistEffectStyleIDChanged);
        take.setVolume(0.5f);
        // Setting the value it already has must not notify again, so the count stays at 1.
        take.setVolume(0.5f);
        QCOMPARE(volume.count(), 1);
        take.setArtistEffectStyle(ArtistEffectStyle::haze());
        QCOMPARE(take.artistEffectStyleID(), std::optional<QString>(ArtistEffectStyle::haze().id()));
        QCOMPARE(take.artistEffectStyle(), std::optional<ArtistEffectStyle>(ArtistEffectStyle::haze()));
        // An unknown id is still stored and notified, but no style is found for it. With the known
        // style before and the reset after, that makes the 3 notifications.
        take.setArtistEffectStyleID(QString("no-such-style"));
        QVERIFY(!take.artistEffectStyle());
        take.setArtistEffectStyle(std::nullopt);
        QVERIFY(!take.artistEffectStyleID());
        QCOMPARE(style.count(), 3);
    }

    void genreCoding()
    {
        QCOMPARE(*V3JSONCoding::encode({}), QByteArray("{}"));
        QVERIFY(!V3JSONCoding::decode(QByteArray("[1]")));
        // One value that is not a string makes the whole object fail to decode; the entry is not
        // merely skipped. An array and an absent input give no map either.
        QVERIFY(!V3JSONCoding::decode(QByteArray("{\"a\":1}")));
        QVERIFY(!V3JSONCoding::decode(std::nullopt));
        QCOMPARE(V3JSONCoding::decode(QByteArray("{\"a\":\"b\"}"))->value("a"), QStringLiteral("b"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child never returns from runWriter, so the test object below is created only in the
    // parent or in a normal run.
    if (argc == 3 && QByteArray(argv[1]) == "--writer")
        return runWriter(QString::fromLocal8Bit(argv[2]));
    StateLocalStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StateLocalStore.moc"
