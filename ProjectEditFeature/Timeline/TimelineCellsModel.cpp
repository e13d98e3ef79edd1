/*
 * Presents timeline cells and columns to QML as lists that report changes rather than resetting.
 * setCells compares keys from both ends of the old and new lists, then either rewrites the span
 * between in place or swaps it for new rows, while update handles single cells. The column model
 * needs just a count and grows or shrinks at its end. Row changes happen between the matching
 * begin and end calls, which QAbstractItemModel requires.
 */
#include "ProjectEditFeature/Timeline/TimelineCellsModel.h"

#include <algorithm>

int TimelineCellsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cells.size());
}

QVariant TimelineCellsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_cells.size())
        return {};
    const TimelineCell &cell = m_cells.at(index.row());
    switch (role) {
    case StrengthRole: return cell.strength;
    case SampleIndexRole: return cell.sampleIndex;
    case EndStrengthRole: return cell.endStrength;
    case EndSampleIndexRole: return cell.endSampleIndex;
    default: return {};
    }
}

QHash<int, QByteArray> TimelineCellsModel::roleNames() const
{
    return {{StrengthRole, "strength"},
            {SampleIndexRole, "sampleIndex"},
            {EndStrengthRole, "endStrength"},
            {EndSampleIndexRole, "endSampleIndex"}};
}

void TimelineCellsModel::update(qsizetype at, const TimelineCell &cell)
{
    // The comparison includes the key, which has no role, so a block with a new id still signals
    // once.
    if (m_cells.at(at) == cell)
        return;
    m_cells[at] = cell;
    emit dataChanged(index(int(at)), index(int(at)));
}

void TimelineCellsModel::setCells(const QList<TimelineCell> &cells)
{
    const qsizetype before = m_cells.size();
    const qsizetype shorter = std::min(before, cells.size());
    // The cells whose block stays in place at the start and at the end.
    qsizetype head = 0;
    while (head < shorter && m_cells.at(head).key == cells.at(head).key)
        ++head;
    qsizetype tail = 0;
    // Stopping at shorter - head keeps the two matches from overlapping: for A B becoming A B B
    // with repeated keys, head is 2 and tail stays 0.
    while (tail < shorter - head && m_cells.at(before - 1 - tail).key == cells.at(cells.size() - 1 - tail).key)
        ++tail;
    for (qsizetype i = 0; i < head; ++i)
        update(i, cells.at(i));
    // As many new blocks as old ones between them: the same cells with new contents
    // (a block whose strength changed has a new id), so their delegates stay.
    if (before - head - tail == cells.size() - head - tail) {
        // Runs through the tail too, whose keys match but whose contents may differ.
        for (qsizetype i = head; i < before; ++i)
            update(i, cells.at(i));
        return;
    }
    // Otherwise the old blocks go and the new ones come.
    const qsizetype removed = before - head - tail;
    if (removed > 0) {
        // The last row is inclusive: head 2 with 3 removed gives rows 2 to 4.
        beginRemoveRows({}, int(head), int(head + removed - 1));
        m_cells.remove(head, removed);
        endRemoveRows();
    }
    const qsizetype inserted = cells.size() - head - tail;
    if (inserted > 0) {
        beginInsertRows({}, int(head), int(head + inserted - 1));
        m_cells.insert(head, inserted, TimelineCell{});
        // Filled before endInsertRows, so delegates created by it read real values, not blanks.
        std::copy(cells.cbegin() + head, cells.cbegin() + head + inserted, m_cells.begin() + head);
        endInsertRows();
    }
    // Both lists now have the same length, so the new list's indexes fit m_cells.
    for (qsizetype i = cells.size() - tail; i < cells.size(); ++i)
        update(i, cells.at(i));
    if (m_cells.size() != before)
        emit countChanged();
}

void TimelineColumnsModel::setCount(int count)
{
    count = std::max(count, 0);
    if (count == m_count)
        return;
    if (count > m_count) {
        // Going from 3 to 5 inserts rows 3 and 4; going back removes the same two.
        beginInsertRows({}, m_count, count - 1);
        m_count = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, count, m_count - 1);
        m_count = count;
        endRemoveRows();
    }
    emit countChanged();
}
