/*
 * Rewraps the operations of a client record field by field, so that each later call runs under one
 * token. The record comes in by value and is returned changed; a caller that passes a copy keeps
 * its own operations unbound.
 */
#include "V3APIClient/V3APICancellation.h"

namespace V3APICancellation {

// A new operation must be bound below too.
static_assert(sizeof(V3APIClient) == 19 * sizeof(std::function<void()>));

V3APIClient bind(V3APIClient client, CancellationToken token)
{
    // Generic because the fields differ in signature; each wrapped operation goes back into the
    // field it came from.
    const auto bound = [&token](auto &operation) {
        operation = TaskCancellation::boundTo(token, std::move(operation));
    };
    bound(client.getTags);
    bound(client.createProject);
    bound(client.updateProject);
    bound(client.getSamples);
    bound(client.searchStemsByQuery);
    bound(client.getUserStatus);
    bound(client.getVorlDownloadUsage);
    bound(client.recordVorlDownload);
    bound(client.token);
    bound(client.logout);
    bound(client.getGenreGroupsBpmsKeys);
    bound(client.listProjects);
    bound(client.saveProject);
    bound(client.getProject);
    bound(client.replaceProject);
    bound(client.forceReplaceProject);
    bound(client.deleteProject);
    bound(client.forceDeleteProject);
    bound(client.permanentlyDeleteProject);
    return client;
}

} // namespace V3APICancellation
