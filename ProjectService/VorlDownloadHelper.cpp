#include "ProjectService/VorlDownloadHelper.h"

#include "ProjectService/DuplicateRequest.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIError.h"

#include <QUuid>

namespace VorlDownloadHelper {

QCoro::Task<VorlDownloadOutcome> record(V3VorlDownloadKind kind, qint64 credits, std::optional<QString> idempotencyKey,
                                        V3APIClient client, CancellationToken token)
{
    const QString key = idempotencyKey.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Bound: the repeat after the wait is cancelled with the token too.
    const V3APIClient api = V3APICancellation::bind(std::move(client), token);
    try {
        // Awaited on its own: g++ 12 mishandles co_await inside a braced initialiser.
        // A duplicate twice over: the download is counted under this key; the usage then holds it.
        V3VorlDownloadUsageResponse usage = co_await DuplicateRequest::repeatedOnce<V3VorlDownloadUsageResponse>(
            [&] { return api.recordVorlDownload(kind, credits, key); }, [&] { return api.getVorlDownloadUsage(); },
            duplicateRepeatDelay, token);
        co_return VorlDownloadOutcomes::Recorded{std::move(usage)};
    } catch (const V3APIError &e) {
        if (const auto *quota = e.asDownloadQuotaExceeded())
            co_return VorlDownloadOutcomes::QuotaExceeded{quota->needed, quota->remaining, quota->billingSource};
        co_return VorlDownloadOutcomes::Unavailable{};
    } catch (...) {
        co_return VorlDownloadOutcomes::Unavailable{};
    }
}

} // namespace VorlDownloadHelper
