/*
 * Turns the service's HTTP endpoints into awaitable calls with typed arguments and results. A
 * caller works against APIProtocol and awaits one of its operations; with Client behind it, the
 * call reaches the override, and the overrides share one UniversalClient, hence one server URL,
 * transport, middleware chain and printing mode. What belongs to a single call travels in its
 * Input and its cancellation token. A Client has to stay alive until the tasks it returned have
 * finished, because they work through that shared core.
 */
#pragma once

// APIProtocol, the typed interface of the service's API (one operation per
// endpoint), and Client, its one implementation over the client core.
//
// Each operation takes its Input and returns its Output, or throws
// OpenAPIRuntime::ClientError; when its cancellation token fires, the pending
// reply is aborted and the call ends with CancelledError.

#include "Core/Task/Cancellation.h"
#include "V3APIClientLive/Contract/Operations.h"
#include "V3APIClientLive/Contract/Runtime/Middleware.h"
#include "V3APIClientLive/Contract/Runtime/UniversalClient.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <memory>

namespace V3APIContract {

// Code that needs the service can take this type instead of Client, so that another
// implementation, for instance a test double, can be put in its place. The operations are pure
// virtual: adding one here leaves Client abstract, and code that constructs it fails to compile,
// until Client has a matching override.
class APIProtocol {
public:
    // Lets an owner delete an implementation through an APIProtocol pointer; without a virtual
    // destructor that would be undefined behaviour.
    virtual ~APIProtocol() = default;
    // Input and token are taken by value in all the operations, and that must stay so. A coroutine
    // copies such parameters into its own frame, where they outlast the call expression. A
    // reference parameter would store only the reference, and a temporary Input built in the call
    // would be gone once the task is stored first and awaited later.
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Input input,
        CancellationToken cancellation = {}) = 0;
    // The default token lets a caller that has nothing to cancel pass the Input alone.
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) = 0;
    // The get, post and patch operations on this path differ only in the prefix of their names,
    // and each names its own Input and Output. A braced argument takes whichever Input the chosen
    // name selects, so the prefix is the thing to check when copying a call.
    virtual QCoro::Task<Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Input input,
        CancellationToken cancellation = {}) = 0;
    // The same holds for the get, put and delete operations on one project: the names match up to
    // the prefix, so a slip there can still read as a plausible call.
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<
        Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Input input,
        CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Input input,
        CancellationToken cancellation = {}) = 0;
    // OAuthTokenRequest carries an authorization code and its verifier, which would end up in logs
    // if an error quoted them. That is why this input stays out of errors whatever printing mode
    // the Client was given.
    virtual QCoro::Task<Operations::post_sol_oauth_sol_token::Output>
    post_sol_oauth_sol_token(Operations::post_sol_oauth_sol_token::Input input,
                             CancellationToken cancellation = {}) = 0;
};

// Adds no state for single calls: the core is the one data member. A new operation therefore needs
// its declaration in APIProtocol and an override here, but no new member.
class Client : public APIProtocol {
public:
    // The server URL comes before every operation path. Middlewares run in list
    // order, the first one outermost, then the transport. `printing` is how every
    // operation's input appears in its errors (the token exchange's never does).
    Client(
        QUrl serverURL, std::shared_ptr<OpenAPIRuntime::ClientTransport> transport,
        QList<std::shared_ptr<OpenAPIRuntime::ClientMiddleware>> middlewares = {},
        OpenAPIRuntime::UniversalClient::InputPrinting printing = OpenAPIRuntime::UniversalClient::InputPrinting::full);

    // Gives access to the core by reference, so the result must not be kept longer than the
    // Client. It is const, so callers can use only the const members of UniversalClient and cannot
    // reconfigure a Client that has calls pending.
    const OpenAPIRuntime::UniversalClient &client() const { return m_client; }

    // The override keyword makes the compiler reject a signature that drifts from APIProtocol.
    // Default arguments are not inherited but picked by the static type of the object, so the
    // default token is repeated on each override. If the two differed, a call through APIProtocol
    // and one through Client would pass different tokens.
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Input input,
        CancellationToken cancellation = {}) override;
    // A coroutine returning QCoro::Task starts running at the call, up to its first suspension,
    // and not when it is awaited. Two operations can so be started one after the other and awaited
    // afterwards, with their requests overlapping.
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) override;
    // An exception thrown inside a task is kept there and rethrown by co_await. A handler for
    // ClientError or CancelledError must therefore enclose the await; one around the bare call
    // does not see them.
    QCoro::Task<Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
    patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
        Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
    delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
        Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Output>
    get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage(
        Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Output>
    post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout(
        Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Input input,
        CancellationToken cancellation = {}) override;
    QCoro::Task<Operations::post_sol_oauth_sol_token::Output>
    post_sol_oauth_sol_token(Operations::post_sol_oauth_sol_token::Input input,
                             CancellationToken cancellation = {}) override;

private:
    // Held by value, so the core lives exactly as long as the Client. The transport and
    // middlewares come in as shared pointers, which lets the caller keep its own handles to them.
    OpenAPIRuntime::UniversalClient m_client;
};

} // namespace V3APIContract
