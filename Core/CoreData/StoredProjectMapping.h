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
    explicit Sql(QSqlDatabase db)
        : m_db(std::move(db))
    {
    }
    QSqlQuery &run(const QString &statement, const QVariantList &bindings);
    qint64 insert(const QString &statement, const QVariantList &bindings);

private:
    QSqlDatabase m_db;
    std::map<QString, QSqlQuery> m_prepared; // node-based: handed-out references stay valid
};

qint64 populateEntity(Sql &sql, const V3Project &project);
void updateEntity(Sql &sql, qint64 projectRow, const V3Project &project);
std::optional<V3Project> readProject(Sql &sql, qint64 projectRow);

} // namespace StoredProjectMapping

// The JSON rules by which the store keeps a sample's genres.
namespace V3JSONCoding {

// Compact JSON; none when the map cannot be encoded.
std::optional<QByteArray> encode(const QMap<QString, QString> &map);
// The map the data holds; none unless it is a JSON object whose values are all strings.
std::optional<QMap<QString, QString>> decode(const std::optional<QByteArray> &data);

} // namespace V3JSONCoding
