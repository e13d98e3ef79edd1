#pragma once

// State of the Create screen: the genres the service offers, the user's pick of at
// most five, the tempo ranges that rule out genres that cannot go together, the
// cards drawn from them, and the project the service composes from the pick.
// Main thread only.

#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/Music/Tempo.h"
#include "Core/Task/Cancellation.h"
#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "TagSelectionFeature/GenreCardListModel.h"
#include "V3APIClient/V3APIClient.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class TagSelectionViewModel : public QObject, public GlobalBPMSelectionHandling, public GlobalKeySelectionHandling {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the shell creates the one tag selection model")
    Q_INTERFACES(GlobalBPMSelectionHandling GlobalKeySelectionHandling)
    Q_PROPERTY(LoadingState state READ loadingState NOTIFY loadingStateChanged)
    Q_PROPERTY(ViewType viewType READ viewType NOTIFY viewTypeChanged)
    Q_PROPERTY(SheetType sheetToPresent READ sheetToPresent WRITE setSheetToPresent NOTIFY sheetToPresentChanged)
    Q_PROPERTY(QStringList selectedTags READ selectedTagList NOTIFY selectedTagsChanged)
    Q_PROPERTY(bool isCreatingProject READ isCreatingProject NOTIFY isCreatingProjectChanged)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY canGoNextChanged)
    // What the grid draws: the nine placeholders while the tags load, else the cards.
    Q_PROPERTY(GenreCardListModel *shownCards READ shownCards CONSTANT)
    Q_PROPERTY(GenreCardListModel *selectedCards READ selectedCards CONSTANT)
    Q_PROPERTY(GenreCardListModel *unselectedCards READ unselectedCards CONSTANT)

public:
    enum class ViewType { grid, zStack };
    Q_ENUM(ViewType)
    enum class LoadingState { idle, loadingTags, loadingProject, loaded, tagsError, projectError };
    Q_ENUM(LoadingState)
    // `none` is no sheet.
    enum class SheetType { none, bpm, key };
    Q_ENUM(SheetType)

    struct BpmRange {
        qint64 min = 0;
        qint64 max = 0;
        bool operator==(const BpmRange &) const = default;
    };

    static constexpr int maxTagSelection = 5;
    static constexpr int placeholderCount = 9;
    static constexpr ClosedRange promptBpmRange{int(Tempo::minimum), int(Tempo::maximum)};
    static constexpr ClosedRange promptSemitoneRange{-12, 12};

    // Reads its dependencies (service client, user defaults, analytics) once, here.
    explicit TagSelectionViewModel(QObject *parent = nullptr);
    ~TagSelectionViewModel() override;

    // Loads the genres and tempo ranges unless genres are held.
    Q_INVOKABLE void loadTags();
    // Selects or drops one genre; a sixth shows the limit toast.
    Q_INVOKABLE void toggleTag(const QString &key);
    // Asks the service for a project from the selected genres; one at a time.
    Q_INVOKABLE void createProject();

    LoadingState loadingState() const { return m_loadingState; }
    ViewType viewType() const { return m_viewType; }
    void setViewType(ViewType type);
    SheetType sheetToPresent() const { return m_sheetToPresent; }
    void setSheetToPresent(SheetType sheet);
    const QSet<QString> &selectedTags() const { return m_selectedTags; }
    QStringList selectedTagList() const;
    const QMap<QString, QString> &genreTags() const { return m_genreTags; }
    const V3InstrumentTags &instrumentTags() const { return m_instrumentTags; }
    const QHash<QString, BpmRange> &genreBpmRanges() const { return m_genreBpmRanges; }
    const std::optional<V3Project> &selectedProject() const { return m_selectedProject; }
    // The shell takes the project and clears it.
    void setSelectedProject(const std::optional<V3Project> &project);
    bool isCreatingProject() const { return m_isCreatingProject; }
    bool canGoNext() const;

    std::optional<BpmRange> selectedBpmRange() const;
    QSet<QString> incompatibleGenreKeys() const;
    QStringList conflictingTags(const QString &key) const;
    QList<CardItem> cardItems() const;
    QList<CardItem> selectedCardItems() const;
    QList<CardItem> unselectedCardItems() const;
    static QList<CardItem> placeholderCards();

    GenreCardListModel *shownCards() { return &m_shownCards; }
    GenreCardListModel *selectedCards() { return &m_selectedCards; }
    GenreCardListModel *unselectedCards() { return &m_unselectedCards; }

    // Tempo and key prompts of the sheets; kept here, never sent.
    std::optional<int> promptBpm() const { return m_promptBpm; }
    std::optional<ScaleKey> promptKey() const { return m_promptKey; }
    int promptKeySemitoneOffset() const { return m_promptKeySemitoneOffset; }
    int bpm() const override { return m_promptBpm.value_or(120); }
    void setBPM(int bpm) override;
    QCoro::Task<ClosedRange> bpmRange() override;
    int semitoneOffset() const override { return m_promptKeySemitoneOffset; }
    ScaleKey key() const override { return m_promptKey.value_or(ScaleKey(ScaleKey::cMajor)); }
    void setSemitoneOffset(int offset) override;
    QCoro::Task<ClosedRange> semitoneRange() override;

    // Texts of the view model, in the app language.
    static QString tagLimitText();
    static QString createFailedText();

signals:
    void loadingStateChanged();
    void viewTypeChanged();
    void sheetToPresentChanged();
    void selectedTagsChanged();
    void genreTagsChanged();
    void instrumentTagsChanged();
    void genreBpmRangesChanged();
    void selectedProjectChanged();
    void isCreatingProjectChanged();
    void canGoNextChanged();
    void promptBpmChanged();
    void promptKeyChanged();
    void promptKeySemitoneOffsetChanged();

private:
    QCoro::Task<> runLoad(CancellationToken token, int generation);
    QCoro::Task<> runCreate(CancellationToken token, QStringList genres);
    void reloadForLanguage();
    void setLoadingState(LoadingState state);
    void setGenreTags(const QMap<QString, QString> &tags);
    void setInstrumentTags(const V3InstrumentTags &tags);
    void setCreatingProject(bool creating);
    void refreshCards();

    V3APIClient m_api;
    UserDefaultsClient m_userDefaults;
    AnalyticsClient m_analytics;
    NotificationClient m_notifications;

    QSet<QString> m_selectedTags;
    std::optional<V3Project> m_selectedProject;
    LoadingState m_loadingState = LoadingState::idle;
    QMap<QString, QString> m_genreTags;
    V3InstrumentTags m_instrumentTags;
    ViewType m_viewType = ViewType::grid;
    SheetType m_sheetToPresent = SheetType::none;
    std::optional<int> m_promptBpm;
    std::optional<ScaleKey> m_promptKey;
    int m_promptKeySemitoneOffset = 0;
    QHash<QString, BpmRange> m_genreBpmRanges;
    int m_tagLoadGeneration = 0;
    // Apart from the loading state, which a language change moves while a
    // creation still runs.
    bool m_isCreatingProject = false;
    bool m_canGoNext = false;
    QMetaObject::Connection m_languageObserver;

    GenreCardListModel m_shownCards;
    GenreCardListModel m_selectedCards;
    GenreCardListModel m_unselectedCards;

    // Last, so that they are cancelled before the state they touch goes.
    TaskHandle m_loadTask;
    TaskHandle m_createTask;
};
