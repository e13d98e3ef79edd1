#pragma once

// The account screen's state: the signed-in account as the service reports it
// (e-mail, plan tier, downloads of the current period, saved projects), the
// app language, the support and legal pages, and the log-out question.
// Main thread only.

#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/Plan.h"
#include "Core/Environment/AppLanguageModel.h"
#include "Core/ServerRoute/ServerRoute.h"
#include "Core/Task/Cancellation.h"
#include "ProfileFeature/URLOpenerClient.h"
#include "V3APIClient/V3APIClient.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class ProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the shell creates the one profile model")
    // "" while no e-mail is known.
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)
    Q_PROPERTY(PlanTier::Plan plan READ plan NOTIFY planChanged)
    Q_PROPERTY(bool shouldShowPlanCard READ shouldShowPlanCard NOTIFY shouldShowPlanCardChanged)
    // "" while unknown.
    Q_PROPERTY(QString downloadsUsageText READ downloadsUsageDisplay NOTIFY usageChanged)
    Q_PROPERTY(QString projectsUsageText READ projectsUsageDisplay NOTIFY projectsUsageTextChanged)
    Q_PROPERTY(bool isLogoutConfirmationDialogPresented READ isLogoutConfirmationDialogPresented WRITE
                   setLogoutConfirmationDialogPresented NOTIFY isLogoutConfirmationDialogPresentedChanged)
    // "en", "ja", or "" while the app follows the system's language.
    Q_PROPERTY(QString languageSelection READ languageSelectionCode NOTIFY languageSelectionChanged)
    // The program's version, "-" when the build named none.
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // Reads its dependencies (service client, app language, analytics, URL opener) once, here.
    explicit ProfileViewModel(QString version = {}, QObject *parent = nullptr);
    ~ProfileViewModel() override;

    const std::optional<QString> &email() const { return m_email; }
    Plan plan() const { return m_plan; }
    const std::optional<V3VorlDownloadUsageResponse> &usage() const { return m_usage; }
    std::optional<qint64> projectCount() const { return m_projectCount; }

    bool shouldShowPlanCard() const;
    // "used/limit", with "∞" for no limit.
    std::optional<QString> downloadsUsageText() const;
    // "count/limit" by the plan's own project limit; the count is not capped.
    std::optional<QString> projectsUsageText() const;
    // The plan's project limit; none for no limit.
    static std::optional<qint64> projectLimit(Plan plan);

    // Refreshes the account from three concurrent requests, applied in the order
    // user status, usage, project count. A newer load cancels an older one.
    // Only a refused sign-in clears what a request feeds; any other failure keeps it.
    Q_INVOKABLE void load();
    // The screen went away: the running load stops and applies nothing more.
    Q_INVOKABLE void cancelLoad();

    // None follows the system's language.
    void selectLanguage(std::optional<AppLanguageSelection> selection);
    Q_INVOKABLE void selectLanguageCode(const QString &code);

    Q_INVOKABLE void openFAQ();
    Q_INVOKABLE void openFeedback();
    Q_INVOKABLE void openLicense();
    Q_INVOKABLE void openTermsOfService();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openDeleteAccount();
    // Asks the shell to sign out.
    Q_INVOKABLE void logOut();

    bool isLogoutConfirmationDialogPresented() const { return m_isLogoutConfirmationDialogPresented; }
    void setLogoutConfirmationDialogPresented(bool presented);

    QString emailText() const { return m_email.value_or(QString()); }
    QString downloadsUsageDisplay() const { return downloadsUsageText().value_or(QString()); }
    QString projectsUsageDisplay() const { return projectsUsageText().value_or(QString()); }
    QString languageSelectionCode() const;
    QString version() const { return m_version; }

signals:
    void emailChanged();
    void planChanged();
    void usageChanged();
    void projectCountChanged();
    void projectsUsageTextChanged();
    void shouldShowPlanCardChanged();
    void isLogoutConfirmationDialogPresentedChanged();
    void languageSelectionChanged();
    // A load applied all three answers (or kept what a failure left).
    void loadFinished();

private:
    QCoro::Task<> runLoad(CancellationToken token);
    void setEmail(const std::optional<QString> &email);
    void setPlan(Plan plan);
    void setUsage(const std::optional<V3VorlDownloadUsageResponse> &usage);
    void setProjectCount(std::optional<qint64> count);
    void openPage(const AnalyticsEvent &event, const ServerRoute &route);

    V3APIClient m_api;
    std::shared_ptr<AppLanguageModel> m_appLanguage;
    AnalyticsClient m_analytics;
    URLOpenerClient m_urlOpener;
    QString m_version;

    std::optional<QString> m_email;
    Plan m_plan = Plan::free;
    std::optional<V3VorlDownloadUsageResponse> m_usage;
    std::optional<qint64> m_projectCount;
    bool m_isLogoutConfirmationDialogPresented = false;

    // Last, so that it is cancelled before the state it writes goes.
    TaskHandle m_loadTask;
};
