#pragma once

// PKCE (RFC 7636, S256) code verifiers and challenges for the sign-in flow.

#include <QString>

#include <cstdint>
#include <functional>

struct OAuth2PKCECodeGenerator {
    // The unreserved characters of RFC 7636; the order decides which character an index picks.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
    static constexpr int alphabetSize = 66;
    static constexpr int verifierLength = 128;

    std::function<QString()> generateCodeVerifier;

    // Base64url without padding of the SHA-256 of the verifier's UTF-8 bytes: 43 characters.
    static QString generateCodeChallenge(const QString &verifier);

    // The index below 66 that a 64-bit draw gives, or -1 when the draw must be discarded
    // (multiply-and-reject: unbiased over every draw that is kept).
    static int indexForDraw(std::uint64_t draw);

    // A verifier drawn from `nextDraw` (8 random bytes read little-endian per call).
    static QString verifierFromDraws(const std::function<std::uint64_t()> &nextDraw);

    // Draws from the operating system's secure random source.
    static OAuth2PKCECodeGenerator live();
    // Always "code_verifier".
    static OAuth2PKCECodeGenerator test();
};
