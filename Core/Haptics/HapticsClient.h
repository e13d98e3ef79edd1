#pragma once

// Haptic feedback. Desktop Linux has no haptic device, so the live value does
// nothing; the record stays so that callers and tests read like elsewhere.

#include "Core/Dependencies/Dependencies.h"
#include "Core/Entity/RawValue.h"

#include <functional>

enum class HapticFeedback { generic, alignment, levelChange };

template <> struct RawValues<HapticFeedback> {
    static constexpr std::array cases{std::pair{HapticFeedback::generic, "generic"},
                                      std::pair{HapticFeedback::alignment, "alignment"},
                                      std::pair{HapticFeedback::levelChange, "levelChange"}};
};

struct HapticsClient {
    std::function<void(HapticFeedback)> perform;

    static HapticsClient live();
    static HapticsClient unimplemented();
};

template <> struct DependencyKey<HapticsClient> : ClientDependencyKey<HapticsClient> {
};
