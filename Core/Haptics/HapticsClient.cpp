/*
 * Builds the haptics records: the live one ignores feedback, the other holds a named unimplemented
 * function.
 */
#include "Core/Haptics/HapticsClient.h"

#include "Core/Dependencies/Unimplemented.h"

HapticsClient HapticsClient::live()
{
    return {.perform = [](HapticFeedback) {}};
}

HapticsClient HapticsClient::unimplemented()
{
    return {.perform = ::unimplemented<decltype(perform)>("HapticsClient.perform")};
}
