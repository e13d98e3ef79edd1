/*
 * Collects the client settings and the PKCE pair for one sign-in attempt.
 */
#include "AuthCore/OAuth2PKCEAuthenticatorRequest.h"

OAuth2Parameter::OAuth2Parameter(const AppEnvironment &environment)
    : clientID(environment.clientID())
    , callbackURLScheme(environment.callbackURLScheme())
    , redirectURI(environment.redirectURI())
    , responseType(AppEnvironment::responseType())
    , scope(AppEnvironment::scope())
{
}

// The challenge is computed from the stored verifier, so codeVerifier must stay declared before
// codeChallenge: members initialise in declaration order, not list order.
OAuth2PKCEAuthenticatorRequest::OAuth2PKCEAuthenticatorRequest(OAuth2Parameter p)
    : codeVerifier(Dependencies::current().get<OAuth2PKCECodeGenerator>().generateCodeVerifier())
    , codeChallenge(OAuth2PKCECodeGenerator::generateCodeChallenge(codeVerifier))
    , codeChallengeMethod(QStringLiteral("S256"))
    , parameters(std::move(p))
{
}
