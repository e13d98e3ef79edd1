#pragma once
// The rows of the Projects screen as QML lists them: one V3ProjectSummary per remote id,
// in the order received. Every change is a row insert, remove or change (a whole new
// first page is a reset), so a delegate keeps its place and the list its scroll
// position. Main thread only.

#include "Core/API/Entity/V3ProjectList.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <optional>

class MyProjectListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The project list view model owns its rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RemoteIdRole = Qt::UserRole + 1, NameRole, KeyNameRole, BpmRole, PrimaryGenreRole };
    Q_ENUM(Role)

    explicit MyProjectListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<V3ProjectSummary> &items() const { return m_items; }
    int count() const { return int(m_items.size()); }
    std::optional<int> indexOf(const QString &remoteId) const;
    std::optional<V3ProjectSummary> summaryOf(const QString &remoteId) const;
    QSet<QString> names() const;

    // A first page: the first row of each id wins; the same rows again change nothing.
    void replaceAll(QList<V3ProjectSummary> rows);
    // A next page: its rows of ids not listed yet, appended in one insert.
    void appendNew(const QList<V3ProjectSummary> &rows);
    // At `index` (clamped to the list); a row of that id already listed is replaced in place.
    void insertOrReplace(int index, const V3ProjectSummary &summary);
    // Every row of that id; gives the index of the first.
    std::optional<int> removeAll(const QString &remoteId);

signals:
    void countChanged();

private:
    QList<V3ProjectSummary> m_items;
};
