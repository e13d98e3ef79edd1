#pragma once

// State of the effect panel of one stem: the effects offered, the one selected and the
// amount of each. Every amount the slider writes is reported at once, with the effect
// selected at that moment; selecting an effect reports nothing.

#include "Core/Entity/EffectSelectionType.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

class EffectSelectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stem READ stemCode WRITE setStemCode NOTIFY stemChanged)
    // Seeds the amounts, keyed by effect code; later changes of the owner's values do not show.
    Q_PROPERTY(
        QVariantMap currentEffectValues WRITE setCurrentEffectValuesMap READ currentEffectValuesMap NOTIFY stemChanged)
    // [{code, title}] in display order.
    Q_PROPERTY(QVariantList effects READ effects NOTIFY textsChanged)
    Q_PROPERTY(QString selectedEffect READ selectedEffectCode NOTIFY selectionChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString effectDescription READ effectDescription NOTIFY selectionChanged)
    Q_PROPERTY(QString parameterLabel READ parameterLabel NOTIFY selectionChanged)
    Q_PROPERTY(double amount READ amount NOTIFY amountChanged)
    Q_PROPERTY(QString amountText READ amountText NOTIFY amountChanged)
public:
    explicit EffectSelectionController(QObject *parent = nullptr);

    V3Stem stem() const { return m_stem; }
    void setStem(V3Stem stem);
    QString stemCode() const;
    void setStemCode(const QString &code);
    void setCurrentEffectValues(const QMap<EffectSelectionType, double> &values);
    void setCurrentEffectValuesMap(const QVariantMap &values);
    QVariantMap currentEffectValuesMap() const;

    // Told of every amount the slider writes.
    std::function<void(EffectSelectionType, double)> onEffectChange;

    const QList<EffectSelectionType> &offered() const { return m_offered; }
    QVariantList effects() const;
    EffectSelectionType selected() const { return m_selected; }
    QString selectedEffectCode() const;
    QString title() const;
    QString effectDescription() const;
    QString parameterLabel() const;
    double amount() const { return m_values.value(m_selected, 0.0); }
    double amountOf(EffectSelectionType effect) const { return m_values.value(effect, 0.0); }
    QString amountText() const;

    Q_INVOKABLE void selectEffect(const QString &code);
    void selectEffect(EffectSelectionType effect);
    // A value written by the slider.
    Q_INVOKABLE void setAmount(double value);
    // The owner's amounts changed (an undo, another version loaded): they show, the
    // selected effect stays, and nothing is reported back.
    Q_INVOKABLE void followEffectValues(const QVariantMap &values);

signals:
    void stemChanged();
    void textsChanged();
    void selectionChanged();
    void amountChanged();
    void effectChanged(const QString &code, double value);

private:
    void rebuild();

    V3Stem m_stem = V3Stem::melody;
    QList<EffectSelectionType> m_offered;
    EffectSelectionType m_selected = EffectSelectionType::highCut;
    QMap<EffectSelectionType, double> m_values;
    // The owner's amounts, kept so that the stem may be set after them.
    QMap<EffectSelectionType, double> m_seed;
};
