/*
 * Loads the signed-in user's email, plan, download usage and project count, and turns them into
 * the texts and flags the Profile screen shows. A load runs three requests side by side, wraps
 * each outcome so that one failure can't hide the others, and passes the answers to setters that
 * emit only on a real change. The card flag and the usage texts are computed from those fields on
 * each read, so the setters also announce the derived values they alter. Language choice is kept
 * in the shared language model, while the page links and logout are handed on to the URL opener
 * and the notification center.
 */
#include "ProfileFeature/ProfileViewModel.h"

#include "Core/Error/WrappingError.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIError.h"

namespace {

const QString infinity = QString(QChar(0x221E));

// No limit means unlimited and gives the infinity sign; a limit of 0 is still a limit and prints
// "0".
QString limitText(std::optional<qint64> limit)
{
    return limit ? QString::number(*limit) : infinity;
}

// One answer or its failure, so that every request of a load is awaited
// whatever the others did.
template <typename T> struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};

// Never throws a failure of the call to its awaiter: exactly one of value and error is set on
// return. The caller can therefore test value first and take error as present otherwise.
template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> call)
{
    Settled<T> settled;
    try {
        settled.value = co_await std::move(call);
    } catch (...) {
        settled.error = std::current_exception();
    }
    co_return settled;
}

QCoro::Task<qint64> countProjects(V3APIClient api)
{
    // Asks for a single project on page 1, because only the total in the pagination is used, not
    // the rows. The client is taken by value so that the coroutine frame keeps its own copy across
    // the await.
    const V3ProjectListResponse page = co_await api.listProjects(1, 1, std::nullopt, std::nullopt, std::nullopt);
    co_return page.pagination.total;
}

// A server error or a dropped connection passes; only a refused sign-in means
// the account's values are no longer the user's.
bool clearsValues(const std::exception_ptr &error)
{
    const std::optional<V3APIError> api = findWrapped<V3APIError>(error);
    return api && api->kind() == V3APIError::Case::unauthorized;
}

} // namespace

ProfileViewModel::ProfileViewModel(QString version, QObject *parent)
    : QObject(parent)
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_appLanguage(Dependencies::current().get<AppLanguageModel>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_urlOpener(Dependencies::current().get<URLOpenerClient>())
    , m_version(version.isEmpty() ? QStringLiteral("-") : std::move(version))
{
    // The selection lives in the shared model, so a change made elsewhere also reaches this
    // object's listeners.
    connect(m_appLanguage.get(), &AppLanguageModel::selectionChanged, this,
            &ProfileViewModel::languageSelectionChanged);
}

ProfileViewModel::~ProfileViewModel() = default;

bool ProfileViewModel::shouldShowPlanCard() const
{
    // Hidden only for a free plan with no usage loaded. Both inputs can change separately, which
    // is why setPlan and setUsage each compare this result before and after.
    return m_plan != Plan::free || m_usage.has_value();
}

std::optional<QString> ProfileViewModel::downloadsUsageText() const
{
    if (!m_usage)
        return std::nullopt;
    return QString::number(m_usage->downloadsUsed) + u'/' + limitText(m_usage->downloadsLimit);
}

std::optional<qint64> ProfileViewModel::projectLimit(Plan plan)
{
    switch (plan) {
    case Plan::free: return 3;
    case Plan::artistPro: return 100;
    case Plan::artistUnlimited: return std::nullopt;
    }
    // Reached only by a value outside the enumerators, which then counts as unlimited.
    return std::nullopt;
}

std::optional<QString> ProfileViewModel::projectsUsageText() const
{
    if (!m_projectCount)
        return std::nullopt;
    // The limit comes from the current plan, not from the count's answer: with 2 projects the text
    // is "2/3" on free and "2/100" on artistPro.
    return QString::number(*m_projectCount) + u'/' + limitText(projectLimit(m_plan));
}

void ProfileViewModel::load()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_loadTask.start([this](CancellationToken token) { return runLoad(token); });
}

void ProfileViewModel::cancelLoad()
{
    m_loadTask.cancel();
}

// Applies the answers in a fixed order, whichever arrives first. The token is checked after each
// await because a cancellation can come during any of them; the remaining calls are still awaited.
// loadFinished means that an uncancelled load ended, not that its requests succeeded: a failure
// other than a refused sign-in leaves the earlier value in place.
QCoro::Task<> ProfileViewModel::runLoad(CancellationToken token)
{
    const V3APIClient api = V3APICancellation::bind(m_api, token);
    // All three are under way before the first answer is applied.
    auto userCall = settle(api.getUserStatus());
    auto usageCall = settle(api.getVorlDownloadUsage());
    auto countCall = settle(countProjects(api));

    // A cancelled load (replaced, or the screen gone) applies nothing, not even an
    // answer that arrived before the cancellation.
    const Settled<V3UserResponse> user = co_await std::move(userCall);
    if (!token.isCancelled()) {
        if (user.value) {
            setEmail(user.value->email);
            setPlan(planFromAPIValue(user.value->plan));
        } else if (clearsValues(user.error)) {
            setEmail(std::nullopt);
            setPlan(Plan::free);
        }
    }
    const Settled<V3VorlDownloadUsageResponse> usage = co_await std::move(usageCall);
    if (!token.isCancelled()) {
        if (usage.value)
            setUsage(usage.value);
        else if (clearsValues(usage.error))
            setUsage(std::nullopt);
    }
    const Settled<qint64> count = co_await std::move(countCall);
    if (token.isCancelled())
        co_return;
    if (count.value)
        setProjectCount(count.value);
    else if (clearsValues(count.error))
        setProjectCount(std::nullopt);
    emit loadFinished();
}

void ProfileViewModel::setEmail(const std::optional<QString> &email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void ProfileViewModel::setPlan(Plan plan)
{
    if (m_plan == plan)
        return;
    // The derived values must be read before m_plan is written, or the comparisons below would see
    // no difference. Going from free to artistPro with 2 projects changes the text from "2/3" to
    // "2/100"; without a count both are empty and no text signal goes out.
    const bool showedCard = shouldShowPlanCard();
    const std::optional<QString> projectsText = projectsUsageText();
    m_plan = plan;
    emit planChanged();
    if (projectsText != projectsUsageText())
        emit projectsUsageTextChanged();
    if (showedCard != shouldShowPlanCard())
        emit shouldShowPlanCardChanged();
}

void ProfileViewModel::setUsage(const std::optional<V3VorlDownloadUsageResponse> &usage)
{
    if (m_usage == usage)
        return;
    const bool showedCard = shouldShowPlanCard();
    m_usage = usage;
    emit usageChanged();
    if (showedCard != shouldShowPlanCard())
        emit shouldShowPlanCardChanged();
}

void ProfileViewModel::setProjectCount(std::optional<qint64> count)
{
    if (m_projectCount == count)
        return;
    m_projectCount = count;
    emit projectCountChanged();
    // Needs no comparison, since the count is part of the text and a different count always
    // changes it.
    emit projectsUsageTextChanged();
}

void ProfileViewModel::setLogoutConfirmationDialogPresented(bool presented)
{
    if (m_isLogoutConfirmationDialogPresented == presented)
        return;
    m_isLogoutConfirmationDialogPresented = presented;
    emit isLogoutConfirmationDialogPresentedChanged();
}

QString ProfileViewModel::languageSelectionCode() const
{
    return m_appLanguage->selectionCode();
}

void ProfileViewModel::selectLanguage(std::optional<AppLanguageSelection> selection)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Choosing the current language again stops here, so it is neither written nor reported to
    // analytics.
    if (m_appLanguage->selection() == selection)
        return;
    m_appLanguage->setSelection(selection);
    using Language = AnalyticsEvent::LanguageSelection;
    // No selection means following the system; any selection other than English is reported as
    // Japanese, so a further language needs its own case here.
    const Language reported = !selection                                    ? Language::system
                              : *selection == AppLanguageSelection::english ? Language::english
                                                                            : Language::japanese;
    m_analytics.track(AnalyticsEvent::LanguageChanged{.language = reported});
    m_analytics.setUserProperty(AnalyticsUserProperty::appLanguage, rawValue(reported));
}

void ProfileViewModel::selectLanguageCode(const QString &code)
{
    // A code that converts to no value is treated as the system choice.
    selectLanguage(fromRawValue<AppLanguageSelection>(code));
}

void ProfileViewModel::openPage(const AnalyticsEvent &event, const ServerRoute &route)
{
    m_analytics.track(event);
    // The router reads the language now, so the page is in the one shown.
    m_urlOpener.open(ServerRouter().url(route));
}

void ProfileViewModel::openFAQ()
{
    openPage(AnalyticsEvent::ProfileLinkOpened{.link = AnalyticsEvent::ProfileLink::faq},
             ServerRoute::help(ServerRoute::Help::faq));
}

void ProfileViewModel::openFeedback()
{
    openPage(AnalyticsEvent::ProfileLinkOpened{.link = AnalyticsEvent::ProfileLink::feedback},
             ServerRoute::help(ServerRoute::Help::feedback));
}

void ProfileViewModel::openLicense()
{
    openPage(AnalyticsEvent::ProfileLinkOpened{.link = AnalyticsEvent::ProfileLink::license},
             ServerRoute::web(ServerRoute::Web::license));
}

void ProfileViewModel::openTermsOfService()
{
    openPage(AnalyticsEvent::ProfileLinkOpened{.link = AnalyticsEvent::ProfileLink::terms},
             ServerRoute::web(ServerRoute::Web::termsOfService));
}

void ProfileViewModel::openPrivacyPolicy()
{
    openPage(AnalyticsEvent::ProfileLinkOpened{.link = AnalyticsEvent::ProfileLink::privacy},
             ServerRoute::web(ServerRoute::Web::privacyPolicy));
}

void ProfileViewModel::openDeleteAccount()
{
    openPage(AnalyticsEvent::AccountDeletionStarted{}, ServerRoute::help(ServerRoute::Help::withdrawal));
}

void ProfileViewModel::logOut()
{
    // Only announces the logout; the values held here are not cleared by this call itself.
    NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
}
