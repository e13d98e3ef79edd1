#pragma once

#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Task/CancellationScope.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace VorlDownloadOutcomes {
// Counted; the account's usage after it.
struct Recorded {
    V3VorlDownloadUsageResponse usage;
    bool operator==(const Recorded &) const = default;
};
// The allowance does not cover the download; nothing was counted.
struct QuotaExceeded {
    qint64 needed = 0;
    qint64 remaining = 0;
    std::optional<QString> billingSource;
    bool operator==(const QuotaExceeded &) const = default;
};
// Any other failure: the record was not made.
struct Unavailable {
    bool operator==(const Unavailable &) const = default;
};
} // namespace VorlDownloadOutcomes

using VorlDownloadOutcome = std::variant<VorlDownloadOutcomes::Recorded, VorlDownloadOutcomes::QuotaExceeded,
                                         VorlDownloadOutcomes::Unavailable>;

// Records one download against the account's allowance. Never fails. Any thread.
namespace VorlDownloadHelper {

constexpr std::chrono::milliseconds duplicateRepeatDelay{2000};

// The idempotency key identifies this download to the service; without one a
// fresh key is made for the call, so that no repeat of it (this helper's or a
// transport retry) is ever counted twice. A service answer that the same
// record is still being processed is repeated once, 2 s later, with the same
// key; answered so again, the record is made, and the outcome is the
// account's usage as the service reports it. Every send carries the token (by
// default the caller's scope); cancelling it ends the call or the wait as
// unavailable.
QCoro::Task<VorlDownloadOutcome> record(V3VorlDownloadKind kind, qint64 credits, std::optional<QString> idempotencyKey,
                                        V3APIClient client, CancellationToken token = TaskCancellation::current());

} // namespace VorlDownloadHelper
