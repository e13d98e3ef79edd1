/*
 * Keeps projects in a SQLite database behind one named Qt connection. The constructor opens and
 * migrates the database; if that fails, the error text is kept and requireUsable() throws it from
 * each later read or write. Writes run inside a Transaction, which rolls back when an exception
 * leaves the scope, while StoredProjectMapping turns projects into rows and back. Fetching gives
 * light V3ProjectEntity rows that point back to the store, and toV3Project() goes through that
 * pointer to load the whole project. Outro switches have a table of their own, keyed by remote id
 * and track id.
 */
#include "Core/CoreData/LocalStore.h"

#include "Core/CoreData/StoredProjectMapping.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcLocalStore, "com.melvaron.core.LocalStore")

LocalStoreError::LocalStoreError(QString domain, int code, const QString &description)
    : std::runtime_error(description.toStdString())
    , m_domain(std::move(domain))
    , m_code(code)
{
}

// Code 2 marks every failure that came from SQLite; which one it was shows only in the text.
LocalStoreError LocalStoreError::sqlite(const QSqlError &error)
{
    return LocalStoreError(QStringLiteral("SQLite"), 2, error.text());
}

namespace {

// One array element is one statement, because the query runs a single statement at a time. Each
// table hangs on its owner by ON DELETE CASCADE, so deleting a project row also removes its track
// data, tracks, samples, chords, effects and blocks. The UNIQUE owner columns of track_data and
// chord_progression allow one row per owner. A store already at version 1 never runs this list
// again, so a change to its tables belongs in a later list.
const char *const schemaV1[] = {
    "CREATE TABLE project (pk INTEGER PRIMARY KEY, id TEXT UNIQUE, name TEXT, key TEXT, bpm INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT, modified_at TEXT)",
    "CREATE TABLE track_data (pk INTEGER PRIMARY KEY, id TEXT,"
    " project_pk INTEGER UNIQUE REFERENCES project(pk) ON DELETE CASCADE)",
    "CREATE TABLE track (pk INTEGER PRIMARY KEY, track_data_pk INTEGER NOT NULL REFERENCES track_data(pk) ON DELETE "
    "CASCADE,"
    " position INTEGER NOT NULL, id TEXT, stem TEXT, stem_name TEXT, volume REAL NOT NULL DEFAULT 0,"
    " outro_enabled INTEGER NOT NULL DEFAULT 1)",
    "CREATE INDEX track_by_owner ON track(track_data_pk, position)",
    "CREATE TABLE sample (pk INTEGER PRIMARY KEY, track_pk INTEGER NOT NULL REFERENCES track(pk) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, id TEXT, name TEXT, stem_id TEXT, stem_name TEXT, pack_id TEXT, pack_name TEXT,"
    " chord_id TEXT, instrument_id TEXT, instrument_name TEXT, phrase_id TEXT, paths TEXT, genres BLOB,"
    " original_bpm INTEGER NOT NULL DEFAULT 0, bpm_range TEXT, outro_path TEXT, bpms TEXT, fills TEXT)",
    "CREATE INDEX sample_by_owner ON sample(track_pk, position)",
    "CREATE TABLE chord_progression (pk INTEGER PRIMARY KEY,"
    " sample_pk INTEGER NOT NULL UNIQUE REFERENCES sample(pk) ON DELETE CASCADE,"
    " key TEXT, key_id TEXT, progression TEXT, key_degrees TEXT, progression_degrees TEXT)",
    "CREATE TABLE track_effect (pk INTEGER PRIMARY KEY, track_pk INTEGER NOT NULL REFERENCES track(pk) ON DELETE "
    "CASCADE,"
    " position INTEGER NOT NULL, name TEXT, value REAL NOT NULL DEFAULT 0)",
    "CREATE INDEX track_effect_by_owner ON track_effect(track_pk, position)",
    // extension: 0 for the composition, 1 for the composition of the extension.
    "CREATE TABLE composition_entry (pk INTEGER PRIMARY KEY,"
    " project_pk INTEGER NOT NULL REFERENCES project(pk) ON DELETE CASCADE, extension INTEGER NOT NULL,"
    " id TEXT, composition_type TEXT, order_index INTEGER NOT NULL, strength INTEGER NOT NULL,"
    " sample_index INTEGER NOT NULL)",
    "CREATE INDEX composition_entry_by_owner ON composition_entry(project_pk, extension)",
    "CREATE TABLE composition_effect (pk INTEGER PRIMARY KEY,"
    " entry_pk INTEGER NOT NULL REFERENCES composition_entry(pk) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, name TEXT, value REAL NOT NULL DEFAULT 0)",
    "CREATE INDEX composition_effect_by_owner ON composition_effect(entry_pk, position)",
    "CREATE TABLE vocal_track (pk INTEGER PRIMARY KEY, id TEXT NOT NULL, order_index INTEGER NOT NULL DEFAULT 0,"
    " volume REAL NOT NULL DEFAULT 1, artist_effect_style_id TEXT, record_id TEXT, offset REAL NOT NULL DEFAULT 0,"
    " trimming_start REAL NOT NULL DEFAULT 0, trimming_end REAL NOT NULL DEFAULT 0)",
};

// Added to a version-1 store as it is; nothing of it is rewritten.
const char *const schemaV2[] = {
    "CREATE TABLE remote_track_outro (remote_id TEXT NOT NULL, track_id TEXT NOT NULL,"
    " outro_enabled INTEGER NOT NULL, PRIMARY KEY (remote_id, track_id))",
    "ALTER TABLE track ADD COLUMN untyped_json TEXT",
    "ALTER TABLE sample ADD COLUMN untyped_json TEXT",
};

// Qt registers connections by name for the whole process, and adding a name again replaces the
// earlier connection. The counter gives each store its own name, with 0, 1, 2 and so on at the
// end.
QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("melvaron-local-store-%1").arg(counter.fetch_add(1));
}

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db)
        : m_db(std::move(db))
    {
        if (!m_db.transaction())
            throw LocalStoreError::sqlite(m_db.lastError());
    }
    // Also runs after a failed commit(), since m_committed is set only once the commit has
    // succeeded.
    ~Transaction()
    {
        if (!m_committed)
            m_db.rollback();
    }
    void commit()
    {
        if (!m_db.commit())
            throw LocalStoreError::sqlite(m_db.lastError());
        m_committed = true;
    }

private:
    // A handle to the same connection, not a second one, so statements run through other handles
    // of that connection belong to this transaction too.
    QSqlDatabase m_db;
    bool m_committed = false;
};

} // namespace

LocalStore::LocalStore(const QString &path)
    : LocalStore(path, false)
{
}

// Does not throw a LocalStoreError when the store cannot be opened: open() records the failure,
// and the object then exists but refuses its operations.
LocalStore::LocalStore(const QString &path, bool memory)
    : m_connection(newConnectionName())
{
    open(path, memory);
}

std::unique_ptr<LocalStore> LocalStore::inMemory()
{
    // Uses new because std::make_unique cannot reach the private constructor. Each such store has
    // its own connection and therefore its own separate database.
    return std::unique_ptr<LocalStore>(new LocalStore(QString(), true));
}

LocalStore::~LocalStore()
{
    // A store held by a process-wide value ends after the application, when
    // Qt's registry of connections may be gone; every write is committed, so
    // the file needs no closing then.
    if (!QCoreApplication::instance())
        return;
    {
        // The inner block ends the life of this handle before removeDatabase(), which expects no
        // handle of the connection to be in use. The false keeps a connection that failed to open
        // from being opened here.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Each environment has its own file: projects of one service never show in another.
QString LocalStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Melvaron/Melvaron")
           + Dependencies::current().get<AppEnvironment>().storageSuffix() + QStringLiteral(".sqlite");
}

std::shared_ptr<LocalStore> LocalStore::shared()
{
    // The path is worked out on the first call and kept for the process, so a later change of
    // environment does not move the store.
    static const std::shared_ptr<LocalStore> store = std::make_shared<LocalStore>(defaultPath());
    return store;
}

// Leaves either a migrated, open connection or a closed one with m_openError set. The folder must
// exist before SQLite can create the file in it.
void LocalStore::open(const QString &path, bool memory)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    try {
        if (!memory) {
            const QFileInfo info(path);
            if (!QDir().mkpath(info.absolutePath()))
                throw LocalStoreError(QStringLiteral("LocalStore"), 3,
                                      QStringLiteral("cannot create ") + info.absolutePath());
        }
        db.setDatabaseName(memory ? QStringLiteral(":memory:") : path);
        if (!db.open())
            throw LocalStoreError::sqlite(db.lastError());
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (!memory) {
            pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        }
        migrate();
    } catch (const LocalStoreError &e) {
        // The error's own code is reduced to text here. A store from a newer schema fails with
        // code 4 in migrate(), but callers later get code 5 from requireUsable() with that text
        // inside.
        m_openError = QStringLiteral("Failed to load a persistent store: ") + e.description();
        qCCritical(lcLocalStore).noquote() << *m_openError;
        db.close();
    }
}

// Brings the schema up to date from the number SQLite keeps in user_version, which is 0 in a new
// database. A new store runs both lists, a store at 1 runs only schemaV2, and a store at 2 returns
// early. A number above schemaVersion is refused before anything is written.
void LocalStore::migrate()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        throw LocalStoreError::sqlite(query.lastError());
    const int version = query.value(0).toInt();
    if (version > schemaVersion)
        throw LocalStoreError(QStringLiteral("LocalStore"), 4,
                              QStringLiteral("the store was written by a newer version (schema %1)").arg(version));
    if (version == schemaVersion)
        return;
    // The version number is written in the same transaction as the tables, so an interrupted
    // migration leaves the old schema with the old number and starts again at the next opening.
    Transaction transaction(db);
    const auto apply = [&](const auto &statements) {
        for (const char *statement : statements) {
            if (!query.exec(QString::fromLatin1(statement)))
                throw LocalStoreError::sqlite(query.lastError());
        }
    };
    if (version < 1)
        apply(schemaV1);
    if (version < 2)
        apply(schemaV2);
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion)))
        throw LocalStoreError::sqlite(query.lastError());
    transaction.commit();
}

// The false asks Qt not to open a closed connection, so a store whose opening failed stays closed.
QSqlDatabase LocalStore::database() const
{
    MELVARON_ASSERT_MAIN_THREAD();
    return QSqlDatabase::database(m_connection, false);
}

void LocalStore::requireUsable() const
{
    if (m_openError)
        throw LocalStoreError(QStringLiteral("LocalStore"), 5, *m_openError);
}

// The text in `where` becomes part of the SQL, so it must be fixed text with values passed through
// `bindings`. Only the columns of the project row are read; a NULL name or key stays none, and
// tracks are loaded later through m_store.
QList<V3ProjectEntity> LocalStore::selectEntities(const QString &where, const QVariantList &bindings) const
{
    requireUsable();
    StoredProjectMapping::Sql sql(database());
    QSqlQuery &q = sql.run(
        QStringLiteral("SELECT pk, id, name, key, bpm, created_at, modified_at FROM project ") + where, bindings);
    QList<V3ProjectEntity> rows;
    while (q.next()) {
        V3ProjectEntity e;
        e.rowId = q.value(0).toLongLong();
        e.id = QUuid::fromString(q.value(1).toString());
        if (!q.value(2).isNull())
            e.name = q.value(2).toString();
        if (!q.value(3).isNull())
            e.key = q.value(3).toString();
        e.bpm = q.value(4).toLongLong();
        e.createdAt = QDateTime::fromString(q.value(5).toString(), Qt::ISODateWithMs);
        e.modifiedAt = QDateTime::fromString(q.value(6).toString(), Qt::ISODateWithMs);
        e.m_store = this;
        rows.append(e);
    }
    return rows;
}

std::optional<V3ProjectEntity> LocalStore::fetchProjectEntity(const QUuid &id) const
{
    // The id must be written as uuidText() writes it when saving, without braces. In any other
    // form the row would not be found, and saveProject() would try to insert the id a second time.
    const auto rows = selectEntities(QStringLiteral("WHERE id = ? LIMIT 1"), {id.toString(QUuid::WithoutBraces)});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QList<V3ProjectEntity> LocalStore::fetchProjectEntities() const
{
    return selectEntities(QStringLiteral("ORDER BY name ASC, pk ASC"), {});
}

QList<V3Project> LocalStore::fetchAllProjects() const
{
    QList<V3Project> projects;
    for (const V3ProjectEntity &row : fetchProjectEntities()) {
        if (auto project = row.toV3Project())
            projects.append(*project);
    }
    return projects;
}

// Looks the id up inside the transaction and then either rewrites the rows found or inserts a new
// set. The inner block ends the transaction before the row is read back, so the returned entity
// shows committed values. Any exception from the mapping rolls the whole save back.
V3ProjectEntity LocalStore::saveProject(const V3Project &project)
{
    requireUsable();
    {
        Transaction transaction(database());
        StoredProjectMapping::Sql sql(database());
        if (auto row = fetchProjectEntity(project.id))
            StoredProjectMapping::updateEntity(sql, row->rowId, project);
        else
            StoredProjectMapping::populateEntity(sql, project);
        transaction.commit();
    }
    if (auto saved = fetchProjectEntity(project.id))
        return *saved;
    throw LocalStoreError(QStringLiteral("LocalStore"), 1, QStringLiteral("Failed to fetch saved project entity"));
}

void LocalStore::deleteEntity(const V3ProjectEntity &entity)
{
    requireUsable();
    Transaction transaction(database());
    StoredProjectMapping::Sql sql(database());
    // The cascades remove the rest of the project. A row that is already gone is no error, and
    // remembered outro switches stay because their table has no link to project.
    sql.run(QStringLiteral("DELETE FROM project WHERE pk = ?"), {entity.rowId});
    transaction.commit();
}

void LocalStore::deleteProject(const QUuid &id)
{
    if (auto row = fetchProjectEntity(id))
        deleteEntity(*row);
}

void LocalStore::saveContext()
{
    requireUsable();
}

void LocalStore::saveOutroSwitches(const QString &remoteId, const V3Project &project)
{
    requireUsable();
    Transaction transaction(database());
    StoredProjectMapping::Sql sql(database());
    // Old rows go first so that tracks no longer in the project leave no switch behind. If two
    // tracks share an id, OR REPLACE lets the later one win where a plain INSERT would break the
    // primary key.
    sql.run(QStringLiteral("DELETE FROM remote_track_outro WHERE remote_id = ?"), {remoteId});
    for (const V3Track &track : project.trackData.tracks)
        sql.run(QStringLiteral("INSERT OR REPLACE INTO remote_track_outro (remote_id, track_id, outro_enabled)"
                               " VALUES (?, ?, ?)"),
                {remoteId, track.id, track.outroEnabled});
    transaction.commit();
}

V3Project LocalStore::withOutroSwitches(const QString &remoteId, V3Project project) const
{
    requireUsable();
    StoredProjectMapping::Sql sql(database());
    QSqlQuery &q = sql.run(QStringLiteral("SELECT track_id, outro_enabled FROM remote_track_outro WHERE remote_id = ?"),
                           {remoteId});
    QHash<QString, bool> switches;
    while (q.next())
        switches.insert(q.value(0).toString(), q.value(1).toBool());
    // The track's own value is the default of the lookup. With {A: off} remembered and tracks A
    // and B both on, A is turned off and B stays on.
    for (V3Track &track : project.trackData.tracks)
        track.outroEnabled = switches.value(track.id, track.outroEnabled);
    return project;
}

void LocalStore::reportFailure() const
{
    // exchange() sets the flag and returns its old value in one step, so the flag is already set
    // while observers of the notification run. It is kept per store and is never reset.
    if (std::exchange(m_failureReported, true))
        return;
    NotificationCenter::defaultCenter().post(Notifications::localDataFailed);
}

std::optional<V3Project> LocalStore::readProject(qint64 rowId) const
{
    requireUsable();
    StoredProjectMapping::Sql sql(database());
    return StoredProjectMapping::readProject(sql, rowId);
}

std::optional<V3Project> V3ProjectEntity::toV3Project() const
{
    // An entity not filled in by a store has no pointer and gives none. The pointer does not keep
    // the store alive.
    if (!m_store)
        return std::nullopt;
    return m_store->readProject(rowId);
}
