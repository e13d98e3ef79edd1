/*
 * Keeps a semitone offset in step with a model and derives the sheet's localized texts from it.
 * Attaching a model takes its offset under the initial range, and appear() then loads the model's
 * own range asynchronously. The texts are built on each read, so whatever feeds them (offset,
 * range, model or language) must be followed by textsChanged.
 */
#include "CoreUI/Component/SelectionSheets/KeySelectionController.h"

#include "Core/Music/KeyStepperHelper.h"

#include "Core/Environment/Localized.h"
#include "Core/Environment/LanguageState.h"

#include <QHash>
#include <QStringList>

KeySelectionController::KeySelectionController(QObject *parent)
    : QObject(parent)
{
    // The texts depend on the language too, so bound QML must read them again when it changes.
    connect(&LanguageState::shared(), &LanguageState::changed, this, &KeySelectionController::textsChanged);
}

void KeySelectionController::setContext(QObject *context)
{
    if (m_contextObject == context)
        return;
    m_contextObject = context;
    emit contextChanged();
    // An object that does not implement the interface casts to null, which leaves offset 0 and an
    // empty key name.
    setModel(qobject_cast<GlobalKeySelectionHandling *>(context));
}

void KeySelectionController::setModel(GlobalKeySelectionHandling *model)
{
    m_rangeTask.cancel();
    m_model = model;
    m_range = initialRange;
    emit rangeChanged();
    setOffset(model ? model->semitoneOffset() : 0);
    // Needed even when the offset stays equal, since the new model may have another key.
    emit textsChanged();
}

void KeySelectionController::setOffset(int value)
{
    if (value == m_offset)
        return;
    m_offset = value;
    emit offsetChanged();
    emit textsChanged();
}

QString KeySelectionController::signedText(int n)
{
    // Zero counts as positive: -3 gives "-3", 0 gives "+0" and 2 gives "+2".
    return n < 0 ? QString::number(n) : QStringLiteral("+%1").arg(n);
}

QString KeySelectionController::rangeText(ClosedRange range)
{
    const QString l = signedText(range.lowerBound), u = signedText(range.upperBound);
    // A range of one value is written once: 2 to 2 reads "+2 semitones", while -12 to 12 reads
    // "-12 to +12 semitones".
    if (l == u)
        return Localization::localized(l + QStringLiteral(" semitones"), l + QStringLiteral("半音"));
    return Localization::localized(l + QStringLiteral(" to ") + u + QStringLiteral(" semitones"),
                                   l + QStringLiteral("〜") + u + QStringLiteral("半音"));
}

ScaleKey KeySelectionController::transposed(const ScaleKey &key, int semitones)
{
    return KeyStepperHelper::transpose(key, semitones);
}

QString KeySelectionController::keyName() const
{
    if (!m_model)
        return {};
    const ScaleKey key = m_model->key();
    return m_offset == 0 ? key.name() : transposed(key, m_offset).name();
}

QString KeySelectionController::keyLine() const
{
    return Localization::localized(QStringLiteral("Key: "), QStringLiteral("キー: ")) + keyName();
}

QString KeySelectionController::stepperLabel() const
{
    return signedText(m_offset) + Localization::localized(QStringLiteral(" semitones"), QStringLiteral("半音"));
}

QString KeySelectionController::rangeLine() const
{
    return Localization::localized(QStringLiteral("Range "), QStringLiteral("範囲 ")) + rangeText(m_range);
}

void KeySelectionController::appear()
{
    if (!m_model)
        return;
    m_rangeTask.start([this](CancellationToken token) -> QCoro::Task<> {
        const ClosedRange loaded = co_await m_model->semitoneRange();
        // After a cancel this throws, so the range of a replaced model is never applied.
        token.throwIfCancelled();
        // The offset is neither re-read nor clamped here: the next step clamps it.
        m_range = ClosedRange::between(loaded.lowerBound, loaded.upperBound);
        emit rangeChanged();
        emit textsChanged();
        emit rangeLoaded();
    });
}

void KeySelectionController::step(int written)
{
    setOffset(m_range.clamped(written));
    if (m_model)
        m_model->setSemitoneOffset(m_offset);
}

void KeySelectionController::reset()
{
    setOffset(0);
    // Zero is sent without clamping, even if the loaded range excludes it.
    if (m_model)
        m_model->setSemitoneOffset(0);
}
