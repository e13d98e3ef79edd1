#pragma once

// The card stack's navigation row: the unselected cards turned by the stack's rotation
// (a state of the view, not of the model), and the titles the back and forward buttons
// name. Follows every change of the cards and of the rotation.

#include "TagSelectionFeature/GenreCardListModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class CardStackNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(GenreCardListModel *cards READ cards WRITE setCards NOTIFY cardsChanged)
    Q_PROPERTY(int rotation READ rotation WRITE setRotation NOTIFY rotationChanged)
    // "" when there is no card to name (the button shows its default text).
    Q_PROPERTY(QString backTitle READ backTitle NOTIFY rowChanged)
    Q_PROPERTY(QString forwardTitle READ forwardTitle NOTIFY rowChanged)
    Q_PROPERTY(bool canStep READ canStep NOTIFY rowChanged)

public:
    struct Row {
        QString backTitle;
        QString forwardTitle;
        bool canStep = false;
        bool operator==(const Row &) const = default;
    };

    explicit CardStackNavigation(QObject *parent = nullptr);

    // `cards` turned by `rotation` steps; any value maps onto the list.
    static QList<CardItem> rotated(const QList<CardItem> &cards, int rotation);
    // The back button names the last of the turned cards, the forward one the second.
    static Row rowOf(const QList<CardItem> &cards, int rotation);

    GenreCardListModel *cards() const { return m_cards; }
    void setCards(GenreCardListModel *cards);
    int rotation() const { return m_rotation; }
    void setRotation(int rotation);
    QString backTitle() const { return m_row.backTitle; }
    QString forwardTitle() const { return m_row.forwardTitle; }
    bool canStep() const { return m_row.canStep; }

signals:
    void cardsChanged();
    void rotationChanged();
    void rowChanged();

private:
    void update();

    QPointer<GenreCardListModel> m_cards;
    QMetaObject::Connection m_cardsChanged[4];
    int m_rotation = 0;
    Row m_row;
};
