/*
 * Makes PKCE verifiers from 64-bit draws and hashes them into challenges. The draw source is
 * passed in, so the index and verifier steps can run on chosen numbers.
 */
#include "AuthCore/OAuth2PKCECodeGenerator.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QString OAuth2PKCECodeGenerator::generateCodeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {
__extension__ typedef unsigned __int128 uint128;
}

int OAuth2PKCECodeGenerator::indexForDraw(std::uint64_t draw)
{
    // The high half of the product is the index, the low half decides rejection. Draw 2^63 + 1
    // gives 33 * 2^64 + 66: low half 66 is kept and index 33 picks 'H'. Draw 0 has low half 0 and
    // is rejected.
    const uint128 product = static_cast<uint128>(draw) * alphabetSize;
    const auto low = static_cast<std::uint64_t>(product);
    // (2^64 - 66) mod 66 == 16: low halves below it belong to an incomplete last round.
    constexpr std::uint64_t threshold = (0 - static_cast<std::uint64_t>(alphabetSize)) % alphabetSize;
    static_assert(threshold == 16);
    if (low < threshold)
        return -1;
    return static_cast<int>(product >> 64);
}

QString OAuth2PKCECodeGenerator::verifierFromDraws(const std::function<std::uint64_t()> &nextDraw)
{
    QString verifier;
    verifier.reserve(verifierLength);
    // A rejected draw adds nothing and the loop draws again, so a source that returned only 0
    // would never finish.
    while (verifier.size() < verifierLength) {
        const int index = indexForDraw(nextDraw());
        if (index >= 0)
            verifier.append(QLatin1Char(alphabet[index]));
    }
    return verifier;
}

OAuth2PKCECodeGenerator OAuth2PKCECodeGenerator::live()
{
    return {.generateCodeVerifier = [] {
        // QRandomGenerator::system() reads the kernel's CSPRNG.
        return verifierFromDraws([] { return QRandomGenerator::system()->generate64(); });
    }};
}

OAuth2PKCECodeGenerator OAuth2PKCECodeGenerator::test()
{
    return {.generateCodeVerifier = [] { return QStringLiteral("code_verifier"); }};
}
