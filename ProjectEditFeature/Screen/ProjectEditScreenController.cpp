/*
 * Presents a ProjectEditViewModel to the editor screen: model state becomes texts, enums and
 * variant maps, and the screen's calls become model calls. setViewModel wires the model's signals
 * to the follow methods, which refresh what is cached here (header time, volume row keys, download
 * model) and emit the controller's own signals. Alerts make a round trip, with alertButtons
 * handing out action numbers that alertAction carries out. Longer work runs in tasks that watch
 * the model through a QPointer. Without a model the getters give defaults and the model commands
 * return at once.
 */
#include "ProjectEditScreenController.h"

#include "Core/Client/AnalyticsClient.h"
#include "Core/Environment/Localized.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "CoreUI/Common/PromptSampleSearchController.h"

#include "Core/Environment/LanguageState.h"

#include <QMetaEnum>
#include <QQmlEngine>

#include <cmath>

using Localization::localized;
using Kind = ProjectEditPresentationState::Kind;

namespace {

using Presentation = ProjectEditScreenController::Presentation;
using Action = ProjectEditScreenController::AlertAction;
using Role = ProjectEditScreenController::ButtonRole;

// Sheets and None give nullopt, which openPopover and popoverClosed take as a refusal.
std::optional<Kind> popoverKind(Presentation popover)
{
    switch (popover) {
    case Presentation::BpmPicker: return Kind::bpmPicker;
    case Presentation::KeyPicker: return Kind::keyPicker;
    case Presentation::BlockStepper: return Kind::blockStepper;
    case Presentation::VolumePanel: return Kind::volumePanel;
    default: return std::nullopt;
    }
}

// Must name the same kinds as popoverKind. A popover kind missing here would count as a sheet in
// sheetPresented, and sheetClosed would then clear it.
bool isPopover(Kind kind)
{
    return kind == Kind::bpmPicker || kind == Kind::keyPicker || kind == Kind::blockStepper
           || kind == Kind::volumePanel;
}

QString cancelText()
{
    return localized(QStringLiteral("Cancel"), QStringLiteral("キャンセル"));
}
// Inside the controller's methods a plain saveText() finds the member of that name, which forwards
// here through the leading ::.
QString saveText()
{
    return localized(QStringLiteral("Save"), QStringLiteral("保存"));
}

QVariantMap button(const QString &label, Role role, Action action)
{
    // The name ("confirmSave") names the button's item.
    QString name = QString::fromLatin1(QMetaEnum::fromType<Action>().valueToKey(int(action)));
    // The enum key ConfirmSave becomes confirmSave. An action that is not a declared key would
    // give an empty name with no first letter to change, so pass declared values only.
    name[0] = name[0].toLower();
    return {{QStringLiteral("label"), label},
            {QStringLiteral("role"), int(role)},
            {QStringLiteral("action"), int(action)},
            {QStringLiteral("name"), name}};
}

QVariantMap saveNewCopyButton()
{
    return button(localized(QStringLiteral("Save New Copy"), QStringLiteral("新規コピーを保存")), Role::Default,
                  Action::SaveNewCopy);
}

} // namespace

ProjectEditScreenController::ProjectEditScreenController(QObject *parent)
    : QObject(parent)
{
    // Only the interval is set here; followPlaying starts and stops the timer. A tick costs little
    // on the screen, since refreshHeaderTime emits only when the text differs.
    m_playingRefresh.setInterval(30);
    connect(&m_playingRefresh, &QTimer::timeout, this, &ProjectEditScreenController::refreshHeaderTime);
    connect(&LanguageState::shared(), &LanguageState::changed, this, &ProjectEditScreenController::followLanguage);
    refreshHeaderTime();
}

ProjectEditScreenController::~ProjectEditScreenController()
{
    // Deleted now, while the controller's own members still exist.
    if (m_download)
        delete m_download.data();
}

void ProjectEditScreenController::setViewModel(ProjectEditViewModel *model)
{
    if (m_viewModel == model)
        return;
    // Cuts just the connections made for the previous model; the timer and language connections
    // from the constructor stay.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_viewModel = model;
    // A screen made for another model starts again.
    m_hasViewLoaded = false;
    if (model) {
        // alertStateChanged is wired twice so that the rename properties are announced when the
        // dialog opens or closes, not just while the name is typed. A recording change needs only
        // projectChanged, because it alters neither the header time nor the volume rows.
        m_connections << connect(model, &ProjectEditViewModel::presentationStateChanged, this,
                                 &ProjectEditScreenController::followPresentation)
                      << connect(model, &ProjectEditViewModel::alertStateChanged, this,
                                 &ProjectEditScreenController::alertChanged)
                      << connect(model, &ProjectEditViewModel::alertStateChanged, this,
                                 &ProjectEditScreenController::renameChanged)
                      << connect(model, &ProjectEditViewModel::renameProjectNameChanged, this,
                                 &ProjectEditScreenController::renameChanged)
                      << connect(model, &ProjectEditViewModel::modalTypeChanged, this,
                                 &ProjectEditScreenController::modalChanged)
                      << connect(model, &ProjectEditViewModel::v3ProjectChanged, this,
                                 &ProjectEditScreenController::followProject)
                      << connect(model, &ProjectEditViewModel::keySelectionOffsetChanged, this,
                                 &ProjectEditScreenController::followProject)
                      << connect(model, &ProjectEditViewModel::isRecordingChanged, this,
                                 &ProjectEditScreenController::projectChanged)
                      << connect(model, &ProjectEditViewModel::isPlayingChanged, this,
                                 &ProjectEditScreenController::followPlaying)
                      << connect(model, &ProjectEditViewModel::stateRefreshTokenChanged, this,
                                 &ProjectEditScreenController::refreshHeaderTime)
                      << connect(&model->timelineViewContext(), &TimelineViewContext::offsetCenterXChanged, this,
                                 &ProjectEditScreenController::refreshHeaderTime)
                      << connect(&model->timelineViewContext(), &TimelineViewContext::v3ProjectChanged, this,
                                 &ProjectEditScreenController::refreshHeaderTime);
    }
    // The new model may be in any state, or null, so everything is announced as if it had changed.
    // With null, followPresentation lets go of an open download model and followPlaying stops the
    // timer.
    emit viewModelChanged();
    emit hasViewLoadedChanged();
    followPresentation();
    emit alertChanged();
    emit modalChanged();
    followProject();
    followPlaying();
}

void ProjectEditScreenController::followProject()
{
    emit projectChanged();
    refreshHeaderTime();
    // A row's key is its id and title, without the volume. Moving a slider from 0.4 to 0.5 leaves
    // the keys equal and volumeRowsChanged silent, so the list is not announced as new during a
    // drag; adding or removing a track changes them.
    QStringList keys;
    for (const QVariant &row : volumeRows())
        keys << row.toMap().value(QStringLiteral("id")).toString() + u'\n'
                    + row.toMap().value(QStringLiteral("title")).toString();
    if (keys != m_volumeRowKeys) {
        m_volumeRowKeys = keys;
        emit volumeRowsChanged();
    }
}

void ProjectEditScreenController::followPlaying()
{
    if (m_viewModel && m_viewModel->isPlaying())
        m_playingRefresh.start();
    else
        m_playingRefresh.stop();
    // Needed after a stop too: elapsedSeconds then switches from the player's clock to the
    // timeline position, and no further tick would show it.
    refreshHeaderTime();
}

void ProjectEditScreenController::followLanguage()
{
    emit textsChanged();
    emit alertChanged();
    emit projectChanged();
    // Emptied so that followProject finds a difference and announces the rows whenever there are
    // some, even if their titles read the same in both languages.
    m_volumeRowKeys.clear();
    followProject();
}

void ProjectEditScreenController::refreshHeaderTime()
{
    const QString text =
        formatPlaybackTime(elapsedSeconds()) + u'/' + formatPlaybackTime(m_viewModel ? m_viewModel->songDuration() : 0);
    // Ticks and scrolling call this far more often than the formatted text changes, so equal text
    // ends here without a signal.
    if (text == m_headerTime)
        return;
    m_headerTime = text;
    emit headerTimeChanged();
}

// --- times ---

double ProjectEditScreenController::elapsedSeconds() const
{
    if (!m_viewModel)
        return 0;
    // While playing, the player's clock is preferred. If it has no time to give, or playback is
    // stopped, the time at the timeline's centre is used.
    if (m_viewModel->isPlaying())
        if (const auto time = m_viewModel->player().playingTime())
            return *time;
    const TimelineViewContext &context = m_viewModel->timelineViewContext();
    return context.seconds(context.offsetCenterX());
}

QString ProjectEditScreenController::keyName() const
{
    return m_viewModel && m_viewModel->hasProject() ? m_viewModel->v3Project()->key.name() : QString();
}

QString ProjectEditScreenController::displayName() const
{
    return m_viewModel && m_viewModel->hasProject() ? m_viewModel->projectName()
                                                    : localized(QStringLiteral("Untitled"), QStringLiteral("無題"));
}

QString ProjectEditScreenController::tempoChipText() const
{
    return m_viewModel ? m_viewModel->bpmText() : QString();
}

QString ProjectEditScreenController::keyChipText() const
{
    return m_viewModel ? m_viewModel->keyText() : QString();
}

QString ProjectEditScreenController::lengthChipText() const
{
    return m_viewModel ? formatPlaybackTime(m_viewModel->songDuration()) : QString();
}

// --- lifecycle ---

void ProjectEditScreenController::appear()
{
    if (!m_viewModel)
        return;
    // Loading starts once per model, while the sync below runs at every appearance and does not
    // wait for the load to finish.
    if (!m_hasViewLoaded) {
        QPointer<ProjectEditViewModel> model = m_viewModel;
        m_loadTask.start([model](CancellationToken) -> QCoro::Task<> {
            if (model)
                co_await model->viewDidLoad();
        });
        // Set when the load starts, not when it ends, so a second appearance during a slow load
        // does not start another.
        m_hasViewLoaded = true;
        ++m_loadCount;
        emit hasViewLoadedChanged();
    }
    m_viewModel->syncOnAppear();
}

void ProjectEditScreenController::close()
{
    if (m_viewModel)
        m_viewModel->closeEditor();
}

// --- popovers and sheets ---

ProjectEditScreenController::Presentation ProjectEditScreenController::presentation() const
{
    if (!m_viewModel || !m_viewModel->presentationState())
        return Presentation::None;
    switch (m_viewModel->presentationState()->kind) {
    case Kind::bpmPicker: return Presentation::BpmPicker;
    case Kind::keyPicker: return Presentation::KeyPicker;
    case Kind::blockStepper: return Presentation::BlockStepper;
    case Kind::volumePanel: return Presentation::VolumePanel;
    case Kind::masteringPreview: return Presentation::MasteringPreview;
    // Every other kind shares one value, so a newly added sheet kind shows up as OtherSheet
    // without a change here.
    default: return Presentation::OtherSheet;
    }
}

// The tempo and key pickers need a project and are silently refused without one; the volume panel
// opens regardless. The song length panel goes through a model method of its own instead of a
// plain state change.
void ProjectEditScreenController::openPopover(Presentation popover)
{
    const auto kind = popoverKind(popover);
    if (!m_viewModel || !kind)
        return;
    switch (*kind) {
    case Kind::bpmPicker:
    case Kind::keyPicker:
        if (m_viewModel->hasProject())
            m_viewModel->setPresentationState(ProjectEditPresentationState::of(*kind));
        break;
    case Kind::volumePanel: {
        m_viewModel->setPresentationState(ProjectEditPresentationState::of(*kind));
        const AnalyticsClient analytics = Dependencies::current().get<AnalyticsClient>();
        // The callback may be unset, and calling an empty std::function would throw.
        if (analytics.track)
            analytics.track(AnalyticsEvent::MixerOpened{AnalyticsEvent::Editor::song});
        break;
    }
    case Kind::blockStepper: m_viewModel->openSongLengthPanel(); break;
    default: break;
    }
}

// Comparing with presentation() also covers a missing model: it answers None then, which
// popoverKind has already ruled out, so m_viewModel can be used without its own test.
void ProjectEditScreenController::popoverClosed(Presentation popover)
{
    // A popover closing after another state has taken over leaves that state alone.
    if (popoverKind(popover) && presentation() == popover)
        m_viewModel->setPresentationState(std::nullopt);
}

bool ProjectEditScreenController::sheetPresented() const
{
    return m_viewModel && m_viewModel->presentationState() && !isPopover(m_viewModel->presentationState()->kind);
}

void ProjectEditScreenController::sheetClosed()
{
    if (sheetPresented())
        m_viewModel->setPresentationState(std::nullopt);
}

// Keeps one download model alive exactly while the mastering preview is up and a project exists. A
// repeated signal in the same state neither replaces nor cancels it.
void ProjectEditScreenController::followPresentation()
{
    const bool downloading = m_viewModel && m_viewModel->presentationState()
                             && m_viewModel->presentationState()->kind == Kind::masteringPreview
                             && m_viewModel->hasProject();
    if (downloading && !m_download) {
        // A fresh model for this presentation, on a copy of the project.
        m_download = new V3DownloadViewModel(*m_viewModel->v3Project(), m_viewModel->projectState(), {}, this);
        // Stated outright so that the QML engine does not treat the object as its own to collect;
        // this class decides when it goes.
        QQmlEngine::setObjectOwnership(m_download, QQmlEngine::CppOwnership);
        emit unmasteredMixDownloadChanged();
    } else if (!downloading && m_download) {
        // The property is cleared and announced first, so bindings let go of the object before it
        // is cancelled. deleteLater then puts off the destruction until control is back in the
        // event loop.
        V3DownloadViewModel *closing = m_download;
        m_download = nullptr;
        emit unmasteredMixDownloadChanged();
        closing->cancelDownload();
        closing->deleteLater();
    }
    // Emitted after the download model is settled, so whoever reacts by opening the sheet finds
    // the model already there.
    emit presentationChanged();
}

// --- the alert ---

ProjectEditScreenController::Alert ProjectEditScreenController::alert() const
{
    return m_viewModel ? m_viewModel->alert() : Alert::None;
}

QString ProjectEditScreenController::alertTitle() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    return ::alertTitle(*m_viewModel->alertState());
}

QString ProjectEditScreenController::alertMessage() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    // There is no default case, which lets the compiler warn about an alert state added without a
    // message; the return after the switch covers values outside the enum.
    switch (*m_viewModel->alertState()) {
    case ProjectEditAlertState::renameDialog:
        return localized(
            QStringLiteral("Only letters, numbers, spaces, and - _ . are allowed. Max length is 255 characters."),
            QStringLiteral("使用できる文字は英数字、スペース、- _ . のみです。最大255文字です。"));
    case ProjectEditAlertState::saveConfirmation:
        return localized(QStringLiteral("This will save all current changes to your project."),
                         QStringLiteral("現在の変更内容をすべてプロジェクトに保存します。"));
    case ProjectEditAlertState::conflictResolution:
        return localized(QStringLiteral("This project was modified on another device."),
                         QStringLiteral("このプロジェクトは別のデバイスで変更されました。"));
    case ProjectEditAlertState::lazyMigrationConfirmation:
        return localized(
            QStringLiteral("This project will be saved to the cloud for cross-device sync. Future saves will also sync "
                           "automatically."),
            QStringLiteral(
                "このプロジェクトはデバイス間同期のためにクラウドへ保存されます。今後の保存も自動で同期されます。"));
    case ProjectEditAlertState::deletedOnServer:
        return localized(QStringLiteral("This project was deleted on another device and could not be saved."),
                         QStringLiteral("このプロジェクトは別のデバイスで削除されたため、保存できませんでした。"));
    case ProjectEditAlertState::projectGoneConfirmation:
        return localized(
            QStringLiteral("This project was deleted on another device or through another process. Would you like to "
                           "save a new copy?"),
            QStringLiteral(
                "このプロジェクトは別のデバイスまたは別の操作によって削除されました。新規コピーを保存しますか？"));
    }
    return {};
}

// The list order is the order handed to the screen. Each alert carries one button with the cancel
// role, and that button is not always labelled Cancel: the deleted project's OK has it too.
QVariantList ProjectEditScreenController::alertButtons() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    const Role cancel = Role::Cancel;
    switch (*m_viewModel->alertState()) {
    case ProjectEditAlertState::renameDialog:
        return {button(cancelText(), cancel, Action::Dismiss), button(saveText(), Role::Default, Action::CommitRename)};
    case ProjectEditAlertState::saveConfirmation:
    // Both questions share ConfirmSave because confirmSave itself does not tell a first cloud save
    // from a later one.
    case ProjectEditAlertState::lazyMigrationConfirmation:
        return {button(cancelText(), cancel, Action::Dismiss), button(saveText(), Role::Default, Action::ConfirmSave)};
    // Cancelling uses CancelConflict instead of Dismiss, since the save flow holds the conflict
    // and has to drop it as well as the alert closing. Loading the server version is marked
    // destructive because it replaces the local edits and empties the undo history.
    case ProjectEditAlertState::conflictResolution:
        return {button(localized(QStringLiteral("Keep my version"), QStringLiteral("自分の内容を保持")), Role::Default,
                       Action::KeepMine),
                button(localized(QStringLiteral("Load server version"), QStringLiteral("サーバー版を読み込む")),
                       Role::Destructive, Action::LoadServer),
                button(cancelText(), cancel, Action::CancelConflict)};
    case ProjectEditAlertState::deletedOnServer:
        // Without a way to save it anew the edits could never be kept.
        return {button(QStringLiteral("OK"), cancel, Action::Dismiss), saveNewCopyButton()};
    case ProjectEditAlertState::projectGoneConfirmation:
        return {button(cancelText(), cancel, Action::Dismiss), saveNewCopyButton()};
    }
    return {};
}

void ProjectEditScreenController::alertAction(AlertAction action)
{
    if (!m_viewModel)
        return;
    switch (action) {
    case Action::Dismiss: m_viewModel->setAlertState(std::nullopt); break;
    case Action::CommitRename:
        // Checked again here whatever the button's state was. An invalid name does nothing, and
        // the dialog stays open for correction.
        if (renameIsValid())
            m_viewModel->commitRename();
        break;
    case Action::ConfirmSave: m_viewModel->confirmSave(); break;
    case Action::KeepMine: m_viewModel->resolveConflictKeepMine(); break;
    case Action::LoadServer: {
        // The task may run after the controller has moved to another model, so it keeps the one
        // the question was about and skips the work if that one is gone.
        QPointer<ProjectEditViewModel> model = m_viewModel;
        m_serverVersionTask.start([model](CancellationToken) -> QCoro::Task<> {
            if (model)
                co_await model->loadServerVersion();
        });
        break;
    }
    case Action::CancelConflict: m_viewModel->cancelConflict(); break;
    // The alert is cleared here first because saveNewCopy returns early, leaving it open, when the
    // project or its state is missing.
    case Action::SaveNewCopy:
        // The model saves the deleted or gone project under a fresh identity.
        m_viewModel->setAlertState(std::nullopt);
        m_viewModel->saveNewCopy();
        break;
    }
}

void ProjectEditScreenController::alertDismissed()
{
    // When a button's action has already cleared the alert, the closing dialog finds no state and
    // nothing is set twice.
    if (m_viewModel && m_viewModel->alertState())
        m_viewModel->setAlertState(std::nullopt);
}

bool ProjectEditScreenController::renameIsValid() const
{
    return m_viewModel
           && ProjectNameValidator::validate(m_viewModel->renameProjectName())
                  == ProjectNameValidator::ValidationResult::valid;
}

QString ProjectEditScreenController::renamePlaceholder() const
{
    return localized(QStringLiteral("New name"), QStringLiteral("新しい名前"));
}

// --- the modal sheet ---

ProjectEditScreenController::Modal ProjectEditScreenController::modalKind() const
{
    if (!m_viewModel)
        return Modal::None;
    switch (m_viewModel->modalType().kind) {
    case ProjectEditModalType::Kind::effect: return Modal::Effect;
    case ProjectEditModalType::Kind::sampleSelection: return Modal::SampleSelection;
    case ProjectEditModalType::Kind::none: break;
    }
    return Modal::None;
}

QString ProjectEditScreenController::modalStem() const
{
    // modalKind answers None without a model, so the dereference on the other branch needs no test
    // of its own.
    return modalKind() == Modal::None ? QString() : QString(rawValue(m_viewModel->modalType().stem));
}

// The keys are the effects' raw values, the same strings that modalEffectChanged parses, so the
// screen can pass a key straight back.
QVariantMap ProjectEditScreenController::modalEffectValues() const
{
    QVariantMap values;
    if (!m_viewModel || m_viewModel->modalType().kind != ProjectEditModalType::Kind::effect)
        return values;
    const ProjectEditModalType &modal = m_viewModel->modalType();
    const auto effects = m_viewModel->effectValues(modal.trackId, modal.index, modal.stem);
    for (auto it = effects.cbegin(); it != effects.cend(); ++it)
        values.insert(QString(rawValue(it.key())), it.value());
    return values;
}

void ProjectEditScreenController::modalEffectChanged(const QString &effect, double value)
{
    // A late slider event can arrive after the sheet has changed or closed, so the modal kind is
    // tested on each call. Infinite or NaN values and unknown effect names are dropped without an
    // error.
    if (!m_viewModel || m_viewModel->modalType().kind != ProjectEditModalType::Kind::effect || !std::isfinite(value))
        return;
    const auto type = fromRawValue<EffectSelectionType>(effect);
    if (!type)
        return;
    const ProjectEditModalType &modal = m_viewModel->modalType();
    m_viewModel->updateEffect(modal.trackId, modal.index, *type, value);
}

void ProjectEditScreenController::attachSamplePicker(PromptSampleSearchController *picker)
{
    if (!picker)
        return;
    // The picker keeps this callback and may outlive the controller; a pick made after that finds
    // the pointer null and is ignored.
    QPointer<ProjectEditScreenController> self(this);
    picker->onSampleSelected = [self](const V3Sample &sample) {
        if (self)
            self->pickSample(sample);
    };
}

void ProjectEditScreenController::pickSample(const V3Sample &sample)
{
    if (!m_viewModel || m_viewModel->modalType().kind != ProjectEditModalType::Kind::sampleSelection)
        return;
    // Copied, because the model's modal can change while the pick is awaited and the sample must
    // still go to the track and block it was chosen for.
    const ProjectEditModalType modal = m_viewModel->modalType();
    // Tested before the call and again after the await, since the model can be destroyed while the
    // pick is running.
    QPointer<ProjectEditViewModel> model = m_viewModel;
    m_pickTask.start([model, modal, sample](CancellationToken token) -> QCoro::Task<> {
        if (!model)
            co_return;
        try {
            co_await model->onSelectV3Sample(modal.trackId, modal.index, sample);
        } catch (const std::exception &) {
            // The picker stays open; the model has reported the failure.
            co_return;
        }
        // A later pick, or the screen going, owns the picker now.
        if (model && !token.isCancelled())
            model->endSampleSelection();
    });
}

void ProjectEditScreenController::dismissModal()
{
    if (!m_viewModel)
        return;
    // The modal kind decides how editing ends: a sample selection closes by one model call, an
    // effect sheet by clearing the modal type and then ending the edit. With no modal open nothing
    // happens.
    switch (m_viewModel->modalType().kind) {
    case ProjectEditModalType::Kind::sampleSelection: m_viewModel->endSampleSelection(); break;
    case ProjectEditModalType::Kind::effect:
        m_viewModel->setModalType(ProjectEditModalType::none());
        m_viewModel->endEffectEditing();
        break;
    case ProjectEditModalType::Kind::none: break;
    }
}

// --- the project menu ---

QString ProjectEditScreenController::renameText() const
{
    return localized(QStringLiteral("Rename"), QStringLiteral("名前を変更"));
}

QString ProjectEditScreenController::downloadText() const
{
    return localized(QStringLiteral("Download"), QStringLiteral("ダウンロード"));
}

QString ProjectEditScreenController::saveText() const
{
    return ::saveText();
}

void ProjectEditScreenController::rename()
{
    // Refused silently during a recording, as are download and save.
    if (m_viewModel && !m_viewModel->isRecording())
        m_viewModel->setAlertState(ProjectEditAlertState::renameDialog);
}

void ProjectEditScreenController::download()
{
    if (!m_viewModel || m_viewModel->isRecording() || m_viewModel->isLoading())
        return;
    // Playback stops before the preview is requested. The download model is not made here:
    // followPresentation creates it once the model's state turns to the mastering preview.
    m_viewModel->player().stop();
    QPointer<ProjectEditViewModel> model = m_viewModel;
    m_downloadTask.start([model](CancellationToken) -> QCoro::Task<> {
        if (model)
            co_await model->openMasteringPreview();
    });
}

void ProjectEditScreenController::save()
{
    // This just raises the question. Writing begins when the alert's answer reaches confirmSave.
    if (m_viewModel && !m_viewModel->isRecording())
        m_viewModel->requestSave();
}

// --- panels ---

QString ProjectEditScreenController::songLengthTitle() const
{
    return localized(QStringLiteral("Song Length"), QStringLiteral("曲の長さ"));
}

QString ProjectEditScreenController::blockCountText(qint64 count, bool japanese)
{
    if (japanese)
        return QString::number(count) + QStringLiteral(" ブロック");
    // English needs the singular for 1 alone: 0 gives "0 blocks", 1 gives "1 block" and 8 gives "8
    // blocks". The Japanese text has one form.
    return count == 1 ? QStringLiteral("1 block") : QString::number(count) + QStringLiteral(" blocks");
}

QString ProjectEditScreenController::blockCountText() const
{
    return blockCountText(m_viewModel ? m_viewModel->compositionBlockCount() : 0, Localization::isJapanese());
}

bool ProjectEditScreenController::canRemoveBlock() const
{
    // Two blocks are the least that allow a removal, so one is left: 2 becomes 1, and at 1 the
    // request is refused.
    return m_viewModel && m_viewModel->compositionBlockCount() >= 2 && !m_viewModel->isRecording();
}

bool ProjectEditScreenController::canAddBlock() const
{
    return m_viewModel && m_viewModel->compositionBlockCount() < m_viewModel->timelineViewContext().maxBlockCount()
           && !m_viewModel->isRecording();
}

void ProjectEditScreenController::changeBlockCount(int delta)
{
    // Without a model both checks answer false, so a non-zero delta returns here and the line
    // below can dereference m_viewModel.
    if ((delta < 0 && !canRemoveBlock()) || (delta > 0 && !canAddBlock()) || delta == 0)
        return;
    // Only the sign of delta counts, which keeps the step within what the checks allowed: with 8
    // blocks, -5 gives 7.
    m_viewModel->setCompositionBlockCount(m_viewModel->compositionBlockCount() + (delta < 0 ? -1 : 1));
}

QString ProjectEditScreenController::trackVolumesTitle() const
{
    return localized(QStringLiteral("Track Volumes"), QStringLiteral("トラック音量"));
}

QVariantList ProjectEditScreenController::volumeRows() const
{
    // Fills are collected apart and appended last whatever their place in the project: drums,
    // fill, bass comes out as drums, bass, fill. Order within each group is kept. Fills share one
    // localized title, so the id is what tells them apart.
    QVariantList ordinary;
    QVariantList fills;
    if (!m_viewModel || !m_viewModel->hasProject())
        return ordinary;
    for (const V3Track &track : m_viewModel->v3Project()->trackData.tracks) {
        const bool fill = isFill(track.stem);
        QVariantMap row{{QStringLiteral("id"), track.id},
                        {QStringLiteral("title"),
                         fill ? localized(QStringLiteral("Fill"), QStringLiteral("フィル")) : track.stemName},
                        {QStringLiteral("volume"), track.volume}};
        (fill ? fills : ordinary).append(row);
    }
    return ordinary + fills;
}

void ProjectEditScreenController::setTrackVolume(const QString &trackId, double volume)
{
    // A NaN or infinite number from the screen is dropped before it reaches the model.
    if (m_viewModel && std::isfinite(volume))
        m_viewModel->setTrackVolume(volume, trackId);
}

// --- tempo and key sheets ---

int ProjectEditScreenController::bpm() const
{
    // The 120 is what the tempo sheet shows when there is no model to ask.
    return m_viewModel ? int(m_viewModel->bpm()) : 120;
}

void ProjectEditScreenController::setBPM(int bpm)
{
    if (m_viewModel)
        m_viewModel->setBPM(bpm);
}

// Nothing is awaited, so the value is ready as soon as the task exists. The range comes from a
// static method and is available without a model.
QCoro::Task<ClosedRange> ProjectEditScreenController::bpmRange()
{
    const auto [low, high] = ProjectEditViewModel::bpmRange();
    co_return ClosedRange::between(int(low), int(high));
}

int ProjectEditScreenController::semitoneOffset() const
{
    return m_viewModel ? m_viewModel->semitoneOffset() : 0;
}

ScaleKey ProjectEditScreenController::key() const
{
    return m_viewModel ? m_viewModel->keySelectionBaselineKey() : ScaleKey();
}

void ProjectEditScreenController::setSemitoneOffset(int offset)
{
    if (m_viewModel)
        m_viewModel->setSemitoneOffset(offset);
}

QCoro::Task<ClosedRange> ProjectEditScreenController::semitoneRange()
{
    const auto [low, high] = ProjectEditViewModel::semitoneRange();
    co_return ClosedRange::between(low, high);
}
