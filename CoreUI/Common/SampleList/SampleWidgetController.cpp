/*
 * Passes a new owner or stem on to the derived controllers. The new state is stored or bound
 * before restart() runs, so restart() can already read it through model() and stem().
 */
#include "SampleWidgetController.h"

#include "Core/Entity/RawValue.h"

void SampleWidgetController::setContext(QObject *context)
{
    SampleSelectable *model = SampleModelLink::resolve(context);
    if (context == m_link.object() && m_link.model() == model)
        return;
    bind(context, model);
    emit contextChanged();
    restart();
}

void SampleWidgetController::rebindModel()
{
    // Binds without the equality test of setContext(), which would stop here: the owner is the
    // same and only its prompt cache is another.
    QObject *context = m_link.object();
    bind(context, SampleModelLink::resolve(context));
    restart();
}

void SampleWidgetController::bind(QObject *context, SampleSelectable *model)
{
    m_link.bind(context, model, this, [this] { modelChanged(); });
}

void SampleWidgetController::setStem(V3Stem stem)
{
    if (stem == m_stem)
        return;
    m_stem = stem;
    emit stemChanged();
    restart();
}

QString SampleWidgetController::stemCode() const
{
    return rawValue(m_stem);
}

void SampleWidgetController::setStemCode(const QString &code)
{
    // An unknown code leaves the stem as it was.
    if (const auto stem = fromRawValue<V3Stem>(code))
        setStem(*stem);
}

void SampleWidgetController::setLoadingSelection(bool loading)
{
    if (loading == m_isLoadingSelection)
        return;
    m_isLoadingSelection = loading;
    emit changed();
}
