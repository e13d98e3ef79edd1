#include "ProjectEditFeature/Timeline/TimelineRowsModel.h"

#include <QVariantMap>

namespace {

QVariantList blocksValue(const QList<V3CompositionEntry> &blocks)
{
    QVariantList list;
    list.reserve(blocks.size());
    for (const V3CompositionEntry &entry : blocks)
        list.append(QVariantMap{{QStringLiteral("strength"), int(entry.strength)},
                                {QStringLiteral("sampleIndex"), int(entry.sampleIndex)}});
    return list;
}

qsizetype indexOfTrack(const QList<TimelineRow> &rows, const QString &trackId)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).trackId == trackId)
            return i;
    return -1;
}

} // namespace

int TimelineRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TimelineRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TimelineRow &row = m_rows.at(index.row());
    switch (role) {
    case TrackIdRole:
        return row.trackId;
    case StemRole:
        return int(row.stem);
    case MutedRole:
        return row.muted;
    case OutroEnabledRole:
        return row.outroEnabled;
    case BlocksRole:
        return blocksValue(row.blocks);
    default:
        return {};
    }
}

QHash<int, QByteArray> TimelineRowsModel::roleNames() const
{
    return {{TrackIdRole, "trackId"},
            {StemRole, "stem"},
            {MutedRole, "muted"},
            {OutroEnabledRole, "outroEnabled"},
            {BlocksRole, "blocks"}};
}

void TimelineRowsModel::setRows(const QList<TimelineRow> &rows)
{
    const int before = count();
    // Rows whose track is gone, from the end so indexes stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (indexOfTrack(rows, m_rows.at(i).trackId) >= 0)
            continue;
        beginRemoveRows({}, int(i), int(i));
        m_rows.removeAt(i);
        endRemoveRows();
    }
    // Then, position by position, move or insert the row that belongs there.
    for (qsizetype target = 0; target < rows.size(); ++target) {
        const qsizetype found = indexOfTrack(m_rows, rows.at(target).trackId);
        if (found < 0) {
            beginInsertRows({}, int(target), int(target));
            m_rows.insert(target, rows.at(target));
            endInsertRows();
            continue;
        }
        if (found != target) {
            beginMoveRows({}, int(found), int(found), {}, int(target));
            m_rows.move(found, target);
            endMoveRows();
        }
        if (!(m_rows.at(target) == rows.at(target))) {
            m_rows[target] = rows.at(target);
            emit dataChanged(index(int(target)), index(int(target)));
        }
    }
    if (count() != before)
        emit countChanged();
}
