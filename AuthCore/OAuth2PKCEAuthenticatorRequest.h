#pragma once

// The pieces of one sign-in attempt (authorisation code with PKCE S256).

#include "AuthCore/OAuth2PKCECodeGenerator.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/AppEnvironment.h"

#include <QString>

// The OAuth2 client that the service registered for an environment.
struct OAuth2Parameter {
    QString clientID;
    QString callbackURLScheme;
    QString redirectURI;
    QString responseType;
    QString scope;

    explicit OAuth2Parameter(const AppEnvironment &environment);
    bool operator==(const OAuth2Parameter &) const = default;
};

// One attempt: a fresh verifier and its challenge. Made once per sign-in.
struct OAuth2PKCEAuthenticatorRequest {
    QString codeVerifier;
    QString codeChallenge;
    QString codeChallengeMethod;
    OAuth2Parameter parameters;

    // Draws the verifier from the `codeGenerator` dependency value.
    explicit OAuth2PKCEAuthenticatorRequest(OAuth2Parameter parameters);
};

// The authorisation answer reached the callback without a "code".
enum class OAuth2AuthenticatorError { authorizeResponseNoCode };

template <> struct DependencyKey<OAuth2PKCECodeGenerator> {
    using Value = OAuth2PKCECodeGenerator;
    static OAuth2PKCECodeGenerator liveValue() { return OAuth2PKCECodeGenerator::live(); }
    static OAuth2PKCECodeGenerator testValue() { return OAuth2PKCECodeGenerator::test(); }
};
