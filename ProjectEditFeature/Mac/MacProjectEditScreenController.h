#pragma once

// What the editor screen's QML needs of the editor model beyond its properties: the
// first-appearance load, the header's times, the popovers' and sheets' bindings, the
// alert's texts and buttons, the modal sheet, the project menu, the two panels, and the
// download sheet's model (one per presentation, kept until the sheet closes). It also
// drives the tempo and key sheets of the UI kit. Main thread only.

#include "CoreUI/Component/SelectionSheets/GlobalSelectionHandling.h"
#include "Core/Task/Cancellation.h"
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqml.h>

#include "CoreUI/Common/PromptSampleSearchController.h"

class MacProjectEditScreenController : public QObject, public GlobalBPMSelectionHandling, public GlobalKeySelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalBPMSelectionHandling GlobalKeySelectionHandling)
    QML_ELEMENT
    Q_PROPERTY(ProjectEditViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool hasViewLoaded READ hasViewLoaded NOTIFY hasViewLoadedChanged)
    // The sheet state shown as a sheet ("" when none, or a popover's state).
    Q_PROPERTY(QString sheetStateId READ sheetStateId NOTIFY presentationChanged)
    // The download sheet of the unmastered mix, while it is presented with a project.
    Q_PROPERTY(V3DownloadViewModel *unmasteredMixDownload READ unmasteredMixDownload NOTIFY unmasteredMixDownloadChanged)
    Q_PROPERTY(QString modalKind READ modalKind NOTIFY modalChanged)
    Q_PROPERTY(QString modalStem READ modalStem NOTIFY modalChanged)
    Q_PROPERTY(QVariantMap modalEffectValues READ modalEffectValues NOTIFY modalChanged)
    Q_PROPERTY(bool renameIsValid READ renameIsValid NOTIFY renameChanged)
    Q_PROPERTY(int loadCount READ loadCount NOTIFY hasViewLoadedChanged)
    // GlobalBPMSelectionHandling / GlobalKeySelectionHandling for QML bindings.
    Q_PROPERTY(int bpm READ bpm NOTIFY projectChanged)
    Q_PROPERTY(int semitoneOffset READ semitoneOffset NOTIFY projectChanged)

public:
    explicit MacProjectEditScreenController(QObject *parent = nullptr);
    ~MacProjectEditScreenController() override;

    ProjectEditViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ProjectEditViewModel *model);
    bool hasViewLoaded() const { return m_hasViewLoaded; }
    int loadCount() const { return m_loadCount; }

    // Minutes and seconds, "%d:%02d", halves rounded away from zero; negative and
    // non-finite times (a tempo of 0 from the service) give "0:00".
    Q_INVOKABLE static QString formatPlaybackTime(double seconds);
    // The resting playhead converted at the project's tempo, or the player's time while playing.
    Q_INVOKABLE double elapsedSeconds() const;
    // "elapsed/total".
    Q_INVOKABLE QString headerTime() const;
    Q_INVOKABLE QString keyName() const;
    Q_INVOKABLE QString untitledText() const;
    Q_INVOKABLE QString displayName() const;

    // Each appearance of the screen: the load the first time, then the sync.
    Q_INVOKABLE void appear();
    // The back button: the model asks the shell to close the editor.
    Q_INVOKABLE void close();

    // Popovers: the chip opens its state; the popover's closing only clears its own state.
    Q_INVOKABLE void openPopover(const QString &state);
    Q_INVOKABLE bool isPopoverShown(const QString &state) const;
    Q_INVOKABLE void popoverClosed(const QString &state);
    Q_INVOKABLE void sheetClosed();
    QString sheetStateId() const;
    V3DownloadViewModel *unmasteredMixDownload() const { return m_download; }

    // The alert.
    Q_INVOKABLE QString alertTitle() const;
    Q_INVOKABLE QString alertMessage() const;
    // {label, role ("cancel", "destructive", ""), action} in their declared order.
    Q_INVOKABLE QVariantList alertButtons() const;
    Q_INVOKABLE void alertAction(const QString &action);
    Q_INVOKABLE void alertDismissed();
    bool renameIsValid() const;
    Q_INVOKABLE QString renamePlaceholder() const;

    // The modal sheet.
    QString modalKind() const;
    QString modalStem() const;
    QVariantMap modalEffectValues() const;
    Q_INVOKABLE void modalEffectChanged(const QString &effect, double value);
    Q_INVOKABLE void attachSamplePicker(PromptSampleSearchController *picker);
    Q_INVOKABLE void dismissModal();

    // The project menu.
    Q_INVOKABLE QString menuText(const QString &item) const;
    Q_INVOKABLE void rename();
    Q_INVOKABLE void download();
    Q_INVOKABLE void save();

    // The panels.
    Q_INVOKABLE QString songLengthTitle() const;
    Q_INVOKABLE QString blockCountText() const;
    Q_INVOKABLE bool canRemoveBlock() const;
    Q_INVOKABLE bool canAddBlock() const;
    Q_INVOKABLE void changeBlockCount(int delta);
    Q_INVOKABLE QString trackVolumesTitle() const;
    // {id, title, volume}: ordinary tracks in order, then the fill tracks.
    Q_INVOKABLE QVariantList volumeRows() const;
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
    void unmasteredMixDownloadChanged();

private:
    void followPresentation();
    void pickSample(const V3Sample &sample);

    QPointer<ProjectEditViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_connections;
    bool m_hasViewLoaded = false;
    int m_loadCount = 0;
    TaskHandle m_loadTask;
    TaskHandle m_pickTask;
    QPointer<V3DownloadViewModel> m_download;
};
