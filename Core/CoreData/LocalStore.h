#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/Dependencies/Dependencies.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <stdexcept>

class LocalStore;
class QSqlError;

// A failure of the local store: its own ("LocalStore", code 1) or SQLite's,
// with SQLite's text.
class LocalStoreError : public std::runtime_error {
public:
    LocalStoreError(QString domain, int code, const QString &description);
    // What SQLite (through Qt's driver) reported.
    static LocalStoreError sqlite(const QSqlError &error);
    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    QString m_domain;
    int m_code;
};

// A stored project row. Valid while its store lives.
struct V3ProjectEntity {
    qint64 rowId = 0;
    QUuid id;
    std::optional<QString> name;
    std::optional<QString> key;
    qint64 bpm = 0;
    QDateTime createdAt;
    QDateTime modifiedAt;

    // The project the row and its graph hold, normalised; none when the row is
    // incomplete (no name, key or track data).
    std::optional<V3Project> toV3Project() const;

private:
    friend class LocalStore;
    const LocalStore *m_store = nullptr;
};

// The local store of projects: a SQLite file (or memory) holding each project
// as rows of its tracks, samples, chord progressions, effects and blocks, so
// that saving a project again rewrites its rows in place. Every write is one
// transaction: a failed or interrupted save leaves the previous copy whole.
// It also keeps what the service does not keep of the projects stored there:
// each track's outro switch, by the project's remote id and the track's id.
// Main thread only (one connection, no lock).
class LocalStore {
public:
    // 1: projects; 2: the outro switches of projects on the service, and the
    // service's values of tracks and samples that the domain cannot type.
    static constexpr int schemaVersion = 2;

    // Opens (and creates or migrates) the store at `path`. An unusable store is
    // logged as "Failed to load a persistent store: ..." and every operation
    // then throws that error.
    explicit LocalStore(const QString &path);
    // With true the store lives in memory only and leaves nothing behind.
    static std::unique_ptr<LocalStore> inMemory();
    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    // The one store of the process, under the user's data folder, opened on first use.
    static std::shared_ptr<LocalStore> shared();
    static QString defaultPath();

    // Inserts the project or rewrites its stored copy (one row set per id).
    V3ProjectEntity saveProject(const V3Project &project);
    std::optional<V3ProjectEntity> fetchProjectEntity(const QUuid &id) const;
    // Sorted by name, ascending.
    QList<V3ProjectEntity> fetchProjectEntities() const;
    // The projects of those rows, leaving out incomplete ones.
    QList<V3Project> fetchAllProjects() const;
    void deleteEntity(const V3ProjectEntity &entity);
    // Nothing to delete is no error.
    void deleteProject(const QUuid &id);
    // Every operation commits its own transaction, so nothing is ever pending
    // between calls; kept for callers that commit explicitly.
    void saveContext();

    // Remembers the outro switch of every track of `project`, the copy stored
    // on the service under `remoteId`, in place of what was remembered for it.
    void saveOutroSwitches(const QString &remoteId, const V3Project &project);
    // `project` (a copy that came from the service) with the remembered outro
    // switches put back on the tracks of the same id; other tracks stay as they are.
    V3Project withOutroSwitches(const QString &remoteId, V3Project project) const;

    // Tells the app, the first time only, that this store could not be read
    // or written (Notifications::localDataFailed); later failures are logged only.
    void reportFailure() const;

    // Whether the store opened; its error otherwise.
    bool isUsable() const { return !m_openError; }
    std::optional<QString> openError() const { return m_openError; }

private:
    LocalStore(const QString &path, bool memory);
    friend struct V3ProjectEntity;
    void open(const QString &path, bool memory);
    void migrate();
    QSqlDatabase database() const;
    void requireUsable() const;
    std::optional<V3Project> readProject(qint64 rowId) const;
    QList<V3ProjectEntity> selectEntities(const QString &where, const QVariantList &bindings) const;

    QString m_connection;
    std::optional<QString> m_openError;
    mutable bool m_failureReported = false;
};

// Dependency value `localStore`: the live value is the one shared store; a
// test gets a new store in memory.
template <> struct DependencyKey<LocalStore> {
    using Value = std::shared_ptr<LocalStore>;
    static Value liveValue() { return LocalStore::shared(); }
    static Value testValue() { return LocalStore::inMemory(); }
};
