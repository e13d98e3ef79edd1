#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

// One cell of a timeline row: a block of a music track, or a column of the fill row
// (its fill-start block and, in the end fields, its fill-end block).
struct TimelineCell {
    QUuid key; // the block's entry id (the fill-start entry's for the fill row)
    int strength = 0;
    qint64 sampleIndex = 0;
    int endStrength = 0;
    qint64 endSampleIndex = 0;
    bool operator==(const TimelineCell &) const = default;
};

// The cells of one row, keyed by their block: a new list keeps the cells that stay
// in place, inserts and removes cells where blocks came or went (a length change, a
// column duplicated or deleted) and otherwise updates in place, signalling a change
// only for a cell whose block changed, so an edit creates or updates only the
// delegates it touches.
class TimelineCellsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("each timeline row has its own")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { StrengthRole = Qt::UserRole + 1, SampleIndexRole, EndStrengthRole, EndSampleIndexRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_cells.size()); }
    const QList<TimelineCell> &cells() const { return m_cells; }
    void setCells(const QList<TimelineCell> &cells);

signals:
    void countChanged();

private:
    void update(qsizetype at, const TimelineCell &cell);

    QList<TimelineCell> m_cells;
};

// A number of columns as a list model: a new count inserts or removes at the end,
// so the columns that stay keep their delegates.
class TimelineColumnsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole + 1, "column"}}; }

    int count() const { return m_count; }
    void setCount(int count);

signals:
    void countChanged();

private:
    int m_count = 0;
};
