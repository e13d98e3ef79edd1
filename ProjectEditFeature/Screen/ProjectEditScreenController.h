#pragma once

// What the editor screen's QML needs of the editor model beyond its properties: the
// first-appearance load, the header's times, the popovers' and sheets' bindings, the
// alert's texts and buttons, the modal sheet, the project menu, the two panels, and the
// download sheet's model (one per presentation, kept until the sheet closes). It also
// drives the tempo and key sheets of the UI kit. Main thread only.

#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "Core/Task/Cancellation.h"
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqml.h>

#include "CoreUI/Common/PromptSampleSearchController.h"

class ProjectEditScreenController : public QObject,
                                    public GlobalBPMSelectionHandling,
                                    public GlobalKeySelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalBPMSelectionHandling GlobalKeySelectionHandling)
    QML_ELEMENT

public:
    // What the model presents above the timeline, as the screen tells it apart.
    enum class Presentation { None, BpmPicker, KeyPicker, BlockStepper, VolumePanel, MasteringPreview, OtherSheet };
    Q_ENUM(Presentation)
    // The model's alert; QML compares it with ProjectEditViewModel's values.
    using Alert = ProjectEditViewModel::Alert;
    enum class AlertAction { Dismiss, CommitRename, ConfirmSave, KeepMine, LoadServer, CancelConflict, SaveNewCopy };
    Q_ENUM(AlertAction)
    enum class ButtonRole { Default, Cancel, Destructive };
    Q_ENUM(ButtonRole)
    enum class Modal { None, Effect, SampleSelection };
    Q_ENUM(Modal)

private:
    Q_PROPERTY(ProjectEditViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool hasViewLoaded READ hasViewLoaded NOTIFY hasViewLoadedChanged)
    Q_PROPERTY(int loadCount READ loadCount NOTIFY hasViewLoadedChanged)
    Q_PROPERTY(Presentation presentation READ presentation NOTIFY presentationChanged)
    // A presentation shown as a sheet rather than as a chip's popover.
    Q_PROPERTY(bool sheetPresented READ sheetPresented NOTIFY presentationChanged)
    // The download sheet of the unmastered mix, while it is presented with a project.
    Q_PROPERTY(
        V3DownloadViewModel *unmasteredMixDownload READ unmasteredMixDownload NOTIFY unmasteredMixDownloadChanged)

    // The header and the toolbar. The header time is refreshed every 30 ms while playing.
    Q_PROPERTY(QString headerTime READ headerTime NOTIFY headerTimeChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY projectChanged)
    Q_PROPERTY(QString keyName READ keyName NOTIFY projectChanged)
    Q_PROPERTY(QString renameText READ renameText NOTIFY textsChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY textsChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY textsChanged)
    // The chips of the controls row.
    Q_PROPERTY(QString tempoChipText READ tempoChipText NOTIFY projectChanged)
    Q_PROPERTY(QString keyChipText READ keyChipText NOTIFY projectChanged)
    Q_PROPERTY(QString lengthChipText READ lengthChipText NOTIFY projectChanged)

    // The alert.
    Q_PROPERTY(ProjectEditViewModel::Alert alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    // {label, role (ButtonRole), action (AlertAction)} in their declared order.
    Q_PROPERTY(QVariantList alertButtons READ alertButtons NOTIFY alertChanged)
    Q_PROPERTY(bool renameIsValid READ renameIsValid NOTIFY renameChanged)
    Q_PROPERTY(QString renamePlaceholder READ renamePlaceholder NOTIFY textsChanged)

    // The modal sheet.
    Q_PROPERTY(Modal modalKind READ modalKind NOTIFY modalChanged)
    Q_PROPERTY(QString modalStem READ modalStem NOTIFY modalChanged)
    Q_PROPERTY(QVariantMap modalEffectValues READ modalEffectValues NOTIFY modalChanged)

    // The panels.
    Q_PROPERTY(QString songLengthTitle READ songLengthTitle NOTIFY textsChanged)
    Q_PROPERTY(QString blockCountText READ blockCountText NOTIFY projectChanged)
    Q_PROPERTY(bool canRemoveBlock READ canRemoveBlock NOTIFY projectChanged)
    Q_PROPERTY(bool canAddBlock READ canAddBlock NOTIFY projectChanged)
    Q_PROPERTY(QString trackVolumesTitle READ trackVolumesTitle NOTIFY textsChanged)
    // {id, title, volume}: ordinary tracks in order, then the fill tracks. Notified when
    // the tracks or the language change, not on a volume change: a slider keeps its value.
    Q_PROPERTY(QVariantList volumeRows READ volumeRows NOTIFY volumeRowsChanged)

    // GlobalBPMSelectionHandling / GlobalKeySelectionHandling for QML bindings.
    Q_PROPERTY(int bpm READ bpm NOTIFY projectChanged)
    Q_PROPERTY(int semitoneOffset READ semitoneOffset NOTIFY projectChanged)

public:
    explicit ProjectEditScreenController(QObject *parent = nullptr);
    ~ProjectEditScreenController() override;

    ProjectEditViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ProjectEditViewModel *model);
    bool hasViewLoaded() const { return m_hasViewLoaded; }
    int loadCount() const { return m_loadCount; }

    // The resting playhead converted at the project's tempo, or the player's time while playing.
    double elapsedSeconds() const;
    // "elapsed/total".
    QString headerTime() const { return m_headerTime; }
    QString keyName() const;
    QString displayName() const;
    QString renameText() const;
    QString downloadText() const;
    QString saveText() const;
    QString tempoChipText() const;
    QString keyChipText() const;
    QString lengthChipText() const;

    // Each appearance of the screen: the load the first time, then the sync.
    Q_INVOKABLE void appear();
    // The back button: the model asks the shell to close the editor.
    Q_INVOKABLE void close();

    // Popovers: the chip opens its state; the popover's closing only clears its own state.
    Presentation presentation() const;
    Q_INVOKABLE void openPopover(ProjectEditScreenController::Presentation popover);
    Q_INVOKABLE void popoverClosed(ProjectEditScreenController::Presentation popover);
    bool sheetPresented() const;
    Q_INVOKABLE void sheetClosed();
    V3DownloadViewModel *unmasteredMixDownload() const { return m_download; }

    // The alert.
    Alert alert() const;
    QString alertTitle() const;
    QString alertMessage() const;
    QVariantList alertButtons() const;
    Q_INVOKABLE void alertAction(ProjectEditScreenController::AlertAction action);
    Q_INVOKABLE void alertDismissed();
    bool renameIsValid() const;
    QString renamePlaceholder() const;

    // The modal sheet.
    Modal modalKind() const;
    QString modalStem() const;
    QVariantMap modalEffectValues() const;
    Q_INVOKABLE void modalEffectChanged(const QString &effect, double value);
    Q_INVOKABLE void attachSamplePicker(PromptSampleSearchController *picker);
    Q_INVOKABLE void dismissModal();

    // The project menu.
    Q_INVOKABLE void rename();
    Q_INVOKABLE void download();
    Q_INVOKABLE void save();

    // The panels.
    QString songLengthTitle() const;
    QString blockCountText() const;
    bool canRemoveBlock() const;
    bool canAddBlock() const;
    Q_INVOKABLE void changeBlockCount(int delta);
    QString trackVolumesTitle() const;
    QVariantList volumeRows() const;
    // Non-finite volumes never reach the model.
    Q_INVOKABLE void setTrackVolume(const QString &trackId, double volume);

    static QString blockCountText(qint64 count, bool japanese);

    // GlobalBPMSelectionHandling
    int bpm() const override;
    Q_INVOKABLE void setBPM(int bpm) override;
    QCoro::Task<ClosedRange> bpmRange() override;
    // GlobalKeySelectionHandling
    int semitoneOffset() const override;
    ScaleKey key() const override;
    Q_INVOKABLE void setSemitoneOffset(int offset) override;
    QCoro::Task<ClosedRange> semitoneRange() override;

signals:
    void viewModelChanged();
    void hasViewLoadedChanged();
    void presentationChanged();
    void alertChanged();
    void modalChanged();
    void renameChanged();
    void projectChanged();
    void textsChanged();
    void volumeRowsChanged();
    void headerTimeChanged();
    void unmasteredMixDownloadChanged();

private:
    void followPresentation();
    void followProject();
    void followPlaying();
    void followLanguage();
    void refreshHeaderTime();
    void pickSample(const V3Sample &sample);

    QPointer<ProjectEditViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_connections;
    bool m_hasViewLoaded = false;
    int m_loadCount = 0;
    TaskHandle m_loadTask;
    // Unrelated work, each on its own handle: starting one never cancels another.
    TaskHandle m_serverVersionTask;
    TaskHandle m_pickTask;
    TaskHandle m_downloadTask;
    QPointer<V3DownloadViewModel> m_download;
    QString m_headerTime;
    QTimer m_playingRefresh;
    QStringList m_volumeRowKeys;
};
