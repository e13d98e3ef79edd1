#pragma once

// The development service started and signed in to, with the live client the editor's tests use.

#include "../V3APIClientLive/DevServiceSession.h"

struct SignedInService {
    DevServiceSession service;
    V3APIClient client;

    // What went wrong, or nothing.
    std::optional<QString> start()
    {
        if (auto failure = service.start())
            return failure;
        client = V3APIClientLive::makeLiveV3APIClient();
        if (!service.signIn(client))
            return QStringLiteral("the sign-in failed");
        return std::nullopt;
    }
};
