#pragma once

#include "Core/API/Entity/V3Sample.h"

#include <QList>
#include <QString>

// The last successful prompt search of one stem.
struct PromptCacheEntry {
    QString prompt;          // trimmed, as searched
    QList<V3Sample> results; // in the search's order

    bool operator==(const PromptCacheEntry &) const = default;
};
