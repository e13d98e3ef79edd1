/*
 * Applies one tap to a copy of the selection, so the caller's list stays as it was; for QML an
 * empty result becomes an invalid QVariant.
 */
#include "CoreUI/Component/TagSelection.h"

namespace TagSelection {

std::optional<QStringList> toggled(const QStringList &selected, const QString &tag, int maxSelection)
{
    QStringList next = selected;
    if (next.removeOne(tag))
        return next;
    // Tested after the removal, so a selected tag can be dropped even at the limit.
    if (next.size() >= maxSelection)
        return std::nullopt;
    next.append(tag);
    return next;
}

} // namespace TagSelection

QVariant TagSelectionRule::toggled(const QStringList &selected, const QString &tag, int maxSelection) const
{
    const auto next = TagSelection::toggled(selected, tag, maxSelection);
    return next ? QVariant(*next) : QVariant();
}
