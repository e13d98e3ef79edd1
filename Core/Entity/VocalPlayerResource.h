#pragma once

#include "Core/Entity/ArtistEffectStyle.h"

#include <QUrl>

#include <optional>

// One recorded vocal take to mix.
struct VocalPlayerResource {
    QUrl fileURL;
    std::optional<ArtistEffectStyle> selectedArtistEffect; // none: the take passes unprocessed
    float volume = 1;                                      // linear gain

    bool operator==(const VocalPlayerResource &) const = default;
};
