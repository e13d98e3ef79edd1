// The program: one window, always dark. A start whose arguments hold a sign-in
// callback URL hands it to the running instance and exits; with no instance
// running it starts in the callback's environment and takes the callback itself.
#include "Core/Audio/AudioCacheCheck.h"
#include "Core/Audio/AudioSessionCoordinator.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Environment/AppEnvironment.h"
#include "Core/Environment/AppLanguageModel.h"
#include "CoreUI/AppStyle.h"
#include "Core/Environment/LanguageState.h"
#include "V3APIClientLive/V3APIClientLive.h"
#include "app/Analytics/LocalAnalytics.h"
#include "app/Auth/SingleInstanceChannel.h"
#include "app/Audio/AudioOutputNotice.h"
#include "app/Auth/TokenStorageNotice.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include <QScopeGuard>
#include "app/Shell/AppShell.h"
#include "app/Shell/ContentViewModel.h"
#include "app/Shell/TemporaryFolder.h"
#include "Core/Client/FileClient.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QThreadPool>

#include <optional>

namespace {
Q_LOGGING_CATEGORY(lcApp, "com.melvaron.mac.MelvaronMacApp")
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("melvaron"));
    QGuiApplication::setOrganizationName(QStringLiteral("Melvaron"));
    QGuiApplication::setApplicationDisplayName(ContentViewModel::appDisplayName());
    QGuiApplication::setDesktopFileName(QStringLiteral("melvaron"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption environment(QStringLiteral("environment"),
                                         QStringLiteral("production, staging or development"), QStringLiteral("name"),
                                         QStringLiteral("production"));
    parser.addOption(environment);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("a sign-in callback URL"));
    parser.process(app);

    // The callback scheme of any environment: the running instance may use another one.
    QString callback;
    std::optional<AppEnvironment> callbackEnvironment;
    for (const QString &argument : parser.positionalArguments())
        if (const auto found = AppEnvironment::forCallbackScheme(QUrl(argument).scheme())) {
            callback = argument;
            callbackEnvironment = found;
        }

    SingleInstanceChannel channel;
    const QString channelName = QFileInfo(SingleInstanceChannel::defaultName()).fileName();
    const QStringList channelFiles{channelName, channelName + QStringLiteral(".lock")};
    const bool onlyInstance = channel.listen();
    if (onlyInstance) {
        // The only instance: what the temporary folder holds is an earlier run's,
        // but for the channel, which may live there too.
        TemporaryFolder::removeLeftovers(FileClient::live().temporaryDirectory().toLocalFile(), channelFiles);
    } else {
        // The callback, or an empty message that only brings the running window forward.
        if (SingleInstanceChannel::send(SingleInstanceChannel::defaultName(), callback)) {
            if (callback.isEmpty())
                qCInfo(lcApp) << "melvaron is already running; its window was brought forward";
            return 0;
        }
        qCWarning(lcApp) << "the single-instance channel is not available; sign-in callbacks cannot arrive";
    }

    // A callback started by the desktop, with nothing running, names its environment by its scheme.
    std::optional<AppEnvironment::Kind> kind = fromRawValue<AppEnvironment::Kind>(parser.value(environment));
    if (!parser.isSet(environment) && callbackEnvironment)
        kind = callbackEnvironment->kind();
    if (!kind) {
        qCCritical(lcApp) << "unknown environment" << parser.value(environment);
        return 2;
    }
    Dependencies::current().set<AppEnvironment>(AppEnvironment(*kind));
    qCInfo(lcApp).noquote() << "environment" << rawValue(*kind);
    Dependencies::current().set<V3APIClient>(V3APIClientLive::live());
    Dependencies::current().set<AnalyticsClient>(
        LocalAnalytics::make(AnalyticsConfiguration::load(LocalAnalytics::configurationResource),
                             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));

    const auto language = Dependencies::current().get<AppLanguageModel>();
    LanguageState::shared().refresh();
    QGuiApplication::setFont(AppStyle::font().bodyBase);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // A cached sample damaged from outside is fetched again, not played as silence.
    AudioCacheCheck::install();
    try {
        AudioSessionCoordinator::shared().activateSession();
    } catch (const std::exception &error) {
        qCCritical(lcApp, "Audio session activation failed at launch: %s", error.what());
    }

    const std::optional<AppLanguageSelection> selection = language->selection();
    Dependencies::current().get<AnalyticsClient>().setUserProperty(
        AnalyticsUserProperty::appLanguage, selection ? rawValue(*selection) : QStringLiteral("system"));

    // The editor plays through the live player, which must go before the application does.
    auto player = std::make_shared<AudioPlayerServiceLive>(AudioPlayerServiceLive::fetcherSource());
    DependencyKey<AudioPlayerService>::setLiveFactory(
        [weak = std::weak_ptr<AudioPlayerService>(player)] { return weak.lock(); });
    const auto playerGoes = qScopeGuard([] { Dependencies::current().set<AudioPlayerService>(nullptr); });

    TokenStorageNotice tokenStorageNotice;
    AudioOutputNotice audioOutputNotice;
    std::optional<AppShell> shell(std::in_place);
    QObject::connect(&channel, &SingleInstanceChannel::messageReceived, &*shell, &AppShell::handleMessage);
    if (!shell->load())
        return 1;
    // The callback that started this run goes where a forwarded one would.
    if (!callback.isEmpty())
        shell->handleMessage(callback);
    const int status = app.exec();
    // The window's work goes first: an export still running is cancelled, not finished unseen.
    shell.reset();
    // Pooled threads end before the libraries' exit handlers run: OpenSSL's frees the
    // thread-local state of threads still alive, which they free again as they end. What
    // cancelled work left in the temporary folder goes with them.
    if (onlyInstance)
        TemporaryFolder::removeAtQuit(FileClient::live().temporaryDirectory().toLocalFile(), channelFiles);
    else
        QThreadPool::globalInstance()->waitForDone(5000);
    return status;
}
