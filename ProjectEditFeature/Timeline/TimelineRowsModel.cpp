/*
 * Brings the shown rows in line with a new list by editing the model in place rather than
 * resetting it. setRows first fills one cells model per track, then removes rows whose track is
 * gone, then walks the target positions to move, insert or update. data() finds a row's cells
 * model through its track id, so m_rows and m_cells have to change together. Track ids are the key
 * of each step and must be unique within a list.
 */
#include "ProjectEditFeature/Timeline/TimelineRowsModel.h"

#include "ProjectEditFeature/Timeline/TimelineStyle.h"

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
    // The index is checked against the current size, so one kept from before a removal yields an
    // empty value.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TimelineRow &row = m_rows.at(index.row());
    switch (role) {
    case TrackIdRole: return row.trackId;
    case StemRole: return int(row.stem);
    case MutedRole: return row.muted;
    case OutroEnabledRole: return row.outroEnabled;
    case BlocksRole: return blocksValue(row.blocks);
    case CellsRole: return QVariant::fromValue(static_cast<QObject *>(m_cells.value(row.trackId)));
    case LabelRole: return Timeline::stemLabel(row.stem);
    default: return {};
    }
}

QHash<int, QByteArray> TimelineRowsModel::roleNames() const
{
    return {{TrackIdRole, "trackId"}, {StemRole, "stem"},   {MutedRole, "muted"}, {OutroEnabledRole, "outroEnabled"},
            {BlocksRole, "blocks"},   {CellsRole, "cells"}, {LabelRole, "label"}};
}

QList<TimelineCell> TimelineRowsModel::cellsOf(const QList<V3CompositionEntry> &blocks)
{
    QList<TimelineCell> cells;
    cells.reserve(blocks.size());
    for (const V3CompositionEntry &entry : blocks)
        cells.append(TimelineCell{entry.id, int(entry.strength), entry.sampleIndex, 0, 0});
    return cells;
}

void TimelineRowsModel::setRows(const QList<TimelineRow> &rows)
{
    const int before = count();
    // The cells first, so a new row's delegate finds its cells complete.
    for (const TimelineRow &row : rows) {
        // operator[] adds a null entry for an unknown track, and the reference lets the new model
        // be stored straight into the hash. A known track keeps its model object and only gets new
        // cells.
        TimelineCellsModel *&cells = m_cells[row.trackId];
        if (!cells)
            cells = new TimelineCellsModel(this);
        cells->setCells(cellsOf(row.blocks));
    }
    // Rows whose track is gone, from the end so indexes stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (indexOfTrack(rows, m_rows.at(i).trackId) >= 0)
            continue;
        beginRemoveRows({}, int(i), int(i));
        // The id is copied out because the hash entry is dropped only after the row has gone.
        // deleteLater leaves the cells model alive until control returns to the event loop, as
        // delegates may still point to it.
        const QString gone = m_rows.takeAt(i).trackId;
        endRemoveRows();
        if (TimelineCellsModel *cells = m_cells.take(gone))
            cells->deleteLater();
    }
    // Then, position by position, move or insert the row that belongs there.
    for (qsizetype target = 0; target < rows.size(); ++target) {
        // Positions before target are already settled, so a track is found at target or later and
        // moves only go towards the front. That is why target can serve directly as the move's
        // destination. Going from A, B, C to C, A, B, target 0 finds C at 2 and moves it; targets
        // 1 and 2 then match.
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
        // The roles are collected before the row is overwritten, since was refers to the stored
        // row. CellsRole is never listed: the row keeps the same cells model, whose contents were
        // updated above.
        const TimelineRow &was = m_rows.at(target);
        const TimelineRow &now = rows.at(target);
        QList<int> roles;
        if (was.stem != now.stem)
            roles << StemRole << LabelRole;
        if (was.muted != now.muted)
            roles << MutedRole;
        if (was.outroEnabled != now.outroEnabled)
            roles << OutroEnabledRole;
        if (was.blocks != now.blocks)
            roles << BlocksRole;
        if (!roles.isEmpty()) {
            m_rows[target] = now;
            emit dataChanged(index(int(target)), index(int(target)), roles);
        }
    }
    // Replacing one track by another leaves the count equal, so no signal is sent then.
    if (count() != before)
        emit countChanged();
}

void TimelineRowsModel::refreshLabels()
{
    // Without rows the last index would be -1, which is not a valid range to announce.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {LabelRole});
}
