/*
 * Turns a fresh list of cards into the smallest set of row changes a Qt view can follow, and
 * answers the view's reads from the held list. setCards is the one writer: it drops rows, then
 * walks the new order, updating or inserting, and falls back to a reset when held cards changed
 * places. The read methods do not alter the list.
 */
#include "TagSelectionFeature/GenreCardListModel.h"

#include "Core/Environment/Localized.h"

#include <QSet>

// Disabled is tested before selected, so a card with both flags is read as unavailable. Example:
// title "Jazz" gives "Jazz, unavailable. " followed by its conflict message.
QString CardItem::accessibleName() const
{
    if (isDisabled)
        return title + QStringLiteral(", ")
               + Localization::localized(QStringLiteral("unavailable"), QStringLiteral("使用できません"))
               + QStringLiteral(". ") + conflictMessage.value_or(QString());
    if (isSelected)
        return title + QStringLiteral(", ")
               + Localization::localized(QStringLiteral("selected"), QStringLiteral("選択中"));
    return title;
}

GenreCardListModel::GenreCardListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void GenreCardListModel::setCards(const QList<CardItem> &cards)
{
    const int before = count();
    QSet<QString> newIds;
    for (const CardItem &card : cards)
        newIds.insert(card.id);
    // Backwards, because a removal shifts the rows behind it: taking out row 1 leaves row 0, the
    // next one checked, where it was.
    for (int row = count() - 1; row >= 0; --row) {
        if (newIds.contains(m_cards[row].id))
            continue;
        beginRemoveRows({}, row, row);
        m_cards.removeAt(row);
        endRemoveRows();
    }
    // Collected after the removals and left alone during the walk. Held [A, C] to [A, B, C]: A
    // matches, B is not held and goes in at row 1, C then matches at row 2.
    QSet<QString> heldIds;
    for (const CardItem &card : std::as_const(m_cards))
        heldIds.insert(card.id);
    for (int row = 0; row < cards.size(); ++row) {
        const CardItem &card = cards[row];
        if (row < m_cards.size() && m_cards[row].id == card.id) {
            if (!(m_cards[row] == card)) {
                m_cards[row] = card;
                emit dataChanged(index(row), index(row));
            }
        } else if (!heldIds.contains(card.id)) {
            beginInsertRows({}, row, row);
            m_cards.insert(row, card);
            endInsertRows();
        } else {
            // The order of held cards changed (the names came in another language):
            // nothing is kept in place, so the list starts over.
            beginResetModel();
            m_cards = cards;
            endResetModel();
            break;
        }
    }
    // Compared once at the end, so swapping one card for another emits no countChanged.
    if (count() != before)
        emit countChanged();
}

int GenreCardListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : count();
}

QVariant GenreCardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CardItem &card = m_cards[index.row()];
    switch (role) {
    case IdRole: return card.id;
    case TitleRole: return card.title;
    case ImageRole: return card.image;
    case SelectedRole: return card.isSelected;
    case DisabledRole: return card.isDisabled;
    case ConflictMessageRole: return card.conflictMessage.value_or(QString());
    case AccessibleNameRole: return card.accessibleName();
    default: return {};
    }
}

QHash<int, QByteArray> GenreCardListModel::roleNames() const
{
    return {{IdRole, "cardId"},
            {TitleRole, "title"},
            {ImageRole, "image"},
            {SelectedRole, "isSelected"},
            {DisabledRole, "isDisabled"},
            {ConflictMessageRole, "conflictMessage"},
            {AccessibleNameRole, "accessibleName"}};
}
