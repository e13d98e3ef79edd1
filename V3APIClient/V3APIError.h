#pragma once

// The failures of the API client that callers act on. Every case has one fixed
// English text: the description an alert or toast shows when the error is
// displayed unchanged. The texts never carry the values of a case.

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/Error/UserText.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>
#include <variant>

class V3APIError : public std::exception, public UserFacingError {
public:
    enum class Case {
        conflict,
        projectLimitReached,
        downloadQuotaExceeded,
        networkError,
        invalidRequest,
        noData,
        parsingError,
        unauthorized,
        needUpdateVersion,
        serverError,
        notFound,
        duplicateRequest,
        projectGone,
        unknown,
    };

    struct Conflict {
        std::optional<V3PersistedProjectResponse> serverProject;
        bool operator==(const Conflict &) const = default;
    };
    struct ProjectLimitReached {
        qint64 current = 0;
        qint64 limit = 0;
        std::optional<QString> billingSource;
        bool operator==(const ProjectLimitReached &) const = default;
    };
    struct DownloadQuotaExceeded {
        qint64 needed = 0;
        qint64 remaining = 0;
        std::optional<QString> billingSource;
        bool operator==(const DownloadQuotaExceeded &) const = default;
    };

    // The sign-in service's refusal of a token request (an OAuth error body):
    // invalidRequest, with the service's code and text for the screen.
    struct OAuthRefusal {
        QString error;
        std::optional<QString> errorDescription;
        bool operator==(const OAuthRefusal &) const = default;
    };

    // What the service refused in a request it could not process (a 422), one line per
    // field: "name must not be blank". The case stays unknown.
    struct Refusal {
        QStringList problems;
        bool operator==(const Refusal &) const = default;
    };

    static V3APIError oauthRefused(QString error, std::optional<QString> errorDescription);
    static V3APIError refused(QStringList problems);
    static V3APIError conflict(std::optional<V3PersistedProjectResponse> serverProject);
    static V3APIError projectLimitReached(qint64 current, qint64 limit, std::optional<QString> billingSource);
    static V3APIError downloadQuotaExceeded(qint64 needed, qint64 remaining, std::optional<QString> billingSource);
    // One of the cases that carry nothing.
    explicit V3APIError(Case bareCase);

    Case kind() const { return m_case; }
    const Conflict *asConflict() const { return std::get_if<Conflict>(&m_payload); }
    const ProjectLimitReached *asProjectLimitReached() const { return std::get_if<ProjectLimitReached>(&m_payload); }
    const DownloadQuotaExceeded *asDownloadQuotaExceeded() const
    {
        return std::get_if<DownloadQuotaExceeded>(&m_payload);
    }
    const OAuthRefusal *asOAuthRefusal() const { return std::get_if<OAuthRefusal>(&m_payload); }
    const Refusal *asRefusal() const { return std::get_if<Refusal>(&m_payload); }

    // Same case and, for the cases with values, equal values.
    bool operator==(const V3APIError &other) const { return m_case == other.m_case && m_payload == other.m_payload; }

    QString errorDescription() const { return descriptionOf(m_case); }
    // The refusal's own text where it has one, else the case's.
    QString userText() const override;
    static QString descriptionOf(Case c);
    // The text of an OAuth error code and the service's description of it, in the app language.
    static QString oauthRefusalText(const QString &code, const std::optional<QString> &description);
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    using Payload =
        std::variant<std::monostate, Conflict, ProjectLimitReached, DownloadQuotaExceeded, OAuthRefusal, Refusal>;
    V3APIError(Case c, Payload payload);

    Case m_case;
    Payload m_payload;
    std::string m_what;
};
