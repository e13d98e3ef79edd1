#pragma once

// The one process-wide toast queue, oldest first. The overlay renders it as a column of
// banners; each banner dismisses its toast two seconds after it appeared (or at once
// when it goes away early). Main thread only.

#include "CoreUI/Component/Toast.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class ToastManager : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY toastsChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, StyleRole, TextRole };
    Q_ENUM(Role)
    // Mirrors Toast::Style for QML.
    enum StyleValue { Success, Warning, Error };
    Q_ENUM(StyleValue)

    static ToastManager &shared();
    // What the models tell the user through Core's notification client is shown here from now
    // on; the app does this once as it starts.
    static void presentNotices();
    static ToastManager *create(QQmlEngine *, QJSEngine *);

    const QList<Toast> &toasts() const { return m_toasts; }
    int count() const { return int(m_toasts.size()); }

    // Appends; no timer, no merging of equal texts.
    void show(const Toast &toast);
    Q_INVOKABLE void show(int style, const QString &text);
    // Removes the first toast with this id; an unknown id changes nothing.
    void dismiss(const QUuid &id);
    Q_INVOKABLE void dismiss(const QString &id) { dismiss(QUuid::fromString(id)); }
    // Drops every toast; used at sign-out so that one user's notices never reach the next.
    Q_INVOKABLE void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void toastsChanged();

private:
    explicit ToastManager(QObject *parent = nullptr);
    QList<Toast> m_toasts;
};
