/*
 * Runs the project list screen: it pages rows in from the API, opens, duplicates and deletes
 * projects, and plays a preview of one at a time. User actions start coroutines on task members,
 * and their results go to m_rows, the alert state, notifications or the presentation that opens
 * sample selection. Because other actions can run during each wait, the coroutines check a
 * cancellation token before touching members again, and compare serial numbers to drop answers
 * that a newer request has replaced. Deletes take the row out at once and put it back if the
 * service refuses.
 */
#include "MyProjectFeature/MyProjectListViewModel.h"

#include "AudioSequencer/AudioSequencer.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Music/EffectCodec.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "Core/Task/MainThread.h"
#include "Core/Environment/LanguageState.h"
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIError.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcMyProjects, "com.melvaron.myproject.MyProjectListViewModel")

namespace {

using Localization::localized;

// Gives the error as a V3APIError, or null for another type. The exception is copied into holder
// and the result points into that copy, so holder must outlive the pointer. The error must not be
// null, since rethrowing a null exception_ptr is undefined.
const V3APIError *apiError(const std::exception_ptr &error, std::optional<V3APIError> &holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const V3APIError &e) {
        holder = e;
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

QString deleteFailedText()
{
    return localized(QStringLiteral("Failed to delete project"), QStringLiteral("プロジェクトの削除に失敗しました"));
}

QString deletedText()
{
    return localized(QStringLiteral("Project deleted"), QStringLiteral("プロジェクトを削除しました"));
}

} // namespace

// The audio functions used by the running app. Keeping them as replaceable functions lets
// loadPreview() work without knowing the fetcher or the sequencer class.
MyProjectPreviewAudio MyProjectPreviewAudio::live()
{
    MyProjectPreviewAudio audio;
    audio.fetchProjectFiles = [](V3Project project, CancellationToken token) {
        return TrackAudioFileFetcher::shared().fetchAudioFiles(std::move(project), std::move(token));
    };
    audio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
        return std::make_shared<AudioSequencer>(bpm, std::move(key));
    };
    return audio;
}

// The clients are looked up once, here, so a dependency replaced later does not reach an existing
// view model.
MyProjectListViewModel::MyProjectListViewModel(MyProjectPreviewAudio audio, QObject *parent)
    : QObject(parent)
    , m_api(Dependencies::current().get<V3APIClient>())
    , m_errorHandler(Dependencies::current().get<ErrorHandler>())
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
    , m_notifications(Dependencies::current().get<NotificationClient>())
    , m_audio(std::move(audio))
{
    MELVARON_ASSERT_MAIN_THREAD();
    connect(&m_rows, &MyProjectListModel::countChanged, this, &MyProjectListViewModel::countChanged);
    // Only marks the list stale; the next showing refreshes it.
    NotificationCenter::defaultCenter().observe(Notifications::projectSavedExternally, this,
                                                [this](const Notification &) { setNeedsRefresh(true); });
    // The alert's title is picked in the app language.
    connect(&LanguageState::shared(), &LanguageState::changed, this, [this] {
        // The alert itself is unchanged, but its title is computed when read, so QML must be told
        // to read it again.
        if (m_alertState)
            emit alertStateChanged();
    });
}

MyProjectListViewModel::~MyProjectListViewModel()
{
    // Cancelled before anything else, so a coroutine that resumes later finds its token cancelled
    // and leaves without touching this object.
    m_tasks.cancel();
    m_previewTask.cancel();
    // A preview left playing goes down without anyone waiting for it.
    if (auto sequencer = std::move(m_audioSequencer))
        shutDown(std::move(sequencer));
}

// --- setters ---

void MyProjectListViewModel::setIsLoading(bool loading)
{
    assign(m_isLoading, std::move(loading), &MyProjectListViewModel::isLoadingChanged);
}

void MyProjectListViewModel::setIsLoadingMore(bool loading)
{
    assign(m_isLoadingMore, std::move(loading), &MyProjectListViewModel::isLoadingMoreChanged);
}

void MyProjectListViewModel::setSelectedProjectID(std::optional<QString> id)
{
    assign(m_selectedProjectID, std::move(id), &MyProjectListViewModel::selectedProjectIDChanged);
}

void MyProjectListViewModel::setSelectedProjectIDText(const QString &id)
{
    // QML passes a plain string, in which empty stands for no selection.
    setSelectedProjectID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void MyProjectListViewModel::setPlayingProjectID(std::optional<QString> id)
{
    assign(m_playingProjectID, std::move(id), &MyProjectListViewModel::playingProjectIDChanged);
}

void MyProjectListViewModel::setLoadingAudioProjectID(std::optional<QString> id)
{
    assign(m_isLoadingAudio, std::move(id), &MyProjectListViewModel::isLoadingAudioChanged);
}

void MyProjectListViewModel::setAlertState(std::optional<MyProjectAlertState> alert)
{
    assign(m_alertState, std::move(alert), &MyProjectListViewModel::alertStateChanged);
}

void MyProjectListViewModel::setDuplicateProjectName(const QString &name)
{
    // A text field bound both ways would otherwise be notified of the value it has just written.
    if (name == m_duplicateProjectName)
        return;
    m_duplicateProjectName = name;
    emit duplicateProjectNameChanged();
}

bool MyProjectListViewModel::isDuplicateNameValid() const
{
    return ProjectNameValidator::validate(m_duplicateProjectName) == ProjectNameValidator::ValidationResult::valid;
}

void MyProjectListViewModel::setSampleSelectionPresentation(std::optional<SampleSelectionPresentation> presentation)
{
    assign(m_presentation, std::move(presentation), &MyProjectListViewModel::sampleSelectionPresentationChanged);
}

void MyProjectListViewModel::setNeedsRefresh(bool needed)
{
    assign(m_needsRefresh, std::move(needed), &MyProjectListViewModel::needsRefreshChanged);
}

MyProjectListViewModel::AlertKind MyProjectListViewModel::alertKind() const
{
    if (!m_alertState)
        return AlertKind::None;
    return std::visit(
        [](const auto &alert) {
            using T = std::decay_t<decltype(alert)>;
            // As in MyProjectAlertState::kind(), the final branch takes any case not named before
            // it, so both chains have to grow together with the variant.
            if constexpr (std::is_same_v<T, MyProjectAlertState::Duplicate>)
                return AlertKind::Duplicate;
            else if constexpr (std::is_same_v<T, MyProjectAlertState::Delete>)
                return AlertKind::Delete;
            else if constexpr (std::is_same_v<T, MyProjectAlertState::DeleteConflict>)
                return AlertKind::DeleteConflict;
            else
                return AlertKind::DeleteAlreadyDeleted;
        },
        m_alertState->value);
}

QString MyProjectListViewModel::alertProjectName() const
{
    if (!m_alertState)
        return {};
    if (const auto *gone = std::get_if<MyProjectAlertState::DeleteAlreadyDeleted>(&m_alertState->value))
        return gone->projectName;
    // project() is null only for DeleteAlreadyDeleted, which has returned above.
    return m_alertState->project()->summary.name;
}

void MyProjectListViewModel::showError(std::exception_ptr error, const QString &text, std::source_location location)
{
    // The error itself goes to the handler, with the location passed in so that the report does
    // not point at this helper. The user sees only the given text.
    m_errorHandler.handle(std::move(error), {}, location);
    m_notifications.error(text);
}

// --- paging ---

QCoro::Task<> MyProjectListViewModel::loadProjects()
{
    // A first load gives way to any load under way. refresh() gives way only to isLoading, since
    // it may take the place of a next page.
    if (m_isLoading || m_isLoadingMore)
        co_return;
    co_await fetchFirstPage(
        localized(QStringLiteral("Failed to load projects"), QStringLiteral("プロジェクトの読み込みに失敗しました")));
}

QCoro::Task<> MyProjectListViewModel::refresh()
{
    if (m_isLoading)
        co_return;
    // The page task that set this mark is about to be cancelled and its serial outdated, so it
    // will not clear the mark itself.
    setIsLoadingMore(false);
    co_await fetchFirstPage(
        localized(QStringLiteral("Failed to refresh projects"), QStringLiteral("プロジェクトの更新に失敗しました")));
}

// Loads page 1 and replaces the list with it, for both loadProjects() and refresh(), which differ
// only in their checks and error text. On failure the rows, the pagination and the needs-refresh
// mark stay as they were, so the old list remains usable and a stale one is refreshed at the next
// showing.
QCoro::Task<> MyProjectListViewModel::fetchFirstPage(QString errorMessage)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A next page asked for before this one would append to a list it no longer belongs to.
    m_loadMoreTask.cancel();
    // The two counters outdate a page request still waiting: the serial keeps it from clearing a
    // loading mark that is no longer its own, and the generation keeps its rows and its error out
    // of the new list.
    ++m_loadMoreSerial;
    ++m_fetchGeneration;
    setIsLoading(true);
    // Held in the coroutine's frame, so it can be asked after a wait even when this object is
    // gone.
    const CancellationToken alive = m_tasks.token();
    try {
        V3ProjectListResponse response = co_await withAPICancellation(alive, [&] {
            return m_api.listProjects(1, pageSize, ProjectSortField::updatedAt, ProjectSortOrder::descending,
                                      std::nullopt);
        });
        alive.throwIfCancelled();
        m_rows.replaceAll(std::move(response.projects));
        m_pagination = response.pagination;
        setNeedsRefresh(false);
    } catch (...) {
        // Checked before any member is used: once cancelled, the view model may already be
        // destroyed, so the error is not reported and the loading mark is left alone.
        if (alive.isCancelled())
            throw CancelledError();
        showError(std::current_exception(), errorMessage);
    }
    setIsLoading(false);
}

void MyProjectListViewModel::screenShown()
{
    // An empty list is loaded at every showing, which also retries a first load that failed. A
    // filled one is fetched again only when it was marked stale.
    if (m_rows.count() == 0)
        m_firstPageTask.start([this](CancellationToken) { return loadProjects(); });
    else if (m_needsRefresh)
        startRefresh();
}

void MyProjectListViewModel::startRefresh()
{
    m_firstPageTask.start([this](CancellationToken) { return refresh(); });
}

void MyProjectListViewModel::loadMoreIfNeeded(const QString &remoteId)
{
    // Nothing to do before a first page has arrived or once the last page is in: page 3 of 3 stops
    // here.
    if (!m_pagination || m_pagination->page >= m_pagination->pages)
        return;
    if (m_isLoading || m_isLoadingMore)
        return;
    const std::optional<int> index = m_rows.indexOf(remoteId);
    // Only a row near the end asks for more. If the threshold were 5, a list of 40 rows would load
    // its next page from index 35 on. An id no longer listed is ignored.
    if (!index || *index < count() - loadMoreThreshold)
        return;
    // Set before the task starts, so the other rows near the end that report in the meantime are
    // turned away by the check above.
    setIsLoadingMore(true);
    const quint64 serial = ++m_loadMoreSerial;
    // The generation and pagination are captured as they are now, so the task can later tell
    // whether the list it was asked for is still the one shown.
    m_loadMoreTask.start([this, serial, generation = m_fetchGeneration, from = *m_pagination](CancellationToken token) {
        return loadNextPage(std::move(token), serial, generation, from);
    });
}

QCoro::Task<> MyProjectListViewModel::loadNextPage(CancellationToken token, quint64 serial, qint64 generation,
                                                   V3Pagination from)
{
    try {
        token.throwIfCancelled();
        V3ProjectListResponse response = co_await withAPICancellation(token, [&] {
            return m_api.listProjects(from.page + 1, pageSize, ProjectSortField::updatedAt,
                                      ProjectSortOrder::descending, std::nullopt);
        });
        token.throwIfCancelled();
        // If a first page was requested during the wait, the generation has moved on, say from 4
        // to 5, and these rows continue a list that has been given up.
        if (generation == m_fetchGeneration) {
            // Appended rows keep every delegate above them, and the scroll position with them.
            m_rows.appendNew(response.projects);
            // Moves on only together with the rows, so after a failure the same page is asked for
            // again.
            m_pagination = response.pagination;
        }
    } catch (...) {
        if (token.isCancelled() || isCancellation(std::current_exception())) {
            // Only the current page task may clear the mark; a newer one may be running.
            if (!token.isCancelled() && serial == m_loadMoreSerial)
                setIsLoadingMore(false);
            co_return;
        }
        // A failed next page is reported to the handler without a notification: the rows already
        // there stay, and scrolling near the end asks again.
        if (generation == m_fetchGeneration)
            m_errorHandler.handle(std::current_exception());
    }
    if (serial == m_loadMoreSerial)
        setIsLoadingMore(false);
}

void MyProjectListViewModel::toggleSelection(const QString &remoteId)
{
    if (m_selectedProjectID == remoteId)
        setSelectedProjectID(std::nullopt);
    else
        setSelectedProjectID(remoteId);
}

// --- opening ---

void MyProjectListViewModel::open(const QString &remoteId)
{
    // The row is copied into the task, because the list may change or lose it before the project
    // is loaded.
    const std::optional<V3ProjectSummary> summary = m_rows.summaryOf(remoteId);
    if (!summary)
        return;
    setSelectedProjectID(std::nullopt);
    m_openTask.start(
        [this, summary = *summary](CancellationToken) { return onTapNavigationConfirmationButton(summary); });
}

QCoro::Task<> MyProjectListViewModel::onTapNavigationConfirmationButton(V3ProjectSummary summary)
{
    // The latest click wins: an earlier open that answers later is dropped.
    const quint64 serial = ++m_openSerial;
    const CancellationToken alive = m_tasks.token();
    // Awaited, so the preview player has been shut down before the project is fetched and handed
    // to the next screen.
    co_await stopPreview();
    // Another open may have started while the player was stopping; the serial then no longer
    // matches and this one ends quietly.
    if (alive.isCancelled() || serial != m_openSerial)
        co_return;
    setIsLoading(true);
    try {
        const V3APIClient api = V3APICancellation::bind(m_api, alive);
        V3PersistedProjectResponse response = co_await api.getProject(summary.remoteId);
        alive.throwIfCancelled();
        if (serial != m_openSerial)
            co_return;
        // Cleared before the hand-over, so the fetch of the tags runs without the loading mark.
        setIsLoading(false);
        co_await openPersisted(std::move(response), serial);
    } catch (...) {
        if (alive.isCancelled())
            throw CancelledError();
        // A failure of an open that has been replaced is not shown, since the user is already
        // waiting for another project.
        if (serial != m_openSerial)
            co_return;
        setIsLoading(false);
        showError(std::current_exception(), localized(QStringLiteral("Failed to load project"),
                                                      QStringLiteral("プロジェクトの読み込みに失敗しました")));
    }
}

// Completes an open from a project already in hand, for a tapped row and for the server's version
// after a delete conflict. It fetches the tags and publishes the presentation. Failures to get the
// project are thrown to the caller, which shows the message; a failure to get the tags is reported
// here. openSerial must be the value of m_openSerial taken when the open began.
QCoro::Task<> MyProjectListViewModel::openPersisted(V3PersistedProjectResponse response, quint64 openSerial)
{
    const CancellationToken alive = m_tasks.token();
    const V3APIClient api = V3APICancellation::bind(m_api, alive);
    // Without its entity tag the project could never be saved back: ask once more, else refuse.
    if (!response.etag) {
        response = co_await api.getProject(response.remoteId);
        alive.throwIfCancelled();
        if (openSerial != m_openSerial)
            co_return;
        if (!response.etag)
            throw V3APIError(V3APIError::Case::noData);
    }
    V3TagsResponse tags;
    // Caught separately so the message can name the tags; the caller's handler would say that the
    // project failed to load.
    try {
        tags = co_await api.getTags();
    } catch (...) {
        if (alive.isCancelled())
            throw CancelledError();
        if (openSerial != m_openSerial)
            co_return;
        showError(std::current_exception(), localized(QStringLiteral("Failed to load project tags"),
                                                      QStringLiteral("プロジェクトのタグの読み込みに失敗しました")));
        co_return;
    }
    alive.throwIfCancelled();
    if (openSerial != m_openSerial)
        co_return;
    SampleSelectionPresentation presentation;
    // Must come before the next line, which moves the project out of the response.
    presentation.selectedGenreKeys = MyProjectSummary::selectedGenreKeys(response.project);
    presentation.project = std::move(response.project);
    presentation.remoteId = response.remoteId;
    presentation.etag = response.etag;
    presentation.genreTags = tags.genres;
    presentation.instrumentTags = tags.instruments;
    // Recorded when the screen is handed over, not before a tag fetch that may fail.
    m_analytics.track(AnalyticsEvent::ProjectOpened{});
    // The presentation has a fresh random id, so opening the same project twice gives two unequal
    // values.
    setSampleSelectionPresentation(std::move(presentation));
}

// --- duplicate ---

QString MyProjectListViewModel::makeDuplicateName(const QString &name) const
{
    // A name counts as taken when one of the rows loaded so far has it.
    return MyProjectSummary::makeDuplicateName(name, m_rows.names());
}

void MyProjectListViewModel::requestDuplicate(const QString &remoteId)
{
    const std::optional<V3ProjectSummary> summary = m_rows.summaryOf(remoteId);
    if (!summary)
        return;
    // Set before the alert is raised, so the dialog finds the proposed name when it appears.
    setDuplicateProjectName(makeDuplicateName(summary->name));
    setAlertState(MyProjectAlertState{MyProjectAlertState::Duplicate{PresentedProject::of(*summary)}});
}

void MyProjectListViewModel::confirmDuplicate()
{
    const auto *request = alertCase<MyProjectAlertState::Duplicate>();
    if (!request)
        return;
    // request points into m_alertState, so the summary is copied before the alert is cleared. The
    // name is copied too, as the field may be edited again while the task runs.
    const V3ProjectSummary summary = request->project.summary;
    const QString name = m_duplicateProjectName;
    setAlertState(std::nullopt);
    m_tasks.start([this, summary, name](CancellationToken) { return duplicate(summary, name); });
}

// Copies a project by fetching it in full, giving it a new id and name, and saving it. A row
// summary would not be enough, as it has no tracks. The new row is put in from the save's answer,
// so the list need not be loaded again unless the entity tag is missing.
QCoro::Task<> MyProjectListViewModel::duplicate(V3ProjectSummary summary, QString newName)
{
    const CancellationToken alive = m_tasks.token();
    stopPreviewOf(summary.remoteId);
    setIsLoading(true);
    try {
        const V3APIClient api = V3APICancellation::bind(m_api, alive);
        const V3PersistedProjectResponse original = co_await api.getProject(summary.remoteId);
        alive.throwIfCancelled();
        V3Project copy = original.project;
        // The fetched project still carries the original's id, which the copy must not share.
        copy.id = QUuid::createUuid();
        copy.name = newName;
        V3PersistedProjectResponse saved = co_await api.saveProject(copy);
        alive.throwIfCancelled();
        m_analytics.track(AnalyticsEvent::ProjectDuplicated{});
        if (!saved.etag) {
            // The copy is on the service; its row needs the entity tag a delete sends.
            saved = co_await api.getProject(saved.remoteId);
            alive.throwIfCancelled();
        }
        // Without a tag there can be no row, so the list is refreshed further down instead.
        if (saved.etag)
            insertSavedProject(saved);
        m_notifications.success(
            localized(QStringLiteral("Project duplicated"), QStringLiteral("プロジェクトを複製しました")));
        // Has to come before refresh(), which returns at once while isLoading is set.
        setIsLoading(false);
        if (!saved.etag)
            co_await refresh();
        co_return;
    } catch (...) {
        if (alive.isCancelled())
            throw CancelledError();
        std::optional<V3APIError> holder;
        const V3APIError *error = apiError(std::current_exception(), holder);
        // A reached limit is an expected answer: it is counted in analytics and explained with its
        // numbers, such as (10/10), and does not go to the error handler. limit points into
        // holder, which lives until the end of this block.
        if (error && error->asProjectLimitReached()) {
            const auto *limit = error->asProjectLimitReached();
            m_analytics.track(AnalyticsEvent::LimitReached{
                AnalyticsEvent::LimitSnapshot::projects(limit->current, limit->limit), AnalyticsScreen::myProjects});
            m_notifications.error(
                localized(QStringLiteral("Project limit reached (%1/%2). Delete a project to make room.")
                              .arg(limit->current)
                              .arg(limit->limit),
                          QStringLiteral("プロジェクト数が上限に達しました（%1/%2）。プロジェクトを削除してください。")
                              .arg(limit->current)
                              .arg(limit->limit)));
        } else {
            showError(std::current_exception(), localized(QStringLiteral("Failed to duplicate project"),
                                                          QStringLiteral("プロジェクトの複製に失敗しました")));
        }
    }
    setIsLoading(false);
}

void MyProjectListViewModel::insertSavedProject(const V3PersistedProjectResponse &response)
{
    const std::optional<V3ProjectSummary> summary = MyProjectSummary::makeSummary(response);
    // Placed at the top because the list is sorted by last update, newest first, and this project
    // has just been saved.
    if (summary)
        m_rows.insertOrReplace(0, *summary);
}

// --- delete ---

void MyProjectListViewModel::requestDelete(const QString &remoteId)
{
    // The alert keeps a copy of the row, so the delete later sends the version that was listed
    // when the user asked, even if a refresh changes the row meanwhile.
    if (const std::optional<V3ProjectSummary> summary = m_rows.summaryOf(remoteId))
        setAlertState(MyProjectAlertState{MyProjectAlertState::Delete{PresentedProject::of(*summary)}});
}

void MyProjectListViewModel::confirmDelete()
{
    const auto *request = alertCase<MyProjectAlertState::Delete>();
    if (!request)
        return;
    // Copied because request points into the alert, which may be replaced or cleared below.
    const V3ProjectSummary summary = request->project.summary;
    deleteProject(summary);
    // A newer alert raised meanwhile stays.
    if (alertCase<MyProjectAlertState::Delete>())
        setAlertState(std::nullopt);
}

// Takes the row out before the service has answered, so the list reacts at once. The index it had
// goes to runDelete(), which needs it to put the row back if the delete fails.
void MyProjectListViewModel::deleteProject(const V3ProjectSummary &summary)
{
    stopPreviewOf(summary.remoteId);
    const std::optional<int> index = m_rows.removeAll(summary.remoteId);
    if (m_selectedProjectID == summary.remoteId)
        setSelectedProjectID(std::nullopt);
    m_tasks.start([this, summary, index](CancellationToken) { return runDelete(summary, index); });
}

QCoro::Task<> MyProjectListViewModel::runDelete(V3ProjectSummary summary, std::optional<int> index)
{
    const CancellationToken alive = m_tasks.token();
    try {
        // The version goes along so that the service can answer with a conflict when the project
        // has changed since it was listed.
        co_await withAPICancellation(alive, [&] { return m_api.deleteProject(summary.remoteId, summary.version); });
        alive.throwIfCancelled();
        m_analytics.track(AnalyticsEvent::ProjectDeleted{});
        m_notifications.success(deletedText());
        co_return;
    } catch (...) {
        if (alive.isCancelled())
            throw CancelledError();
        std::optional<V3APIError> holder;
        const V3APIError *error = apiError(std::current_exception(), holder);
        // The project is gone already, so the row stays out and an alert says so. It gets only the
        // name, as there is no project left to act on.
        if (error && error->kind() == V3APIError::Case::notFound) {
            setAlertState(MyProjectAlertState{MyProjectAlertState::DeleteAlreadyDeleted{summary.name}});
            co_return;
        }
        // From here on the project still counts as existing, so the row returns before the user is
        // told what happened.
        restoreRow(summary, index);
        // The choice between reviewing and forcing needs the server's version; a conflict without
        // one is shown as an ordinary failure.
        if (error && error->asConflict() && error->asConflict()->serverProject) {
            setAlertState(MyProjectAlertState{MyProjectAlertState::DeleteConflict{
                PresentedProject::of(summary), *error->asConflict()->serverProject}});
            co_return;
        }
        showError(std::current_exception(), deleteFailedText());
    }
}

void MyProjectListViewModel::restoreRow(const V3ProjectSummary &summary, std::optional<int> index)
{
    // Without a usable index the row goes to the end: removed at index 4 from a list that now has
    // 2 rows, it returns at 2. If a refresh has listed it again meanwhile, insertOrReplace()
    // updates that row instead of adding a second.
    m_rows.insertOrReplace(index && *index <= count() ? *index : count(), summary);
}

void MyProjectListViewModel::resolveDeleteReviewChanges()
{
    const auto *conflict = alertCase<MyProjectAlertState::DeleteConflict>();
    if (!conflict)
        return;
    // Copied out first, since clearing the alert destroys the response that conflict points to.
    V3PersistedProjectResponse server = conflict->serverResponse;
    setAlertState(std::nullopt);
    // Takes a number from the same counter as a tapped row, so whichever of the two was asked for
    // last is the one that opens.
    const quint64 serial = ++m_openSerial;
    m_openTask.start(
        [this, server = std::move(server), serial, alive = m_tasks.token()](CancellationToken) -> QCoro::Task<> {
            try {
                co_await openPersisted(server, serial);
            } catch (...) {
                // alive is asked first, because m_openSerial may only be read while this object
                // exists.
                if (alive.isCancelled() || serial != m_openSerial)
                    co_return;
                showError(std::current_exception(), localized(QStringLiteral("Failed to load project"),
                                                              QStringLiteral("プロジェクトの読み込みに失敗しました")));
            }
        });
}

void MyProjectListViewModel::resolveDeleteForceDelete()
{
    const auto *conflict = alertCase<MyProjectAlertState::DeleteConflict>();
    if (!conflict)
        return;
    // Copied before the alert that owns it is cleared.
    const PresentedProject project = conflict->project;
    setAlertState(std::nullopt);
    stopPreviewOf(project.id);
    const std::optional<int> index = m_rows.removeAll(project.id);
    m_tasks.start([this, project, index](CancellationToken) { return runForceDelete(project, index); });
}

// The forced counterpart of runDelete(). It raises no further alert: any failure other than
// cancellation puts the row back and shows the general message.
QCoro::Task<> MyProjectListViewModel::runForceDelete(PresentedProject project, std::optional<int> index)
{
    const CancellationToken alive = m_tasks.token();
    try {
        co_await withAPICancellation(alive,
                                     [&] { return m_api.forceDeleteProject(project.id, project.summary.version); });
        alive.throwIfCancelled();
        m_analytics.track(AnalyticsEvent::ProjectDeleted{});
        m_notifications.success(deletedText());
    } catch (...) {
        if (alive.isCancelled())
            throw CancelledError();
        restoreRow(project.summary, index);
        showError(std::current_exception(), deleteFailedText());
    }
}

void MyProjectListViewModel::navigateToCreate()
{
    // The view model does not switch tabs itself; it only posts the request for an observer to act
    // on.
    NotificationCenter::defaultCenter().post(Notifications::navigateToCreateProjectTab);
}

// --- preview ---

void MyProjectListViewModel::togglePreview(const QString &remoteId)
{
    const std::optional<V3ProjectSummary> summary = m_rows.summaryOf(remoteId);
    if (!summary)
        return;
    // The playing id is set only once sound has started, so a tap while the same project is still
    // loading does not stop it but starts the load anew.
    if (m_playingProjectID == remoteId) {
        m_analytics.track(
            AnalyticsEvent::PlaybackControl{AnalyticsScreen::myProjects, AnalyticsEvent::PlaybackAction::pause});
        m_tasks.start([this](CancellationToken) { return stopPreview(); });
        return;
    }
    m_analytics.track(
        AnalyticsEvent::PlaybackControl{AnalyticsScreen::myProjects, AnalyticsEvent::PlaybackAction::play});
    playProject(*summary);
}

void MyProjectListViewModel::playProject(const V3ProjectSummary &summary)
{
    // Raised for each load, so an older one that fails late can see that it was replaced and keeps
    // its error to itself.
    const quint64 serial = ++m_previewSerial;
    m_previewTask.start(
        [this, serial, summary](CancellationToken token) { return loadPreview(std::move(token), serial, summary); });
}

// Builds a preview in fixed steps: stop the old player, fetch the project, fetch its audio files,
// fill a new sequencer, start it. The token is checked after each step, so a cancelled load goes
// no further. The sequencer stays local until playback has started, and only then does
// m_audioSequencer take it over.
QCoro::Task<> MyProjectListViewModel::loadPreview(CancellationToken token, quint64 serial, V3ProjectSummary summary)
{
    // Any player still there is stopped first, playing or not: two loops must never sound.
    if (m_audioSequencer || m_playingProjectID)
        co_await stopPreview();
    if (token.isCancelled())
        co_return;
    setLoadingAudioProjectID(summary.remoteId);
    // This load's own player: only it may stop and clean it up when the load does not finish.
    std::shared_ptr<AudioSequencing> sequencer;
    // Kept for later because C++ does not allow co_await inside a catch block, and the player has
    // to be shut down with one.
    std::exception_ptr failure;
    try {
        const V3PersistedProjectResponse response =
            co_await withAPICancellation(token, [&] { return m_api.getProject(summary.remoteId); });
        token.throwIfCancelled();
        const V3Project &project = response.project;
        QMap<QString, QUrl> files = co_await m_audio.fetchProjectFiles(project, token);
        token.throwIfCancelled();
        sequencer = m_audio.makeSequencer(double(project.bpm), project.key);
        co_await loadPreviewTracks(project, sequencer, files);
        token.throwIfCancelled();
        co_await sequencer->startPlayback();
        token.throwIfCancelled();
        // The exchange leaves the local pointer null, so from here stopPreview() is responsible
        // for the player.
        m_audioSequencer = std::exchange(sequencer, nullptr);
        m_audioFiles = std::move(files);
        // Set before the loading mark is cleared, so the row goes straight from loading to playing
        // without looking idle in between.
        setPlayingProjectID(summary.remoteId);
        setLoadingAudioProjectID(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only on failure or cancellation. A player that was created but not handed over is
    // shut down even if the load was replaced, because nothing else holds it.
    if (sequencer)
        co_await shutDown(std::move(sequencer));
    // Superseded or cancelled: what is shown now belongs to someone else.
    if (token.isCancelled() || serial != m_previewSerial || isCancellation(failure))
        co_return;
    setLoadingAudioProjectID(std::nullopt);
    showError(failure,
              localized(QStringLiteral("Failed to play audio"), QStringLiteral("オーディオの再生に失敗しました")));
}

// Puts the first sample of each track into the sequencer slot with the track's own index, so a
// skipped track leaves its slot empty and the others do not move up. project and files are
// references into the caller's frame, which is valid because loadPreview() awaits this task.
QCoro::Task<> MyProjectListViewModel::loadPreviewTracks(const V3Project &project,
                                                        std::shared_ptr<AudioSequencing> sequencer,
                                                        const QMap<QString, QUrl> &files)
{
    if (!sequencer)
        co_return;
    const QList<V3Track> &tracks = project.trackData.tracks;
    // Tracks beyond the number of slots are left out of the preview.
    for (int i = 0; i < tracks.size() && i < AudioSequencer::kSlotCount; ++i) {
        const V3Track &track = tracks.at(i);
        if (track.samples.isEmpty())
            continue;
        const V3Sample &sample = track.samples.first();
        if (sample.paths.isEmpty())
            continue;
        // The second path is used when there is one, else the only one. The same string must be a
        // key in files, or the track is skipped.
        const QString path = sample.paths.size() >= 2 ? sample.paths.at(1) : sample.paths.first();
        const auto file = files.constFind(path);
        // A missing file costs only this track; the rest of the preview still plays.
        if (file == files.constEnd())
            continue;
        const std::optional<ScaleKey> key =
            sample.chordProgression ? std::optional<ScaleKey>(sample.chordProgression->key) : std::nullopt;
        // The track has to be in its slot before the volume and the effects below, which address
        // it by that slot.
        co_await sequencer->addTrack(file.value(), i, key, track.stem, double(sample.originalBpm));
        // Saved values may lie outside the range: 1.3 becomes 1.0 and -0.2 becomes 0.0.
        co_await sequencer->setTrackVolume(i, std::clamp(track.volume, 0.0, 1.0));
        if (track.effects && !track.effects->isEmpty()) {
            const QMap<EffectSelectionType, double> values = EffectCodec::values(*track.effects);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                co_await sequencer->setTrackEffects(i, it.key(), std::clamp(it.value(), 0.0, 1.0));
        }
    }
}

// Clears the player and the playing id before it waits for the shutdown, so the screen shows the
// stop at once and a second call meanwhile finds no player and returns.
QCoro::Task<> MyProjectListViewModel::stopPreview()
{
    std::shared_ptr<AudioSequencing> sequencer = std::move(m_audioSequencer);
    m_audioSequencer.reset();
    m_audioFiles.reset();
    setPlayingProjectID(std::nullopt);
    if (!sequencer)
        co_return;
    // A failed shutdown is only printed: for the user the preview has already ended.
    if (const std::optional<QString> failure = co_await shutDown(std::move(sequencer))) {
        std::printf("[MyProjectListViewModel] Audio cleanup error: %s\n", qPrintable(*failure));
        std::fflush(stdout);
    }
}

void MyProjectListViewModel::stopPreviewOnDisappear()
{
    m_previewTask.cancel();
    // Together with the cancel, this marks a load still under way as replaced, so its failure is
    // not shown. Such a load does not clear its loading mark either, hence the next line.
    ++m_previewSerial;
    setLoadingAudioProjectID(std::nullopt);
    m_tasks.start([this](CancellationToken) { return stopPreview(); });
}

void MyProjectListViewModel::stopPreviewOf(const QString &remoteId)
{
    // Covers a preview still loading as well as one playing, so a project being deleted or
    // duplicated does not start to sound afterwards. A preview of another project goes on.
    if (m_isLoadingAudio == remoteId || m_playingProjectID == remoteId)
        stopPreviewOnDisappear();
}

// Returns a failure as text instead of throwing, so the destructor can start it without awaiting
// it and loadPreview() keeps its first error. The pointer is taken by value, which keeps the
// player alive until the coroutine has finished with it.
QCoro::Task<std::optional<QString>> MyProjectListViewModel::shutDown(std::shared_ptr<AudioSequencing> sequencer)
{
    try {
        co_await sequencer->stop();
        co_await sequencer->cleanup();
    } catch (...) {
        co_return ErrorHandler::describe(std::current_exception());
    }
    co_return std::nullopt;
}
