/*
 * Derives the titles beside the card stack from a list model and a rotation. Both setters and the
 * signals of the connected model end in update(), which recomputes the row and emits rowChanged
 * only if it differs. The static functions hold the arithmetic and touch no object state.
 */
#include "TagSelectionFeature/Screen/CardStackNavigation.h"

CardStackNavigation::CardStackNavigation(QObject *parent)
    : QObject(parent)
{
}

QList<CardItem> CardStackNavigation::rotated(const QList<CardItem> &cards, int rotation)
{
    const qsizetype n = cards.size();
    // Must come before the modulo, which would divide by zero.
    if (n == 0)
        return cards;
    // The remainder takes the sign of the rotation in C++, so n is added and the modulo repeated.
    // Three cards, rotation -1: -1 + 3 = 2, and [A, B, C] becomes [C, A, B].
    const qsizetype k = ((rotation % n) + n) % n;
    return cards.mid(k) + cards.mid(0, k);
}

// [A, B, C] unturned names C for back and B for forward. With two cards both buttons name the
// second; a single card is named by back alone and cannot step.
CardStackNavigation::Row CardStackNavigation::rowOf(const QList<CardItem> &cards, int rotation)
{
    const QList<CardItem> turned = rotated(cards, rotation);
    return {turned.isEmpty() ? QString() : turned.last().title, turned.size() >= 2 ? turned[1].title : QString(),
            turned.size() > 1};
}

void CardStackNavigation::setCards(GenreCardListModel *cards)
{
    if (m_cards == cards)
        return;
    // The old list must be let go first, or its changes would keep calling update().
    for (QMetaObject::Connection &connection : m_cardsChanged)
        disconnect(connection);
    m_cards = cards;
    if (cards) {
        // Titles change in place on a language change; the list moves on every pick.
        m_cardsChanged[0] = connect(cards, &QAbstractItemModel::dataChanged, this, &CardStackNavigation::update);
        m_cardsChanged[1] = connect(cards, &QAbstractItemModel::rowsInserted, this, &CardStackNavigation::update);
        m_cardsChanged[2] = connect(cards, &QAbstractItemModel::rowsRemoved, this, &CardStackNavigation::update);
        m_cardsChanged[3] = connect(cards, &QAbstractItemModel::modelReset, this, &CardStackNavigation::update);
    }
    emit cardsChanged();
    update();
}

void CardStackNavigation::setRotation(int rotation)
{
    if (m_rotation == rotation)
        return;
    m_rotation = rotation;
    emit rotationChanged();
    update();
}

void CardStackNavigation::update()
{
    Row row = m_cards ? rowOf(m_cards->cards(), m_rotation) : Row{};
    // Turning three cards from 1 to 4 gives the same row, so rotationChanged is emitted but
    // rowChanged is not.
    if (row == m_row)
        return;
    m_row = std::move(row);
    emit rowChanged();
}
