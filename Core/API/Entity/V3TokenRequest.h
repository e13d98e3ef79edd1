#pragma once

#include <QString>

// The authorisation-code exchange of a sign-in.
struct V3TokenRequest {
    QString code;
    QString redirectURI;
    QString codeVerifier;
    QString clientID;
    QString scope;

    bool operator==(const V3TokenRequest &) const = default;
};
