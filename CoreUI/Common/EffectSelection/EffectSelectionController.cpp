/*
 * Holds the state of an effect panel for one stem: the effects on offer, the selected one and an
 * amount for each. Amounts arrive from outside as a seed. A new stem or seed rebuilds everything
 * and may move the selection, while followEffectValues() refreshes the amounts and leaves the
 * selection alone. Edits go through setAmount(), which reports them by callback and signal.
 * Effects and stems can also be given as string codes, and unknown codes are ignored.
 */
#include "EffectSelectionController.h"

#include "Core/Entity/RawValue.h"
#include "Core/Environment/Localized.h"
#include "CoreUI/Component/EffectSliderGeometry.h"
#include "Core/Environment/LanguageState.h"

#include <algorithm>

EffectSelectionController::EffectSelectionController(QObject *parent)
    : QObject(parent)
{
    rebuild();
    // Texts are computed when read, so a language change only has to announce them. Passing this
    // as context ends the connection with the controller.
    connect(&LanguageState::shared(), &LanguageState::changed, this, [this] {
        emit textsChanged();
        emit selectionChanged();
    });
}

void EffectSelectionController::rebuild()
{
    m_offered = effectsFor(m_stem);
    // Amounts are taken afresh from the seed, with 0 for an effect it lacks. The seed itself keeps
    // entries that this stem does not offer, so they are there for another stem.
    m_values.clear();
    for (EffectSelectionType effect : std::as_const(m_offered))
        m_values.insert(effect, m_seed.value(effect, 0.0));
    // The panel opens on the effect the track has: the selected one while it
    // still holds a value, else the first that holds one, else the first offered.
    const auto holdsValue = [this](EffectSelectionType effect) { return m_values.value(effect, 0.0) != 0.0; };
    if (!m_offered.contains(m_selected) || !holdsValue(m_selected)) {
        // With three effects on offer at 0, 0.4 and 0.7 and the first selected, the selection
        // moves to the second. If all are 0 it goes to the first, and highCut fills in when
        // nothing is offered.
        const auto withValue = std::find_if(m_offered.cbegin(), m_offered.cend(), holdsValue);
        m_selected = withValue != m_offered.cend() ? *withValue
                     : m_offered.isEmpty()         ? EffectSelectionType::highCut
                                                   : m_offered.first();
    }
    emit stemChanged();
    emit textsChanged();
    emit selectionChanged();
    emit amountChanged();
}

void EffectSelectionController::setStem(V3Stem stem)
{
    // Setting the same stem again keeps the selection and the current amounts, since no rebuild
    // happens.
    if (stem == m_stem)
        return;
    m_stem = stem;
    rebuild();
}

QString EffectSelectionController::stemCode() const
{
    return rawValue(m_stem);
}

void EffectSelectionController::setStemCode(const QString &code)
{
    if (const auto stem = fromRawValue<V3Stem>(code))
        setStem(*stem);
}

void EffectSelectionController::setCurrentEffectValues(const QMap<EffectSelectionType, double> &values)
{
    m_seed = values;
    rebuild();
}

void EffectSelectionController::setCurrentEffectValuesMap(const QVariantMap &values)
{
    QMap<EffectSelectionType, double> seed;
    // A value that does not convert to a number becomes 0, which counts as holding no value.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (const auto effect = fromRawValue<EffectSelectionType>(it.key()))
            seed.insert(*effect, it.value().toDouble());
    setCurrentEffectValues(seed);
}

QVariantMap EffectSelectionController::currentEffectValuesMap() const
{
    QVariantMap out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out.insert(rawValue(it.key()), it.value());
    return out;
}

QVariantList EffectSelectionController::effects() const
{
    QVariantList out;
    // The leading :: reaches the free function, which the member title() would otherwise hide.
    for (EffectSelectionType effect : m_offered)
        out.append(QVariantMap{{QStringLiteral("code"), rawValue(effect)}, {QStringLiteral("title"), ::title(effect)}});
    return out;
}

QString EffectSelectionController::selectedEffectCode() const
{
    return rawValue(m_selected);
}

QString EffectSelectionController::title() const
{
    return displayName(m_stem) + Localization::localized(QStringLiteral(" Effect"), QStringLiteral("エフェクト"));
}

QString EffectSelectionController::effectDescription() const
{
    return description(m_selected, m_stem);
}

QString EffectSelectionController::parameterLabel() const
{
    return ::parameterLabel(m_selected);
}

QString EffectSelectionController::amountText() const
{
    return EffectSliderMath::amountText(amount());
}

void EffectSelectionController::selectEffect(const QString &code)
{
    if (const auto effect = fromRawValue<EffectSelectionType>(code))
        selectEffect(*effect);
}

void EffectSelectionController::selectEffect(EffectSelectionType effect)
{
    if (effect == m_selected || !m_offered.contains(effect))
        return;
    m_selected = effect;
    emit selectionChanged();
    emit amountChanged();
}

// Unlike rebuild(), this keeps the selected effect even when its amount falls to 0, so the panel
// does not jump while it is open. The signal is sent only if the selected amount differs.
void EffectSelectionController::followEffectValues(const QVariantMap &values)
{
    QMap<EffectSelectionType, double> seed;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (const auto effect = fromRawValue<EffectSelectionType>(it.key()))
            seed.insert(*effect, it.value().toDouble());
    m_seed = seed;
    const double before = amount();
    for (EffectSelectionType effect : std::as_const(m_offered))
        m_values.insert(effect, m_seed.value(effect, 0.0));
    if (amount() != before)
        emit amountChanged();
}

void EffectSelectionController::setAmount(double value)
{
    m_values.insert(m_selected, value);
    emit amountChanged();
    // The callback is optional and runs before effectChanged, once the new amount is already
    // stored and readable.
    if (onEffectChange)
        onEffectChange(m_selected, value);
    emit effectChanged(rawValue(m_selected), value);
}
