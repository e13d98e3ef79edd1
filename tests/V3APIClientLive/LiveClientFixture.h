/*
 * Lets a test run one API call against a local server and read how it ended as plain data.
 * SignedInTestValues installs the test dependencies with a signed-in keychain, liveClient() builds
 * a client that talks to a ScriptedServer, and outcomeOf() runs the call and turns its exception
 * into an Outcome that caseName() reduces to a word. The keychain and the client settings share
 * state through shared pointers, so a test can change the token or the language after the client
 * has been built. The dependencies have to be in place before a call that reads the keychain runs.
 */
#pragma once

// Shared pieces of the live client tests: a fake keychain, a live client over
// a scripted loopback server, and running a call to its outcome.

#include "Core/Client/KeyChainClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "ScriptedServer.h"
#include "V3APIClientLive/V3APIClientLive.h"

#include <QString>

#include <memory>

// A keychain that holds one record in memory and counts its reads.
struct FakeKeyChain {
    // The state sits behind shared pointers so that copies of this struct and the clients made
    // from it see one record. An empty optional stands for a keychain without a token.
    std::shared_ptr<std::optional<V3TokenResponse>> stored = std::make_shared<std::optional<V3TokenResponse>>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);

    // The closures capture the pointers and not `this`, so a client stays usable after the struct
    // that made it is gone. A save replaces the whole record, and saving nullopt clears it.
    KeyChainClient client() const
    {
        auto s = stored;
        auto r = reads;
        return KeyChainClient{
            .loadToken = [s, r]() -> QCoro::Task<std::optional<V3TokenResponse>> {
                // Counted before the record is looked at, so a load that finds nothing counts as
                // well.
                ++*r;
                // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
                co_return std::optional<V3TokenResponse>(*s);
            },
            .saveToken = [s](std::optional<V3TokenResponse> token) -> QCoro::Task<> {
                *s = std::move(token);
                co_return;
            },
        };
    }
};

inline V3TokenResponse bearer(const QString &accessToken = QStringLiteral("access-123"))
{
    // The values are given by position, so their order has to follow the fields of
    // V3TokenResponse.
    return V3TokenResponse{
        accessToken, QStringLiteral("Bearer"), 7200, QStringLiteral("refresh-456"), QStringLiteral("write"),
        1700000000};
}

// The dependencies' test values with a fake keychain in them, while this lives; the
// keychain holds bearer() until a test changes it, and again after signIn().
struct SignedInTestValues {
    FakeKeyChain keyChain;
    // Has to stay below keyChain: members are initialised in the order of declaration, and
    // withKeyChain() reads the finished fake.
    Dependencies::Scope scope = withKeyChain(keyChain);

    SignedInTestValues() { signIn(); }
    // Writes through the pointer instead of replacing it, because the client already registered in
    // the dependencies holds the same pointer.
    void signIn() { *keyChain.stored = bearer(); }

private:
    static Dependencies::Scope withKeyChain(const FakeKeyChain &keyChain)
    {
        // The test values go in first and the override then puts the fake keychain over them.
        Dependencies::useTestValues();
        return Dependencies::override([&keyChain](Dependencies &d) { d.set<KeyChainClient>(keyChain.client()); });
    }
};

// A live client for the scripted server; retries without waiting unless asked.
inline V3APIClient liveClient(const ScriptedServer &server, std::shared_ptr<QString> language = nullptr,
                              V3RetryingMiddleware::DelayPolicy delay = V3RetryingMiddleware::DelayPolicy::none())
{
    // A caller that passes its own pointer can change the language between requests; without one
    // the client stays on "en".
    if (!language)
        language = std::make_shared<QString>(QStringLiteral("en"));
    V3APIClientLive::Configuration configuration;
    // Copied out of the server, whose port is fixed once it listens, so the closure below holds no
    // reference to the server.
    const QUrl url = server.url();
    configuration.baseURL = [url] { return url; };
    // Dereferenced each time it is called, so the text current at that moment is used.
    configuration.preferredLanguage = [language] { return *language; };
    configuration.retryDelay = delay;
    return V3APIClientLive::makeLiveV3APIClient(configuration);
}

// How a call ended.
struct Outcome {
    // With both flags false the call failed with something other than a bare CancelledError.
    bool succeeded = false;
    bool cancelled = false;
    std::optional<V3APIError> apiError; // bare or wrapped
    bool wrapped = false;               // the error was the contract's ClientError
    // Null after success; otherwise the caught exception, kept so that a test can rethrow it and
    // look closer.
    std::exception_ptr error;
};

// Runs the task to its end and sorts what it throws by the first matching handler. `value` is
// filled only when a task with a result succeeds; after a failure it is left as it was.
template <typename T> Outcome outcomeOf(QCoro::Task<T> task, std::optional<T> *value = nullptr)
{
    Outcome outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            // A void task has no result to return, so it is awaited inside a Task<int>. The
            // temporary lambda and the references it captures live until runTask() returns.
            runTask([&]() -> QCoro::Task<int> {
                co_await std::move(task);
                co_return 0;
            }());
        } else {
            T result = runTask(std::move(task));
            if (value)
                *value = std::move(result);
        }
        outcome.succeeded = true;
    } catch (const CancelledError &) {
        // Cancellation has its own handler ahead of the general one, so apiError stays empty here.
        outcome.cancelled = true;
        outcome.error = std::current_exception();
    } catch (const OpenAPIRuntime::ClientError &) {
        outcome.wrapped = true;
        outcome.error = std::current_exception();
        outcome.apiError = V3APIClientLive::apiError(outcome.error);
    } catch (...) {
        // Whatever else was thrown ends up here, with `wrapped` false. An exception that is no
        // V3APIError leaves apiError empty, which caseName() reports as "other".
        outcome.error = std::current_exception();
        outcome.apiError = V3APIClientLive::apiError(outcome.error);
    }
    return outcome;
}

inline QString caseName(const Outcome &outcome)
{
    if (outcome.succeeded)
        return QStringLiteral("ok");
    if (outcome.cancelled)
        return QStringLiteral("cancelled");
    if (!outcome.apiError)
        return QStringLiteral("other");
    // There is no default label, so a compiler that checks switches can point out a case added to
    // the enum. The return below covers a value outside the list.
    switch (outcome.apiError->kind()) {
    case V3APIError::Case::conflict: return QStringLiteral("conflict");
    case V3APIError::Case::projectLimitReached: return QStringLiteral("projectLimitReached");
    case V3APIError::Case::downloadQuotaExceeded: return QStringLiteral("downloadQuotaExceeded");
    case V3APIError::Case::networkError: return QStringLiteral("networkError");
    case V3APIError::Case::invalidRequest: return QStringLiteral("invalidRequest");
    case V3APIError::Case::noData: return QStringLiteral("noData");
    case V3APIError::Case::parsingError: return QStringLiteral("parsingError");
    case V3APIError::Case::unauthorized: return QStringLiteral("unauthorized");
    case V3APIError::Case::needUpdateVersion: return QStringLiteral("needUpdateVersion");
    case V3APIError::Case::serverError: return QStringLiteral("serverError");
    case V3APIError::Case::notFound: return QStringLiteral("notFound");
    case V3APIError::Case::duplicateRequest: return QStringLiteral("duplicateRequest");
    case V3APIError::Case::projectGone: return QStringLiteral("projectGone");
    case V3APIError::Case::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("other");
}

// Its bpm is 120 where sampleProject() has 100, so the two can be told apart although name and key
// agree.
inline const QByteArray projectJSON =
    R"({"id":"p-1","name":"Song","key":"Am","bpm":120,"track_data":{"tracks":[]},"composition":{}})";

inline V3Project sampleProject()
{
    // Fields other than name, key and bpm keep their default values.
    V3Project p;
    p.name = QStringLiteral("Song");
    p.key = ScaleKey::fromName(QStringLiteral("Am"));
    p.bpm = 100;
    return p;
}
