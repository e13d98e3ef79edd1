#include "CoreUI/Component/TabFence.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace {
// More stops than any screen has: the walk ends even where a chain never comes back.
constexpr int maximumStops = 2000;
} // namespace

void TabFence::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
}

bool TabFence::contains(const QQuickItem *scope, const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (item == scope)
            return true;
    return false;
}

bool TabFence::inPopup(const QQuickItem *item)
{
    // A popup keeps Tab inside itself already; one above the fence (an alert) has the keys.
    for (; item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return true;
    return false;
}

QQuickItem *TabFence::firstStop(QQuickItem *scope)
{
    QQuickItem *next = scope->nextItemInFocusChain(true);
    return next && next != scope && contains(scope, next) ? next : nullptr;
}

QQuickItem *TabFence::lastStop(QQuickItem *scope)
{
    QQuickItem *first = firstStop(scope);
    QQuickItem *last = first;
    for (int stops = 0; last && stops < maximumStops; ++stops) {
        QQuickItem *item = last->nextItemInFocusChain(true);
        if (!item || item == first || item == last || !contains(scope, item))
            break;
        last = item;
    }
    return last;
}

bool TabFence::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != watchedWindow() || event->type() != QEvent::KeyPress || !m_active)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    QQuickItem *scope = parentItem();
    QQuickItem *focus = watchedWindow()->activeFocusItem();
    if (!scope || !scope->isVisible() || inPopup(focus))
        return false;
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    // From a stop inside the next one inside is Tab's own step, or that of a stop that
    // steers its own Tab (a list making its rows); focus left behind the fence (a click
    // beside it) comes back in, as Tab from the last stop does.
    if (contains(scope, focus)) {
        const QVariant steer = focus->property(forward ? "tabNext" : "tabPrevious");
        if (steer.isValid() && !steer.isNull())
            return false;
        QQuickItem *next = focus == scope ? nullptr : focus->nextItemInFocusChain(forward);
        if (next && next != focus && next != scope && contains(scope, next))
            return false;
    }
    QQuickItem *target = forward ? firstStop(scope) : lastStop(scope);
    if (!target)
        return false;
    target->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
