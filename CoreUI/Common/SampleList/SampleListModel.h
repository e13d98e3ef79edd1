#pragma once

// The rows of a sample list of the kit, keyed by sample id. Owners hand it the list
// they show and the per-row marks; a list that only grew at its end gets row inserts,
// so a paged list keeps its scroll position, and changed marks are data changes.

#include "Core/API/Entity/V3Sample.h"
#include "Core/ProjectState/SampleSelectable.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class SampleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a sample list controller")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, PlayingRole, SelectedRole, PreviewingRole, LoadingRole };
    Q_ENUM(Role)

    struct Row {
        V3Sample sample;
        QString title;
        bool isPlaying = false;
        bool isSelected = false;
        bool isPreviewing = false;
        bool isLoading = false;
    };

    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    const V3Sample *sample(int row) const;
    // The first row whose sample has this id.
    std::optional<V3Sample> sampleWithId(const QString &id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

namespace SampleRowTitles {
// "<instrument> <genre>": the genre is the first name of the genre map, which is ordered
// by genre code, so a sample keeps its title from run to run.
QString baseTitle(const V3Sample &sample);
// The titles of a list: samples sharing a base title get " 1", " 2", ... in list order;
// with `alwaysNumbered` every title carries its ordinal, 1 when it is unique.
QStringList titles(const QList<V3Sample> &samples, bool alwaysNumbered);
} // namespace SampleRowTitles

// The rows for `samples` with the marks of a picker and its model.
QList<SampleListModel::Row> sampleRows(const QList<V3Sample> &samples, const QStringList &titles,
                                       const std::optional<QString> &playingId,
                                       const std::optional<QString> &selectedId, const SampleSelectable &model);
