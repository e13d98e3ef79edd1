#pragma once

// What the sample selection screen binds to: the open project's view model seen
// through QML properties (header, playback bar, track rows), the tempo and key
// panels' model and the sample pickers' source. It keeps no project state of its
// own beyond what the screen shows open (a popover, the mixer). Main thread only.

#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "SampleSelectionFeature/Screen/SampleSelectionAlertContent.h"
#include "SampleSelectionFeature/Screen/SampleSelectionTutorialTip.h"
#include "SampleSelectionFeature/Screen/SampleTrackListModel.h"
#include "SampleSelectionFeature/Screen/TrackExportCharge.h"
#include "SampleSelectionFeature/Screen/TrackExportDrag.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class SampleSelectionScreenModel : public QObject,
                                   public SampleSelectable,
                                   public GlobalBPMSelectionHandling,
                                   public GlobalKeySelectionHandling {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(GlobalBPMSelectionHandling GlobalKeySelectionHandling)
    // The shell's view model of the open project.
    Q_PROPERTY(SampleSelectionViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectChanged)
    Q_PROPERTY(int bpm READ bpm NOTIFY projectChanged)
    Q_PROPERTY(QString keyName READ keyName NOTIFY projectChanged)
    Q_PROPERTY(QString tempoKeyLine READ tempoKeyLine NOTIFY projectChanged)
    Q_PROPERTY(QString chordLine READ chordLine NOTIFY projectChanged)
    // An AppImageResource, or null for the plain panel.
    Q_PROPERTY(QVariant genreImage READ genreImage NOTIFY genreImageChanged)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY viewModelChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    // The stems are being rendered and recorded (the screen-wide indicator shows).
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY downloadChanged)
    // A save is on its way to the service (the screen-wide indicator shows until it ends).
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY savingChanged)
    // The project menu's Download may start one: none is rendering or waiting in the save panel.
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY downloadChanged)
    Q_PROPERTY(bool isEditorButtonEnabled READ isEditorButtonEnabled NOTIFY loadingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
    // The project's audio is in the sequencer: only then can it play.
    Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY audioStateChanged)
    // Its preparation failed: the bar offers to try again.
    Q_PROPERTY(bool audioFailed READ audioFailed NOTIFY audioStateChanged)
    Q_PROPERTY(double playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)
    Q_PROPERTY(double secPerBlock READ secPerBlock NOTIFY projectChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)
    Q_PROPERTY(SampleTrackListModel *tracks READ tracks CONSTANT)
    // The popover shown under its tile.
    Q_PROPERTY(Popover sheetToPresent READ sheetToPresent NOTIFY sheetToPresentChanged)
    Q_PROPERTY(bool showVolumeOverlay READ showVolumeOverlay NOTIFY showVolumeOverlayChanged)
    // The three sheets over the column, and the stem and effects of the track they are for.
    Q_PROPERTY(bool showModifyModal READ showModifyModal NOTIFY sheetsChanged)
    Q_PROPERTY(bool showEffectModal READ showEffectModal NOTIFY sheetsChanged)
    Q_PROPERTY(bool showAddModal READ showAddModal NOTIFY sheetsChanged)
    Q_PROPERTY(bool isFinalizingAddTrack READ isFinalizingAddTrack NOTIFY sheetsChanged)
    Q_PROPERTY(QString selectedTrackStem READ selectedTrackStem NOTIFY sheetsChanged)
    // The effect values of the sheet's track as the project holds them now (undo, a loaded version).
    Q_PROPERTY(QVariantMap selectedTrackEffects READ selectedTrackEffects NOTIFY selectedTrackEffectsChanged)
    // [{stem, name}]: the stems an "Add <stem>" button offers, in order.
    Q_PROPERTY(QVariantList addableStems READ addableStemItems NOTIFY projectChanged)
    // The raw stems whose "Add <stem>" runs now.
    Q_PROPERTY(QStringList addingStems READ addingStems NOTIFY addingStemsChanged)
    // The alert on screen: which one (NoAlert while none), texts and buttons [{actionId, label, role}]
    // (role: a ButtonRole).
    Q_PROPERTY(Alert alertId READ alertId NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QVariantList alertButtons READ alertButtons NOTIFY alertChanged)
    Q_PROPERTY(bool alertHasNameField READ alertHasNameField NOTIFY alertChanged)
    Q_PROPERTY(QString alertNamePlaceholder READ alertNamePlaceholder NOTIFY alertChanged)
    // Track id to the URL of its rendered drag-out file.
    Q_PROPERTY(QVariantMap exportReadyURLs READ exportReadyURLs NOTIFY exportReadyURLsChanged)
    // A download is left to charge a drag-out to (unknown counts as none).
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
    // The tip of the tutorial's current step: its step (NoTip while none shows), its identity within
    // the tutorial run, texts and picture.
    Q_PROPERTY(TipStep tipStep READ tipStep NOTIFY tipChanged)
    Q_PROPERTY(QString tipId READ tipId NOTIFY tipChanged)
    Q_PROPERTY(QString tipTitle READ tipTitle NOTIFY tipChanged)
    Q_PROPERTY(QVariant tipImage READ tipImage NOTIFY tipChanged)
    Q_PROPERTY(QString tipDismissTitle READ tipDismissTitle NOTIFY tipChanged)
    Q_PROPERTY(QString tipAdvanceTitle READ tipAdvanceTitle NOTIFY tipChanged)

public:
    static constexpr int maxTracks = 8;

    // The popover under the tempo or the key tile.
    enum class Popover { NoPopover, BpmPopover, KeyPopover };
    Q_ENUM(Popover)
    // The alert on screen, one value a kind of SampleSelectionAlertState, in its order.
    enum class Alert {
        NoAlert,
        NoSamplesFound,
        Rename,
        SaveConfirmation,
        DownloadConfirmation,
        ExitConfirmation,
        FirstOpenTutorialPrompt,
        TutorialEndConfirmation,
        ConflictResolution,
        LazyMigrationConfirmation,
        DeletedOnServer,
        ProjectGoneConfirmation,
        RefreshConfirmation,
    };
    Q_ENUM(Alert)
    // The tutorial step whose tip shows, one value a SampleSelectionTutorialStep, in its order.
    enum class TipStep {
        NoTip,
        ReplaceSwipeTip,
        DeleteSwipeTip,
        AddTip,
        EffectsAndSamplesTip,
        BpmTip,
        KeyTip,
        SongEditorTip,
    };
    Q_ENUM(TipStep)
    // The role of an alert button, as its style shows it.
    enum class ButtonRole { PlainButton, CancelButton, DestructiveButton };
    Q_ENUM(ButtonRole)
    static Alert alertOf(const std::optional<SampleSelectionAlertState> &alert);
    static ButtonRole buttonRoleOf(SampleSelectionAlertContent::Role role);
    static TipStep tipStepOf(std::optional<SampleSelectionTutorialStep> step);

    explicit SampleSelectionScreenModel(QObject *parent = nullptr);
    ~SampleSelectionScreenModel() override;

    SampleSelectionViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(SampleSelectionViewModel *viewModel);

    QString projectName() const;
    QString keyName() const;
    QString tempoKeyLine() const;
    QString chordLine() const;
    QVariant genreImage() const;
    bool canRefresh() const;
    bool isLoading() const { return m_viewModel && m_viewModel->isLoading(); }
    bool isEditorButtonEnabled() const;
    bool isDownloading() const { return m_viewModel && m_viewModel->isDownloading(); }
    bool isSaving() const { return m_viewModel && m_viewModel->isSaving(); }
    bool canDownload() const;
    bool isPlaying() const { return m_viewModel && m_viewModel->isPlaying(); }
    bool hasAudio() const
    {
        return m_viewModel && m_viewModel->audioState() == SampleSelectionViewModel::AudioState::ready;
    }
    bool audioFailed() const
    {
        return m_viewModel && m_viewModel->audioState() == SampleSelectionViewModel::AudioState::failed;
    }
    Q_INVOKABLE void retryAudio();
    double playbackProgress() const { return m_viewModel ? m_viewModel->playbackProgress() : 0; }
    double secPerBlock() const;
    bool canUndo() const { return m_viewModel && m_viewModel->canUndo(); }
    bool canRedo() const { return m_viewModel && m_viewModel->canRedo(); }
    SampleTrackListModel *tracks() { return &m_tracks; }
    Popover sheetToPresent() const;
    bool showVolumeOverlay() const { return m_viewModel && m_viewModel->showVolumeOverlay(); }
    QVariantList addableStemItems() const;
    QStringList addingStems() const;

    // The tip shown now: none without a tutorial step, or while a sheet covers the list.
    std::optional<SampleSelectionTutorialTip> tip() const;
    TipStep tipStep() const;
    QString tipId() const;
    QString tipTitle() const;
    QVariant tipImage() const;
    QString tipDismissTitle() const;
    QString tipAdvanceTitle() const;

    // The chord line of the header: the first bass, else chords, else melody
    // track's first sample's progression in the project key, "—" without one.
    static QString chordLine(const QList<V3Track> &tracks, const ScaleKey &projectKey);
    // Row heights of the list: `height` shared between `trackCount` rows and
    // `addableCount` add buttons, 8 apart, and the generic add button (none at eight tracks).
    Q_INVOKABLE static double genericButtonHeight(double height, int trackCount, int addableCount);
    Q_INVOKABLE static double regularItemHeight(double height, int trackCount, int addableCount);
    // The width of the not-yet-played veil of a row `width` wide.
    Q_INVOKABLE static double unplayedWidth(double width, double progress, double secPerBlock);

    // Reads the service client once, here.
    // Screen life: shown (again), and gone for good (not for the editor).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    Q_INVOKABLE void togglePlayback();
    // The stem's name in the app language, by its raw value.
    Q_INVOKABLE static QString stemName(const QString &stem);
    // The sheet's audition stops (another kind of stem was picked, or the sheet closed).
    Q_INVOKABLE void stopAudition() { stopSamplePreview(); }
    Q_INVOKABLE void openSheet(SampleSelectionScreenModel::Popover sheet);
    Q_INVOKABLE void dismissSheet();
    Q_INVOKABLE void toggleVolumeOverlay();
    Q_INVOKABLE void dismissVolumeOverlay();
    std::optional<SampleSelectionAlertContent> alertContent() const;
    Alert alertId() const;
    QString alertTitle() const;
    QString alertMessage() const;
    QVariantList alertButtons() const;
    bool alertHasNameField() const;
    QString alertNamePlaceholder() const;
    // A name the rename alert may save.
    Q_INVOKABLE static bool isValidProjectName(const QString &name);
    // A button of the alert; `text` is the name field's text.
    Q_INVOKABLE void alertAction(const QString &actionId, const QString &text = QString());

    QVariantMap exportReadyURLs() const;
    TrackExportDrag &exportDrag() { return m_exportDrag; }
    TrackExportCharge &exportCharge() { return m_exportCharge; }
    bool canExport() const { return m_exportCharge.canExport(); }
    // Drags the track's rendered file out; true when a target took it.
    Q_INVOKABLE bool dragExport(const QString &trackId);
    // The keyboard's Export: the track's rendered file saved where the save dialog says,
    // charged as a drop once it is written there (a cancelled dialog costs nothing).
    Q_INVOKABLE void saveExport(const QString &trackId);

    bool showModifyModal() const { return m_viewModel && m_viewModel->showModifyModal(); }
    bool showEffectModal() const { return m_viewModel && m_viewModel->showEffectModal(); }
    bool showAddModal() const { return m_viewModel && m_viewModel->showAddModal(); }
    bool isFinalizingAddTrack() const { return m_viewModel && m_viewModel->isFinalizingAddTrack(); }
    QString selectedTrackStem() const;
    QVariantMap selectedTrackEffects() const;

    // The rows' and the bar's actions, by track id.
    Q_INVOKABLE void toggleMute(const QString &trackId);
    Q_INVOKABLE void setVolume(const QString &trackId, double volume);
    Q_INVOKABLE void deleteTrack(const QString &trackId);
    Q_INVOKABLE void replaceTrack(const QString &trackId);
    Q_INVOKABLE void openModifySheet(const QString &trackId);
    Q_INVOKABLE void openEffectSheet(const QString &trackId);
    Q_INVOKABLE void updateEffect(const QString &effect, double value);
    Q_INVOKABLE void dismissModifySheet();
    Q_INVOKABLE void dismissEffectSheet();
    Q_INVOKABLE void addStem(const QString &stem);
    Q_INVOKABLE bool isAddingStem(const QString &stem) const;
    Q_INVOKABLE void addOtherStem();
    Q_INVOKABLE void dismissAddSheet();
    // The add sheet's Select: the sample the user chose becomes the new track, auditioned
    // first when it is not the one playing.
    Q_INVOKABLE void addSelectedSample(const QString &sampleId);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void requestRefresh();
    Q_INVOKABLE void requestClose();
    Q_INVOKABLE void showRenameAlert();
    Q_INVOKABLE void requestSave();
    // The menu's Download: the stem download's confirmation.
    Q_INVOKABLE void requestDownload();
    Q_INVOKABLE void tipAction(const QString &actionId);

    // "Go to Song Editor": the shell takes the flag and hands over.
    Q_INVOKABLE void goToSongEditor();

    // GlobalBPMSelectionHandling and GlobalKeySelectionHandling.
    int bpm() const override;
    void setBPM(int bpm) override;
    QCoro::Task<ClosedRange> bpmRange() override;
    int semitoneOffset() const override;
    ScaleKey key() const override;
    void setSemitoneOffset(int offset) override;
    QCoro::Task<ClosedRange> semitoneRange() override;

    // SampleSelectable, answered by the view model.
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                              std::optional<QStringList> instruments, std::optional<qint64> page,
                                              std::optional<qint64> pageSize, CancellationToken token) override;
    QStringList tagsForStem(const QStringList &tags, V3Stem stem) const override;
    QStringList searchTags(V3Stem stem) const override;
    bool usesPlaceholderTags(V3Stem stem) const override;
    void startSamplePreview(const V3Sample &sample) override;
    void stopSamplePreview() override;
    bool isPreviewing(const V3Sample &sample) const override;
    bool isLoadingSample(const V3Sample &sample) const override;
    PromptCacheManager &promptCacheManager() override;

signals:
    void viewModelChanged();
    void genreImageChanged();
    void projectChanged();
    void loadingChanged();
    void playingChanged();
    void audioStateChanged();
    void playbackProgressChanged();
    void undoStateChanged();
    void sheetToPresentChanged();
    void addingStemsChanged();
    void showVolumeOverlayChanged();
    // The sample pickers' marks may read differently.
    void samplePreviewChanged();
    // promptCacheManager() is another view model's now: the pickers bind to it.
    void promptCacheManagerChanged();
    void tipChanged();
    void exportReadyURLsChanged();
    void alertChanged();
    void canExportChanged();
    void sheetsChanged();
    void selectedTrackEffectsChanged();
    void downloadChanged();
    void savingChanged();

private:
    void syncTracks();
    std::optional<V3Track> trackWithId(const QString &trackId) const;
    QCoro::Task<> addSample(V3Sample sample);
    // An archive ready for the user goes to the save panel, once.
    void offerDownloadedFile();
    // A track's file handed over (dropped, or saved from the keyboard): one download.
    void chargeExport(const QString &trackId);
    // A value read from the tip or the alert shown now; the empty value without one.
    template <typename T, typename Read> T fromTip(Read read) const
    {
        const auto shown = tip();
        return shown ? T(read(*shown)) : T();
    }
    template <typename T, typename Read> T fromAlert(Read read) const
    {
        const auto content = alertContent();
        return content ? T(read(*content)) : T();
    }

    QPointer<SampleSelectionViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_connections;
    SampleTrackListModel m_tracks;
    TrackExportDrag m_exportDrag;
    TrackExportCharge m_exportCharge;
    PromptCacheManager m_noPromptCache; // answers while no view model is set
    CancellationSource m_lifetime;
    // The save panel holds the offered archive: nothing may replace it meanwhile.
    bool m_offeringDownload = false;
};
