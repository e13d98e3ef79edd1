#pragma once

// The two entries of the new-stem menu, in row order.

#include "FeatureSupport/Assets/AppImageResource.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

enum class NewStemMenuModalButtonType { add = 0, recording = 1 };

namespace NewStemMenu {
QList<NewStemMenuModalButtonType> allCases();
std::optional<NewStemMenuModalButtonType> fromRawValue(int raw);
// In the app language at the time of the call.
QString title(NewStemMenuModalButtonType type);
AppImageResource icon(NewStemMenuModalButtonType type);
} // namespace NewStemMenu

// QML face: the rows as {rawValue, title, icon}, made again when the language changes.
class NewStemMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
public:
    explicit NewStemMenuModel(QObject *parent = nullptr);
    QVariantList rows() const;

signals:
    void rowsChanged();
};
