/*
 * Gives each operation of the HTTP contract a method that hands its own types, id, request builder
 * and response reader to one shared send. The constructor sets up m_client, through which all the
 * methods go. An Input becomes a request in buildRequest, and the answer comes back as an Output
 * by way of readResponse. No method relies on an earlier one having been called.
 */
#include "V3APIClientLive/Contract/Client.h"

namespace V3APIContract {

// The transport and the middlewares are shared pointers, so others may hold them too, and
// m_client's share keeps them alive. printing is set here for the client as a whole;
// post_sol_oauth_sol_token passes a value of its own with its call.
Client::Client(QUrl serverURL, std::shared_ptr<OpenAPIRuntime::ClientTransport> transport,
               QList<std::shared_ptr<OpenAPIRuntime::ClientMiddleware>> middlewares,
               OpenAPIRuntime::UniversalClient::InputPrinting printing)
    : m_client(std::move(serverURL), std::move(transport), std::move(middlewares), printing)
{
}

// Not a coroutine: it returns the task from send as it is, without awaiting it. No failure is
// caught here, so whatever that task throws reaches the caller at its own co_await.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genres_instruments;
    // Input and Output are spelled out as template arguments, which ties the builder and the
    // reader to this operation's types. Both arguments are moved because nothing here uses them
    // again.
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The local alias Op is what selects the operation: id, builder, reader and both types come from
// it. A new method needs its alias and its signature to name the same namespace.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_genre_groups_bpms_keys;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// This name and the next two differ only in their first word, get, post and patch, so check that
// word in the return type, the parameter and the alias when copying one of them.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The Output is handed back whole. Telling a success from a refusal is left to the caller, as
// nothing is unpacked here.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Has its own Input and Output, apart from those of the post above, so a request built for one is
// not meant for the other.
QCoro::Task<Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Output>
Client::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects(
    Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::patch_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The token is not looked at here; even one that has already fired is passed on, and send receives
// it with the request.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_save;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// There is no separate parameter for the id: whatever the request needs must already be in input
// when buildRequest gets it.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Nothing in input is checked or completed before sending, so a caller that wants a conditional
// replace has to fill in what that takes.
QCoro::Task<Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
Client::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
    Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::put_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Even a delete yields an Output rather than void, unlike deleteProject in V3APIClient, so the
// caller still has a result to look at.
QCoro::Task<Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Output>
Client::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_(
    Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::delete_sol_api_sol_internal_sol_v3_sol_mobile_sol_projects_sol_lcub_id_rcub_;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Takes no paging arguments beside input, whereas getSamples in V3APIClient has page number and
// page size as parameters of their own.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_samples;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The search input is taken by value, so a caller that wants to repeat the search must keep a copy
// before moving it in.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_stem_search_sol_query;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The id is a plain char string, and fromLatin1 maps it byte for byte to a QString; an id with
// characters beyond Latin-1 would come out wrong.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_me;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Keeps no copy of the answer: each call goes to send again, and any reuse of an earlier result is
// up to the caller.
QCoro::Task<Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Output>
Client::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage(
    Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage::Input input,
    CancellationToken cancellation)
{
    namespace Op = Operations::get_sol_api_sol_internal_sol_v3_sol_mobile_sol_users_sol_usage;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// One call makes one send, with no loop or repeat at this level. Calling it twice therefore hands
// over two separate inputs.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_downloads;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// Only sends the request. No local state is cleared here, so a caller that ends a session has to
// do that part itself.
QCoro::Task<Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Output>
Client::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout(
    Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_api_sol_internal_sol_v3_sol_mobile_sol_logout;
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation));
}

// The one method that gives send a further argument, so its body must not be replaced by the
// common form used above.
QCoro::Task<Operations::post_sol_oauth_sol_token::Output>
Client::post_sol_oauth_sol_token(Operations::post_sol_oauth_sol_token::Input input, CancellationToken cancellation)
{
    namespace Op = Operations::post_sol_oauth_sol_token;
    // Asks for the redacted form of input printing for this call, whatever was passed to the
    // constructor. Without the argument, this call would be treated like the others.
    return m_client.send<Op::Input, Op::Output>(std::move(input), QString::fromLatin1(Op::id), Op::buildRequest,
                                                Op::readResponse, std::move(cancellation),
                                                OpenAPIRuntime::UniversalClient::InputPrinting::redacted);
}

} // namespace V3APIContract
