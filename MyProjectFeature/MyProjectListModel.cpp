/*
 * Holds the rows of a project list and turns each update into the Qt model signals that views
 * follow. Lookups go by remote id, and the writers first drop or replace ids already listed, then
 * change m_items between the matching begin and end calls, without which a view would lose step
 * with the rows. countChanged is emitted after those calls, and only when the number of rows has
 * changed.
 */
#include "MyProjectFeature/MyProjectListModel.h"

#include <algorithm>

MyProjectListModel::MyProjectListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int MyProjectListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MyProjectListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const V3ProjectSummary &row = m_items.at(index.row());
    switch (role) {
    case RemoteIdRole: return row.remoteId;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case KeyNameRole: return row.key.name();
    case BpmRole: return row.bpm;
    // A project without a genre gives an empty string, so QML reads a string either way.
    case PrimaryGenreRole: return row.primaryGenre.value_or(QString());
    default: return {};
    }
}

QHash<int, QByteArray> MyProjectListModel::roleNames() const
{
    return {{RemoteIdRole, "remoteId"},
            {NameRole, "name"},
            {KeyNameRole, "keyName"},
            {BpmRole, "bpm"},
            {PrimaryGenreRole, "primaryGenre"}};
}

std::optional<int> MyProjectListModel::indexOf(const QString &remoteId) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).remoteId == remoteId)
            return i;
    return std::nullopt;
}

std::optional<V3ProjectSummary> MyProjectListModel::summaryOf(const QString &remoteId) const
{
    if (const std::optional<int> index = indexOf(remoteId))
        return m_items.at(*index);
    return std::nullopt;
}

QSet<QString> MyProjectListModel::names() const
{
    QSet<QString> names;
    for (const V3ProjectSummary &row : m_items)
        names.insert(row.name);
    return names;
}

void MyProjectListModel::replaceAll(QList<V3ProjectSummary> rows)
{
    QSet<QString> seen;
    QList<V3ProjectSummary> kept;
    for (V3ProjectSummary &row : rows)
        if (!seen.contains(row.remoteId)) {
            seen.insert(row.remoteId);
            kept.append(std::move(row));
        }
    // Compared after repeated ids are dropped, so a refresh that brings the same rows causes no
    // reset, which would make views rebuild their delegates.
    if (kept == m_items)
        return;
    const int oldCount = count();
    beginResetModel();
    m_items = std::move(kept);
    endResetModel();
    if (count() != oldCount)
        emit countChanged();
}

void MyProjectListModel::appendNew(const QList<V3ProjectSummary> &rows)
{
    QSet<QString> present;
    for (const V3ProjectSummary &row : std::as_const(m_items))
        present.insert(row.remoteId);
    QList<V3ProjectSummary> kept;
    for (const V3ProjectSummary &row : rows)
        if (!present.contains(row.remoteId)) {
            // Added while looping, so an id repeated within the new page is also kept once.
            present.insert(row.remoteId);
            kept.append(row);
        }
    if (kept.isEmpty())
        return;
    // The last row is inclusive: 3 new rows after 20 are rows 20 to 22.
    beginInsertRows({}, count(), count() + int(kept.size()) - 1);
    m_items.append(kept);
    endInsertRows();
    emit countChanged();
}

void MyProjectListModel::insertOrReplace(int index, const V3ProjectSummary &summary)
{
    if (const std::optional<int> present = indexOf(summary.remoteId)) {
        // Already listed (a restore after a refresh): the row is replaced in place, never repeated.
        m_items[*present] = summary;
        emit dataChanged(this->index(*present), this->index(*present));
        return;
    }
    // The row count itself is a valid place and means the end: index 7 in a list of 5 becomes 5.
    index = std::clamp(index, 0, count());
    beginInsertRows({}, index, index);
    m_items.insert(index, summary);
    endInsertRows();
    emit countChanged();
}

std::optional<int> MyProjectListModel::removeAll(const QString &remoteId)
{
    const std::optional<int> first = indexOf(remoteId);
    // Goes from the end, so a removal does not shift the rows still to be checked.
    for (int i = count() - 1; i >= 0; --i)
        if (m_items.at(i).remoteId == remoteId) {
            beginRemoveRows({}, i, i);
            m_items.removeAt(i);
            endRemoveRows();
        }
    if (first)
        emit countChanged();
    return first;
}
