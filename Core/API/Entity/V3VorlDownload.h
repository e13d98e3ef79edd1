#pragma once

#include "Core/Entity/RawValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a download is.
enum class V3VorlDownloadKind { fullMix, stems, sampleStems, singleTrackWav };

template <> struct RawValues<V3VorlDownloadKind> {
    static constexpr std::array cases{
        std::pair{V3VorlDownloadKind::fullMix, "full_mix"},
        std::pair{V3VorlDownloadKind::stems, "stems"},
        std::pair{V3VorlDownloadKind::sampleStems, "sample_stems"},
        std::pair{V3VorlDownloadKind::singleTrackWav, "single_track_wav"},
    };
};

// The account's download usage in the current period.
struct V3VorlDownloadUsageResponse {
    qint64 downloadsUsed = 0;
    std::optional<qint64> downloadsRemaining; // absent: no limit is known
    std::optional<qint64> downloadsLimit;     // absent: no limit
    std::optional<QDateTime> periodStartedAt;
    std::optional<QDateTime> periodResetsAt;
    std::optional<QString> billingSource;

    bool operator==(const V3VorlDownloadUsageResponse &) const = default;

    // The reset day as month and day in the app language and the local time
    // zone ("Mar 5" / "3月5日"); none without a reset date.
    std::optional<QString> formattedResetDate() const;
};
