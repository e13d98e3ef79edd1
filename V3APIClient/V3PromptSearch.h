#pragma once

#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3StemSearch.h"
#include "Core/Task/Cancellation.h"
#include "V3APIClient/V3APIClient.h"

#include <QCoroTask>
#include <QList>

// A prompt search as the sample pickers run it: the call tied to `token`, the samples
// with their paths normalised as a project keeps them. Throws CancelledError when the
// token fired while the call ran.
QCoro::Task<QList<V3Sample>> searchPromptSamples(V3APIClient client, V3StemSearchQueryRequest request,
                                                 CancellationToken token);
