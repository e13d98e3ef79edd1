#pragma once

#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Sample.h"

#include <QString>

#include <optional>
#include <variant>

// Picks the audio file a block plays: the sample's path at the strength's raw value
// (low 0, high 1, special 2). A muted block plays nothing. Stateless.
struct V3AudioPathResolver {
    struct PathResolutionError {
        enum class Kind { strengthNotAvailable, emptyPaths };

        Kind kind = Kind::emptyPaths;
        V3CompositionEntry::Strength requested = V3CompositionEntry::Strength::low;
        qsizetype pathCount = 0;

        static PathResolutionError strengthNotAvailable(V3CompositionEntry::Strength requested, qsizetype pathCount)
        {
            return {Kind::strengthNotAvailable, requested, pathCount};
        }
        static PathResolutionError emptyPaths() { return {}; }

        // The text used in the callers' log messages.
        QString description() const;

        bool operator==(const PathResolutionError &) const = default;
    };

    // A path (none: nothing to play) or the reason there is none.
    using Resolution = std::variant<std::optional<QString>, PathResolutionError>;

    Resolution resolvePath(const V3Sample &sample, V3CompositionEntry::Strength strength) const;
};
