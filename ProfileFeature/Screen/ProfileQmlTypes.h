#pragma once

// The Profile screen's model types as its QML sees them: known by their properties, never
// created from QML; and Core's plan tiers, which its QML compares.

#include "Core/Client/Plan.h"
#include "ProfileFeature/ProfileViewModel.h"

#include <QtQml/qqml.h>

struct ProfileViewModelForeign {
    Q_GADGET
    QML_FOREIGN(ProfileViewModel)
    QML_NAMED_ELEMENT(ProfileViewModel)
    QML_UNCREATABLE("the shell creates the one profile model")
};

namespace PlanTierForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(PlanTier)
QML_NAMED_ELEMENT(PlanTier)
} // namespace PlanTierForeign
