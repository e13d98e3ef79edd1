/*
 * Maps tier text to a Plan, treating absent or empty text as an ordinary free account and logging
 * only text that matches no tier.
 */
#include "Core/Client/Plan.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlan, "com.melvaron.core.Plan")

Plan planFromAPIValue(const std::optional<QString> &apiValue)
{
    if (!apiValue || apiValue->isEmpty())
        return Plan::free;
    if (const auto plan = fromRawValue<Plan>(*apiValue))
        return *plan;
    qCCritical(lcPlan, "Unrecognized plan tier '%s' from /me; defaulting to .free", qUtf8Printable(*apiValue));
    return Plan::free;
}
