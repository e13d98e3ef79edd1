/*
 * Mirrors one model's tempo and lets a stepper change it within a range. Attaching a model shows
 * its tempo at once under the initial range; appear() then loads the real range asynchronously.
 * Steps write back to the model, while loading does not.
 */
#include "CoreUI/Component/SelectionSheets/BPMSelectionController.h"

BPMSelectionController::BPMSelectionController(QObject *parent)
    : QObject(parent)
{
}

void BPMSelectionController::setContext(QObject *context)
{
    if (m_contextObject == context)
        return;
    m_contextObject = context;
    emit contextChanged();
    setModel(qobject_cast<GlobalBPMSelectionHandling *>(context));
}

void BPMSelectionController::setModel(GlobalBPMSelectionHandling *model)
{
    // Cancelled before the model changes, so a load begun for the previous one cannot overwrite
    // the reset range.
    m_rangeTask.cancel();
    m_model = model;
    m_range = initialRange;
    emit rangeChanged();
    setBPM(model ? model->bpm() : 0);
}

void BPMSelectionController::setBPM(int value)
{
    if (value == m_bpm)
        return;
    m_bpm = value;
    emit bpmChanged();
}

void BPMSelectionController::appear()
{
    if (!m_model)
        return;
    m_rangeTask.start([this](CancellationToken token) -> QCoro::Task<> {
        const ClosedRange loaded = co_await m_model->bpmRange();
        token.throwIfCancelled();
        m_range = ClosedRange::between(loaded.lowerBound, loaded.upperBound);
        emit rangeChanged();
        // The model is not told of this clamp; it hears of a value only when the user steps.
        setBPM(m_range.clamped(m_model->bpm()));
        emit rangeLoaded();
    });
}

void BPMSelectionController::step(int written)
{
    const int value = m_range.clamped(written);
    // Silent when unchanged, yet the model below still receives the value.
    setBPM(value);
    if (m_model)
        m_model->setBPM(value);
}
