#pragma once

// Selection rule of the tag chip row: the owner keeps an ordered list of selected tags;
// a tap removes a selected tag, or appends an unselected one while under the limit.

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace TagSelection {
// The new list after tapping `tag`, or nothing when the tap changes nothing.
std::optional<QStringList> toggled(const QStringList &selected, const QString &tag, int maxSelection);
} // namespace TagSelection

class TagSelectionRule : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // QML side: the new list, or null when the tap is refused.
    Q_INVOKABLE QVariant toggled(const QStringList &selected, const QString &tag, int maxSelection) const;
};
