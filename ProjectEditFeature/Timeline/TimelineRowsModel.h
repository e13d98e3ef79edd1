#pragma once

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Stem.h"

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
// edits.
class TimelineRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TrackIdRole = Qt::UserRole + 1, StemRole, MutedRole, OutroEnabledRole, BlocksRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<TimelineRow> &rows() const { return m_rows; }
    void setRows(const QList<TimelineRow> &rows);

signals:
    void countChanged();

private:
    QList<TimelineRow> m_rows;
};
