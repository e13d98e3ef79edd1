#pragma once

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Stem.h"
#include "ProjectEditFeature/Timeline/TimelineCellsModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// One music-track row of the timeline as the views draw it.
struct TimelineRow {
    QString trackId;
    V3Stem stem = V3Stem::melody;
    bool muted = false;
    bool outroEnabled = true;
    QList<V3CompositionEntry> blocks; // none without a composition entry for the track
    bool operator==(const TimelineRow &) const = default;
};

// The music rows, keyed by track id: a new project moves, inserts and removes rows
// and updates the rest in place, so delegates (and the scroll position) survive
// edits. Each row's blocks are also a cells model of their own (the cells role),
// kept for as long as the row is.
class TimelineRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // LabelRole: the stem's name in the app language.
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        StemRole,
        MutedRole,
        OutroEnabledRole,
        BlocksRole,
        CellsRole,
        LabelRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<TimelineRow> &rows() const { return m_rows; }
    void setRows(const QList<TimelineRow> &rows);
    TimelineCellsModel *cellsOf(const QString &trackId) const { return m_cells.value(trackId); }
    static QList<TimelineCell> cellsOf(const QList<V3CompositionEntry> &blocks);
    // The app language changed: every row's label again.
    void refreshLabels();

signals:
    void countChanged();

private:
    QList<TimelineRow> m_rows;
    QHash<QString, TimelineCellsModel *> m_cells;
};
