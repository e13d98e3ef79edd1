#pragma once

// The genre cards of the Create screen as QML lists them, keyed by the genre key so
// that a tile keeps its delegate (and the grid its scroll position) across changes.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

struct CardItem {
    QString id;    // the genre key
    QString title; // the display name
    QUrl image;
    bool isSelected = false;
    bool isDisabled = false;
    std::optional<QString> conflictMessage;

    bool operator==(const CardItem &) const = default;

    // The name a screen reader says for the tile, in the app language.
    QString accessibleName() const;
};

class GenreCardListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the tag selection view model owns its card lists")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        ImageRole,
        SelectedRole,
        DisabledRole,
        ConflictMessageRole,
        AccessibleNameRole
    };
    Q_ENUM(Role)

    explicit GenreCardListModel(QObject *parent = nullptr);

    const QList<CardItem> &cards() const { return m_cards; }
    int count() const { return int(m_cards.size()); }
    Q_INVOKABLE QString idAt(int row) const { return row >= 0 && row < count() ? m_cards[row].id : QString(); }

    // Moves the list to `cards`: rows whose id went are removed, new ids inserted,
    // and rows that stay but changed report their change.
    void setCards(const QList<CardItem> &cards);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<CardItem> m_cards;
};
