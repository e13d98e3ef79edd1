/*
 * Answers a signed-in account's requests for its profile, its credit usage, the recording of a
 * download and logging out. Usage is not kept as a counter: it is summed from the rows in
 * downloads that fall in the current month, so a new month starts at zero without a reset.
 * usageBody() does not lock, so its callers hold the mutex; downloads() calls it before and after
 * its insert, inside one transaction, to check the allowance and then report the new state.
 */
#include "devservice/ServiceImpl.h"

#include <QDateTime>
#include <QTimeZone>

namespace devservice {
namespace {

// The allowance runs per calendar month (UTC).
std::pair<qint64, qint64> currentPeriod()
{
    // The period includes its start and excludes its end, so a download at midnight on the first
    // counts for the new month alone. In December, addMonths(1) moves on to January of the next
    // year.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QDate start(today.year(), today.month(), 1);
    return {QDateTime(start, QTime(0, 0), Qt::UTC).toSecsSinceEpoch(),
            QDateTime(start.addMonths(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch()};
}

const QStringList kDownloadKinds{"full_mix", "stems", "sample_stems", "single_track_wav"};

} // namespace

void Service::Impl::me(httplib::Response &response, const SignedInUser &user)
{
    sendJson(response, 200,
             QJsonObject{{"id", user.accountId},
                         {"email", user.email},
                         {"plan", "free"},
                         {"web_plan", "free"},
                         {"subscription_source", "none"},
                         {"billing_source", "none"}});
}

QJsonObject Service::Impl::usageBody(qint64 accountId)
{
    const auto [start, end] = currentPeriod();
    // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for an account without downloads
    // this month.
    auto row = db->prepare("SELECT COALESCE(SUM(credits), 0) FROM downloads WHERE account_id = ?1 AND created_at >= ?2 "
                           "AND created_at < ?3");
    row.bind(1, accountId).bind(2, start).bind(3, end);
    const qint64 used = row.step() ? row.integer(0) : 0;
    return QJsonObject{{"downloads_used", used},
                       {"downloads_remaining", std::max<qint64>(0, limits.downloadsPerPeriod - used)},
                       {"downloads_limit", limits.downloadsPerPeriod},
                       {"period_started_at", isoDate(start)},
                       {"period_resets_at", isoDate(end)},
                       {"billing_source", "none"}};
}

void Service::Impl::usage(httplib::Response &response, const SignedInUser &user)
{
    std::lock_guard lock(mutex);
    sendJson(response, 200, usageBody(user.accountId));
}

void Service::Impl::downloads(const httplib::Request &request, httplib::Response &response, const SignedInUser &user)
{
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return sendError(response, 400, "the body must be a JSON object");
    Problems problems;
    rejectUnknownKeys(*body, {"kind", "credits"}, {}, problems);
    const auto kind = readString(*body, "kind", {}, problems, true);
    const auto credits = readInteger(*body, "credits", {}, problems, true);
    if (kind && !kDownloadKinds.contains(*kind))
        problems.add("kind", "is not a download kind");
    if (credits && *credits < 0)
        problems.add("credits", "must not be negative");
    // The code below dereferences kind and credits without a test, so it relies on a missing value
    // having been added to problems.
    if (!problems.empty())
        return sendError(response, 400, problems.first());

    const std::string key = request.get_header_value("Idempotency-Key");
    std::lock_guard lock(mutex);
    Database::Transaction transaction(*db);
    // A repeated key is refused with 409 and charges nothing. Keys are compared within one
    // account, so two accounts may use the same one.
    if (!key.empty()) {
        auto seen = db->prepare("SELECT 1 FROM downloads WHERE account_id = ?1 AND idempotency_key = ?2");
        seen.bind(1, user.accountId).bind(2, key);
        if (seen.step())
            return sendError(response, 409, "This download was already recorded.");
    }
    const QJsonObject before = usageBody(user.accountId);
    const qint64 remaining = qint64(before.value("downloads_remaining").toDouble());
    // Spending exactly what remains is allowed: with 5 left, 5 passes and 6 gets 402.
    if (*credits > remaining) {
        return sendJson(response, 402,
                        QJsonObject{{"error_code", "DOWNLOAD_QUOTA_EXCEEDED"},
                                    {"needed", *credits},
                                    {"remaining", remaining},
                                    {"billing_source", "none"}});
    }
    auto insert = db->prepare(
        "INSERT INTO downloads(account_id, idempotency_key, kind, credits, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, user.accountId);
    // A missing key is stored as NULL, which the equality test above does not match.
    if (key.empty())
        insert.bindNull(2);
    else
        insert.bind(2, key);
    insert.bind(3, *kind).bind(4, *credits).bind(5, nowSeconds()).run();
    // Read before the commit, yet it includes the new row, because a transaction sees its own
    // writes.
    const QJsonObject after = usageBody(user.accountId);
    transaction.commit();
    sendJson(response, 200, after);
}

void Service::Impl::logout(httplib::Response &response, const SignedInUser &user)
{
    std::lock_guard lock(mutex);
    // Revokes the token of this request; the account's other tokens stay as they are.
    db->prepare("UPDATE tokens SET revoked = 1 WHERE token_hash = ?1").bindBlob(1, user.tokenHash).run();
    sendJson(response, 200, {});
}

} // namespace devservice
