/*
 * Builds the client's error values and turns them into text. The constructors and factories pair a
 * case with a payload, which equality also compares. The text for the screen is chosen from the
 * payload first and falls back to the fixed text of the case.
 */
#include "V3APIClient/V3APIError.h"

#include "Core/Environment/Localized.h"

// The description is stored as a std::string because what() returns a pointer into it, valid as
// long as this error lives unchanged. It holds the case's text, not userText().
V3APIError::V3APIError(Case c, Payload payload)
    : m_case(c)
    , m_payload(std::move(payload))
    , m_what(descriptionOf(c).toStdString())
{
}

// The body swaps the empty payload for a default one, so asConflict() and its two siblings are not
// null for their case. V3APIError(Case::conflict) thus equals conflict(std::nullopt), and a bare
// projectLimitReached reads 0 of 0.
V3APIError::V3APIError(Case bareCase)
    : V3APIError(bareCase, std::monostate{})
{
    // The three cases with values are made only through their factories.
    if (bareCase == Case::conflict)
        m_payload = Conflict{};
    else if (bareCase == Case::projectLimitReached)
        m_payload = ProjectLimitReached{};
    else if (bareCase == Case::downloadQuotaExceeded)
        m_payload = DownloadQuotaExceeded{};
}

// Not equal to a bare invalidRequest error, since the payloads differ, although kind() and what()
// are the same.
V3APIError V3APIError::oauthRefused(QString error, std::optional<QString> errorDescription)
{
    return V3APIError(Case::invalidRequest, OAuthRefusal{std::move(error), std::move(errorDescription)});
}

V3APIError V3APIError::refused(QStringList problems)
{
    return V3APIError(Case::unknown, Refusal{std::move(problems)});
}

V3APIError V3APIError::conflict(std::optional<V3PersistedProjectResponse> serverProject)
{
    return V3APIError(Case::conflict, Conflict{std::move(serverProject)});
}

V3APIError V3APIError::projectLimitReached(qint64 current, qint64 limit, std::optional<QString> billingSource)
{
    return V3APIError(Case::projectLimitReached, ProjectLimitReached{current, limit, std::move(billingSource)});
}

V3APIError V3APIError::downloadQuotaExceeded(qint64 needed, qint64 remaining, std::optional<QString> billingSource)
{
    return V3APIError(Case::downloadQuotaExceeded, DownloadQuotaExceeded{needed, remaining, std::move(billingSource)});
}

QString V3APIError::descriptionOf(Case c)
{
    // With no default branch, compilers can warn when a new case lacks a text; the return below
    // covers values outside the enum.
    switch (c) {
    case Case::conflict: return QStringLiteral("Project was modified on another device");
    case Case::projectLimitReached: return QStringLiteral("You've reached your project limit. Upgrade to save more.");
    case Case::downloadQuotaExceeded:
        return QStringLiteral("You've used all your downloads. Upgrade to download more.");
    case Case::networkError: return QStringLiteral("Network connection failed");
    case Case::invalidRequest: return QStringLiteral("Invalid request parameters");
    case Case::noData: return QStringLiteral("No data received");
    case Case::parsingError: return QStringLiteral("Failed to parse response");
    case Case::unauthorized: return QStringLiteral("Unauthorized access");
    case Case::needUpdateVersion: return QStringLiteral("App update required");
    case Case::serverError: return QStringLiteral("Server error occurred");
    case Case::notFound: return QStringLiteral("Resource not found");
    case Case::duplicateRequest: return QStringLiteral("A save is already in progress \u2014 please try again");
    case Case::projectGone:
        return QStringLiteral("This project was deleted on another device or through another process");
    case Case::unknown: return QStringLiteral("An unknown error occurred");
    }
    return QStringLiteral("An unknown error occurred");
}

QString V3APIError::userText() const
{
    if (const OAuthRefusal *refusal = asOAuthRefusal())
        return oauthRefusalText(refusal->error, refusal->errorDescription);
    // An empty list would leave the prefix with nothing after it, so it falls through to the
    // case's text. Two problems "a" and "b" end as "a; b".
    if (const Refusal *refusal = asRefusal(); refusal && !refusal->problems.isEmpty())
        return Localization::localized(QStringLiteral("The service refused it: "),
                                       QStringLiteral("サービスに受け付けられませんでした：")) // in the service's words
               + refusal->problems.join(QStringLiteral("; "));
    return errorDescription();
}

QString V3APIError::oauthRefusalText(const QString &code, const std::optional<QString> &description)
{
    // Tested before the description, so this code gets the localized sentence even when the
    // service sent its own text.
    if (code == QLatin1String("access_denied"))
        return Localization::localized(
            QStringLiteral("Sign-in was cancelled or access was not allowed."),
            QStringLiteral("サインインがキャンセルされたか、アクセスが許可されませんでした。"));
    // A blank description counts as absent; "  Expired  " is shown as "Expired".
    if (description && !description->trimmed().isEmpty())
        return description->trimmed();
    // The code fills %1: invalid_grant gives "The sign-in service refused the request
    // (invalid_grant)."
    return Localization::localized(QStringLiteral("The sign-in service refused the request (%1)."),
                                   QStringLiteral("サインインサービスがリクエストを拒否しました（%1）。"))
        .arg(code);
}
