#pragma once
// Finding an item of a Qt Quick scene by object name. Delegates of a Repeater or a
// view are found through the item tree, not the object tree.
#include <QQuickItem>
#include <QString>

inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The first item of that name that is shown: screens kept loaded under another
// one can hold items of the same name.
inline QQuickItem *findVisibleItem(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findVisibleItem(child, name))
            return found;
    return nullptr;
}

// The content of a window alert (a popup on the window's overlay) that `owner` holds:
// it is found through the object tree, since its items sit on the overlay.
inline QQuickItem *alertContent(QObject *owner, const QString &name)
{
    QObject *alert = owner ? owner->findChild<QObject *>(name) : nullptr;
    return alert ? alert->property("contentItem").value<QQuickItem *>() : nullptr;
}
