/*
 * Looks up a genre's card for QML; an unknown key gives an invalid QVariant.
 */
#include "CoreUI/Genres.h"

QVariant Genres::cardImage(const QString &key) const
{
    const auto &cards = GenreAssets::cardImages();
    const auto it = cards.constFind(key);
    return it == cards.constEnd() ? QVariant() : QVariant::fromValue(*it);
}
