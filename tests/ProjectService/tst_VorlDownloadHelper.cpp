/*
 * Runs the download recording helper against a scripted service and checks the outcome it settles
 * on, the requests it sends and the cancellation it obeys. Each test queues answers in a fake,
 * passes the fake's client through one shared wrapper, then inspects what the fake logged. The
 * cases pin down one repeat after a duplicate answer, under the same key and after a wait, and one
 * usage read when the repeat is a duplicate too. The fake must outlive the call, because the
 * client's functions write back into it.
 */
#include "Core/Task/CancellationScope.h"
#include "ProjectService/VorlDownloadHelper.h"
#include "V3APIClient/V3APIError.h"
#include "tests/support/RunTask.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>

using Case = V3APIError::Case;
using namespace VorlDownloadOutcomes;

namespace {

struct Call {
    V3VorlDownloadKind kind;
    qint64 credits;
    std::optional<QString> key;
};

// Answers are used up front to back, one per record request, so a test's script also limits how
// many requests it expects. The logs are filled before an answer runs, which keeps a request that
// ends in an exception countable.
struct FakeService {
    std::deque<std::function<V3VorlDownloadUsageResponse()>> answers;
    QList<Call> calls;
    std::optional<V3VorlDownloadUsageResponse> usage; // the account's usage; none: that call fails
    int usageReads = 0;
    // The cancellation token each call was made with.
    QList<CancellationToken> tokens;

    V3APIClient client()
    {
        // Starts from the unimplemented client and fills in just the two calls these tests expect
        // the helper to make.
        V3APIClient c = V3APIClient::unimplemented();
        c.recordVorlDownload = [this](V3VorlDownloadKind kind, qint64 credits,
                                      std::optional<QString> key) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            calls.append({kind, credits, key});
            // Read inside the call, so it is the token in force for this request and not one
            // captured when the client was built.
            tokens.append(TaskCancellation::current());
            if (answers.empty())
                throw std::logic_error("unscripted call");
            // Copied and taken off the queue before it runs: an answer may throw, and the next
            // request must still get the following one.
            auto answer = answers.front();
            answers.pop_front();
            co_return answer();
        };
        c.getVorlDownloadUsage = [this]() -> QCoro::Task<V3VorlDownloadUsageResponse> {
            ++usageReads;
            if (!usage)
                throw V3APIError(Case::serverError);
            co_return *usage;
        };
        return c;
    }
};

// Used and remaining add up to the fixed limit of 10, so usage(4) leaves 6. Different arguments
// give unequal responses, which lets a test tell which answer an outcome came from.
V3VorlDownloadUsageResponse usage(qint64 used)
{
    V3VorlDownloadUsageResponse u;
    u.downloadsUsed = used;
    u.downloadsLimit = 10;
    u.downloadsRemaining = 10 - used;
    u.billingSource = "app";
    return u;
}

// Holds the error by value and throws a fresh copy on each run, so one such answer can be queued
// twice, as the double duplicate scripts do.
std::function<V3VorlDownloadUsageResponse()> fails(V3APIError e)
{
    return [e]() -> V3VorlDownloadUsageResponse { throw e; };
}

} // namespace

class VorlDownloadHelperTest : public QObject {
    Q_OBJECT
    VorlDownloadOutcome record(FakeService &service, std::optional<QString> key = QString("key-1"),
                               CancellationToken token = {})
    {
        return testing::runTask(VorlDownloadHelper::record(V3VorlDownloadKind::stems, 3, key, service.client(), token));
    }

private slots:
    void outcomes_data()
    {
        QTest::addColumn<int>("script");
        QTest::addColumn<int>("requests");
        QTest::newRow("recorded") << 0 << 1;
        QTest::newRow("quota") << 1 << 1;
        QTest::newRow("server error") << 2 << 1;
        QTest::newRow("transport") << 3 << 1;
        QTest::newRow("duplicate, then recorded") << 4 << 2;
        // Twice a duplicate: the record is made under the key, and the usage is read.
        QTest::newRow("duplicate twice, usage read") << 5 << 2;
        QTest::newRow("duplicate, then quota") << 6 << 2;
        QTest::newRow("duplicate twice, usage unreadable") << 7 << 2;
    }
    void outcomes()
    {
        QFETCH(int, script);
        QFETCH(int, requests);
        FakeService service;
        const auto quota = V3APIError::downloadQuotaExceeded(5, 2, QString("web"));
        const auto duplicate = fails(V3APIError(Case::duplicateRequest));
        const std::function<V3VorlDownloadUsageResponse()> recorded = [] { return usage(4); };
        // Scripts 2, 3 and 7 leave this as it is: a server error, a non-API exception and an
        // unreadable usage all have to end as Unavailable.
        VorlDownloadOutcome expected = Unavailable{};
        switch (script) {
        case 0:
            service.answers = {recorded};
            expected = Recorded{usage(4)};
            break;
        case 1:
            service.answers = {fails(quota)};
            expected = QuotaExceeded{5, 2, QString("web")};
            break;
        case 2: service.answers = {fails(V3APIError(Case::serverError))}; break;
        case 3:
            service.answers = {[]() -> V3VorlDownloadUsageResponse { throw std::runtime_error("no network"); }};
            break;
        case 4:
            service.answers = {duplicate, recorded};
            expected = Recorded{usage(4)};
            break;
        case 5:
            service.answers = {duplicate, duplicate};
            // The 7 comes from the usage read and not from a record answer, so the comparison
            // proves where the outcome's numbers were taken from. Script 7 leaves this unset,
            // which makes the same read throw.
            service.usage = usage(7);
            expected = Recorded{usage(7)};
            break;
        case 6:
            service.answers = {duplicate, fails(quota)};
            expected = QuotaExceeded{5, 2, QString("web")};
            break;
        case 7: service.answers = {duplicate, duplicate}; break;
        }
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(record(service), expected);
        QCOMPARE(service.calls.size(), requests);
        if (requests == 2) {
            // The repeat must not follow at once. This sets a lower bound on the whole run and no
            // upper one, so a slow machine does not fail it.
            QVERIFY(timer.elapsed() >= 1950);
            QCOMPARE(service.calls[1].key, service.calls[0].key);
            QCOMPARE(service.calls[1].credits, 3);
            QCOMPARE(service.calls[1].kind, V3VorlDownloadKind::stems);
        }
        QCOMPARE(service.calls[0].key, std::optional<QString>("key-1"));
        // Usage is read once and only after a second duplicate; a plain success, a refusal or a
        // failure must not cost that extra request.
        QCOMPARE(service.usageReads, script == 5 || script == 7 ? 1 : 0);
    }

    // With no key passed in, the helper has to make one up, keep it for the repeat, and make
    // another for the next separate download. A shared key would let two downloads pass for one.
    void aCallWithoutKeyGetsOneForItsRepeats()
    {
        FakeService service;
        service.answers = {fails(V3APIError(Case::duplicateRequest)), [] { return usage(1); }};
        QCOMPARE(record(service, std::nullopt), VorlDownloadOutcome(Recorded{usage(1)}));
        QVERIFY(service.calls[0].key && !service.calls[0].key->isEmpty());
        QCOMPARE(service.calls[1].key, service.calls[0].key);
        FakeService other;
        other.answers = {[] { return usage(2); }};
        record(other, std::nullopt);
        QVERIFY(other.calls[0].key != service.calls[0].key);
    }

    void theRepeatCarriesTheToken()
    {
        FakeService service;
        service.answers = {fails(V3APIError(Case::duplicateRequest)), [] { return usage(1); }};
        CancellationSource source;
        QVERIFY(std::holds_alternative<Recorded>(record(service, QString("key-1"), source.token())));
        QCOMPARE(service.tokens.size(), 2);
        // Cancelled after the work is done, so the outcome is unaffected; both logged tokens
        // turning cancelled shows that each is tied to this source.
        source.cancel();
        QVERIFY(service.tokens[0].isCancelled());
        QVERIFY(service.tokens[1].isCancelled());
    }

    void cancelledWaitIsUnavailable()
    {
        FakeService service;
        service.answers = {fails(V3APIError(Case::duplicateRequest)), [] { return usage(1); }};
        CancellationSource source;
        // Fires at 100 ms, well inside the wait of at least 1950 ms that the outcomes test
        // measures. The second answer is a success left in the queue, so a repeat sent despite the
        // cancel would show up as Recorded and as a second call.
        QTimer::singleShot(100, [&source] { source.cancel(); });
        QCOMPARE(record(service, QString("k"), source.token()), VorlDownloadOutcome(Unavailable{}));
        QCOMPARE(service.calls.size(), 1);
    }
};

// No GUI is needed, but the application object is: the wait and the single-shot timer depend on an
// event loop.
QTEST_GUILESS_MAIN(VorlDownloadHelperTest)
#include "tst_VorlDownloadHelper.moc"
