/*
 * Runs one stem search under a token and returns its samples, in order, with normalised paths.
 */
#include "V3APIClient/V3PromptSearch.h"

#include "Core/ProjectState/V3ProjectFactory.h"
#include "V3APIClient/V3APICancellation.h"

QCoro::Task<QList<V3Sample>> searchPromptSamples(V3APIClient client, V3StemSearchQueryRequest request,
                                                 CancellationToken token)
{
    const V3APIClient api = V3APICancellation::bind(std::move(client), token);
    const V3StemSearchQueryResponse response = co_await api.searchStemsByQuery(request);
    // The token can fire once the answer is already in; this check drops such a late result
    // instead of returning it.
    if (token.isCancelled())
        throw CancelledError();
    QList<V3Sample> samples;
    for (const V3Sample &sample : response.samples)
        samples << V3ProjectFactory::normalizeSamplePaths(sample);
    co_return samples;
}
