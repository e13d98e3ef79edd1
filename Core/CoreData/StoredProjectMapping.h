#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>

#include <map>
#include <optional>

// The mapping between a V3Project and its rows: insert, update in place (a
// diff: rows that still match are rewritten, new things get new rows, the
// rest are deleted) and reading back. Runs inside the caller's transaction.
namespace StoredProjectMapping {

// Prepared statements with bound parameters only; a failure throws LocalStoreError.
class Sql {
public:
    explicit Sql(QSqlDatabase db) : m_db(std::move(db)) {}
    QSqlQuery &run(const QString &statement, const QVariantList &bindings);
    qint64 insert(const QString &statement, const QVariantList &bindings);

private:
    QSqlDatabase m_db;
    std::map<QString, QSqlQuery> m_prepared; // node-based: handed-out references stay valid
};

qint64 populateEntity(Sql &sql, const V3Project &project);
void updateEntity(Sql &sql, qint64 projectRow, const V3Project &project);
std::optional<V3Project> readProject(Sql &sql, qint64 projectRow);

// A sample's genres as compact JSON; none when they cannot be encoded.
std::optional<QByteArray> encodeGenres(const QMap<QString, QString> &genres);
// The map the data holds; none unless it is a JSON object of strings.
std::optional<QMap<QString, QString>> decodeGenres(const std::optional<QByteArray> &data);

} // namespace StoredProjectMapping
