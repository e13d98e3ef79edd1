#pragma once
// The model behind the Projects item: the user's saved projects, twenty a page,
// newest first, in its list of rows (MyProjectListModel, one row per remote id);
// the row actions (open in sample selection, duplicate, delete, preview) and the
// alert they raise. The shell keeps one for the window's lifetime; the screen is
// rebuilt over it. Main thread only; a setter given the value already held emits
// nothing.

#include "AudioSequencer/AudioSequencing.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Task/TaskScope.h"
#include "Core/Error/ErrorHandler.h"
#include "MyProjectFeature/MyProjectListModel.h"
#include "MyProjectFeature/MyProjectListTypes.h"
#include "V3APIClient/V3APIClient.h"

#include <QObject>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QMap>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcMyProjects)

// What the preview needs of the audio side; tests give fakes.
struct MyProjectPreviewAudio {
    // Every sample file of the project, by audio path.
    std::function<QCoro::Task<QMap<QString, QUrl>>(V3Project, CancellationToken)> fetchProjectFiles;
    // A fresh eight-slot preview sequencer at the tempo and key; may throw.
    std::function<std::shared_ptr<AudioSequencing>(double bpm, ScaleKey key)> makeSequencer;

    // The shared fetcher and the real sequencer on the default output.
    static MyProjectPreviewAudio live();
};

class MyProjectListViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell owns the project list model")
    Q_PROPERTY(MyProjectListModel *rows READ rows CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    // Remote ids; "" for none.
    Q_PROPERTY(QString selectedProjectID READ selectedProjectIDText WRITE setSelectedProjectIDText NOTIFY
                   selectedProjectIDChanged)
    Q_PROPERTY(QString playingProjectID READ playingProjectIDText NOTIFY playingProjectIDChanged)
    Q_PROPERTY(QString isLoadingAudio READ isLoadingAudioText NOTIFY isLoadingAudioChanged)
    // The alert: its kind, title and the project it names.
    Q_PROPERTY(AlertKind alertKind READ alertKind NOTIFY alertStateChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertStateChanged)
    Q_PROPERTY(QString alertProjectName READ alertProjectName NOTIFY alertStateChanged)
    Q_PROPERTY(QString duplicateProjectName READ duplicateProjectName WRITE setDuplicateProjectName NOTIFY
                   duplicateProjectNameChanged)
    Q_PROPERTY(bool isDuplicateNameValid READ isDuplicateNameValid NOTIFY duplicateProjectNameChanged)
    Q_PROPERTY(bool needsRefresh READ needsRefresh NOTIFY needsRefreshChanged)

public:
    // The case of the alert on screen; what the screen switches on.
    enum class AlertKind { None, Duplicate, Delete, DeleteConflict, DeleteAlreadyDeleted };
    Q_ENUM(AlertKind)

    static constexpr qint64 pageSize = 20;
    // A row this close to the end asks for the next page.
    static constexpr int loadMoreThreshold = 6;

    // Reads the service client, analytics and error handler once, here.
    explicit MyProjectListViewModel(MyProjectPreviewAudio audio = MyProjectPreviewAudio::live(),
                                    QObject *parent = nullptr);
    ~MyProjectListViewModel() override;

    // --- state ---
    MyProjectListModel *rows() { return &m_rows; }
    const QList<V3ProjectSummary> &items() const { return m_rows.items(); }
    int count() const { return m_rows.count(); }
    const std::optional<V3Pagination> &pagination() const { return m_pagination; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    const std::optional<QString> &selectedProjectID() const { return m_selectedProjectID; }
    void setSelectedProjectID(std::optional<QString> id);
    const std::optional<QString> &playingProjectID() const { return m_playingProjectID; }
    const std::optional<QString> &loadingAudioProjectID() const { return m_isLoadingAudio; }
    const std::shared_ptr<AudioSequencing> &audioSequencer() const { return m_audioSequencer; }
    const std::optional<QMap<QString, QUrl>> &audioFiles() const { return m_audioFiles; }
    const std::optional<MyProjectAlertState> &alertState() const { return m_alertState; }
    void setAlertState(std::optional<MyProjectAlertState> alert);
    QString duplicateProjectName() const { return m_duplicateProjectName; }
    void setDuplicateProjectName(const QString &name);
    bool isDuplicateNameValid() const;
    const std::optional<SampleSelectionPresentation> &sampleSelectionPresentation() const { return m_presentation; }
    // The shell writes it back to none once it has opened sample selection.
    void setSampleSelectionPresentation(std::optional<SampleSelectionPresentation> presentation);
    bool needsRefresh() const { return m_needsRefresh; }

    QString selectedProjectIDText() const { return m_selectedProjectID.value_or(QString()); }
    void setSelectedProjectIDText(const QString &id);
    QString playingProjectIDText() const { return m_playingProjectID.value_or(QString()); }
    QString isLoadingAudioText() const { return m_isLoadingAudio.value_or(QString()); }
    AlertKind alertKind() const;
    QString alertTitle() const { return m_alertState ? m_alertState->title() : QString(); }
    QString alertProjectName() const;

    // --- paging ---
    // The first load: nothing while any fetch runs.
    QCoro::Task<> loadProjects();
    // Page 1 again: nothing while a first-page fetch runs.
    QCoro::Task<> refresh();
    // The screen came on screen: the first load when empty, a refresh when a project was
    // saved elsewhere meanwhile.
    Q_INVOKABLE void screenShown();
    Q_INVOKABLE void startRefresh();
    // A row became at least half visible; may start the next page.
    Q_INVOKABLE void loadMoreIfNeeded(const QString &remoteId);
    Q_INVOKABLE void toggleSelection(const QString &remoteId);

    // --- opening ---
    QCoro::Task<> onTapNavigationConfirmationButton(V3ProjectSummary summary);
    // The row's Open: clears the selection, then opens.
    Q_INVOKABLE void open(const QString &remoteId);

    // --- duplicate and delete ---
    Q_INVOKABLE void requestDuplicate(const QString &remoteId);
    Q_INVOKABLE void confirmDuplicate();
    QCoro::Task<> duplicate(V3ProjectSummary summary, QString newName);
    QString makeDuplicateName(const QString &name) const;
    void insertSavedProject(const V3PersistedProjectResponse &response);
    Q_INVOKABLE void requestDelete(const QString &remoteId);
    Q_INVOKABLE void confirmDelete();
    // Removes the row at once; the service's answer may bring it back.
    void deleteProject(const V3ProjectSummary &summary);
    void restoreRow(const V3ProjectSummary &summary, std::optional<int> index);
    Q_INVOKABLE void resolveDeleteReviewChanges();
    Q_INVOKABLE void resolveDeleteForceDelete();
    Q_INVOKABLE void dismissAlert() { setAlertState(std::nullopt); }
    Q_INVOKABLE void navigateToCreate();

    // --- preview ---
    Q_INVOKABLE void togglePreview(const QString &remoteId);
    void playProject(const V3ProjectSummary &summary);
    QCoro::Task<> stopPreview();
    Q_INVOKABLE void stopPreviewOnDisappear();
    // Whether a preview load runs.
    bool isPreviewLoadRunning() const { return m_previewTask.isRunning(); }

    // The first sample of each of the first eight tracks into its slot, with the track's
    // volume and effects bounded to 0...1.
    static QCoro::Task<> loadPreviewTracks(const V3Project &project, std::shared_ptr<AudioSequencing> sequencer,
                                           const QMap<QString, QUrl> &files);

signals:
    void countChanged();
    void isLoadingChanged();
    void isLoadingMoreChanged();
    void selectedProjectIDChanged();
    void playingProjectIDChanged();
    void isLoadingAudioChanged();
    void alertStateChanged();
    void duplicateProjectNameChanged();
    void sampleSelectionPresentationChanged();
    void needsRefreshChanged();

private:
    QCoro::Task<> fetchFirstPage(QString errorMessage);
    QCoro::Task<> loadNextPage(CancellationToken token, quint64 serial, qint64 generation, V3Pagination from);
    QCoro::Task<> openPersisted(V3PersistedProjectResponse response, quint64 openSerial);
    QCoro::Task<> runDelete(V3ProjectSummary summary, std::optional<int> index);
    QCoro::Task<> runForceDelete(PresentedProject project, std::optional<int> index);
    QCoro::Task<> loadPreview(CancellationToken token, quint64 serial, V3ProjectSummary summary);
    // Stops the preview when it plays or loads `remoteId`.
    void stopPreviewOf(const QString &remoteId);
    // Stops and releases a player; gives the failure's text, if any.
    static QCoro::Task<std::optional<QString>> shutDown(std::shared_ptr<AudioSequencing> sequencer);

    void setIsLoading(bool loading);
    void setIsLoadingMore(bool loading);
    void setPlayingProjectID(std::optional<QString> id);
    void setLoadingAudioProjectID(std::optional<QString> id);
    void setNeedsRefresh(bool needed);
    // The alert on screen when it is of this case, else null.
    template <typename Case> const Case *alertCase() const
    {
        return m_alertState ? std::get_if<Case>(&m_alertState->value) : nullptr;
    }
    // Writes and notifies only when the value differs.
    template <typename T, typename V> void assign(T &field, V &&value, void (MyProjectListViewModel::*changed)())
    {
        if (field == value)
            return;
        field = std::forward<V>(value);
        emit(this->*changed)();
    }
    void showError(std::exception_ptr error, const QString &text,
                   std::source_location location = std::source_location::current());

    V3APIClient m_api;
    ErrorHandler m_errorHandler;
    AnalyticsClient m_analytics;
    NotificationClient m_notifications;
    MyProjectPreviewAudio m_audio;

    MyProjectListModel m_rows;
    std::optional<V3Pagination> m_pagination;
    qint64 m_fetchGeneration = 0;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    std::optional<QString> m_selectedProjectID;
    std::optional<QString> m_playingProjectID;
    std::optional<QString> m_isLoadingAudio;
    std::shared_ptr<AudioSequencing> m_audioSequencer;
    std::optional<QMap<QString, QUrl>> m_audioFiles;
    std::optional<MyProjectAlertState> m_alertState;
    QString m_duplicateProjectName;
    std::optional<SampleSelectionPresentation> m_presentation;
    bool m_needsRefresh = false;

    // Which task is current: a task touches shared state only while its serial is the latest.
    quint64 m_loadMoreSerial = 0;
    quint64 m_openSerial = 0;
    quint64 m_previewSerial = 0;
    // Cancelled first in the destructor: ends every untracked task at its next await.
    TaskScope m_tasks{lcMyProjects};
    TaskHandle m_firstPageTask;
    TaskHandle m_loadMoreTask;
    TaskHandle m_openTask;
    TaskHandle m_previewTask;
};
