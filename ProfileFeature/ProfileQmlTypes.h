#pragma once

// Core's types that the Profile screen's QML names.

#include "Core/Client/Plan.h"

#include <QtQml/qqmlregistration.h>

namespace PlanTierForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(PlanTier)
QML_NAMED_ELEMENT(PlanTier)
} // namespace PlanTierForeign
