/*
 * Connects the editor's view model to QML in both directions: string ids and values from QML
 * become model calls, and model state goes back as strings, lists and maps. setViewModel forwards
 * the model's change signals to this object's own, which make the bindings read again. A
 * presentation state is shown either as a popover or as a sheet, and followPresentation creates
 * and drops the download model to match it. Alert buttons carry an action string that alertAction
 * later turns into a model call. Asynchronous work goes through two task handles and holds the
 * model weakly, since the model can go away first.
 */
#include "MacProjectEditScreenController.h"

#include "Core/Client/AnalyticsClient.h"
#include "Core/Environment/Localized.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "CoreUI/Common/PromptSampleSearchController.h"

#include <QQmlEngine>

#include <cmath>

using Localization::localized;
using Kind = ProjectEditPresentationState::Kind;

namespace {

// An unknown id gives nullopt, which makes openPopover do nothing. isPopoverShown compares the
// same ids with the model's presentationStateId, so the spellings here have to agree with it.
std::optional<Kind> popoverKind(const QString &state)
{
    if (state == QLatin1String("bpmPicker"))
        return Kind::bpmPicker;
    if (state == QLatin1String("keyPicker"))
        return Kind::keyPicker;
    if (state == QLatin1String("blockStepper"))
        return Kind::blockStepper;
    if (state == QLatin1String("volumePanel"))
        return Kind::volumePanel;
    return std::nullopt;
}

// Keep this list equal to the kinds popoverKind returns. A kind missing here would be reported by
// sheetStateId and so be presented as a sheet as well.
bool isPopover(Kind kind)
{
    return kind == Kind::bpmPicker || kind == Kind::keyPicker || kind == Kind::blockStepper || kind == Kind::volumePanel;
}


QString cancelText() { return localized(QStringLiteral("Cancel"), QStringLiteral("キャンセル")); }
QString saveText() { return localized(QStringLiteral("Save"), QStringLiteral("保存")); }

// An empty role marks an ordinary button. The action must be one of the strings alertAction
// compares against, because any other is ignored there.
QVariantMap button(const QString &label, const QString &role, const QString &action)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("role"), role}, {QStringLiteral("action"), action}};
}

} // namespace

MacProjectEditScreenController::MacProjectEditScreenController(QObject *parent) : QObject(parent) {}

MacProjectEditScreenController::~MacProjectEditScreenController()
{
    // The download model is also a child of this object, but QObject would delete it only after
    // the members here are gone. Deleting it now ends it while the controller is still whole, and
    // a deleted child removes itself from its parent, so it is not deleted twice.
    if (m_download)
        delete m_download.data();
}

void MacProjectEditScreenController::setViewModel(ProjectEditViewModel *model)
{
    if (m_viewModel == model)
        return;
    // Disconnecting by stored handle removes just the links made below, so signals from the
    // previous model can no longer reach this object.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_viewModel = model;
    // A screen made for another model starts again.
    m_hasViewLoaded = false;
    if (model) {
        // alertStateChanged drives two signals because renameIsValid is read again through
        // renameChanged, which must also fire when the rename dialog opens.
        // keySelectionOffsetChanged joins projectChanged because that is the signal semitoneOffset
        // is bound to.
        m_connections << connect(model, &ProjectEditViewModel::presentationStateChanged, this,
                                 &MacProjectEditScreenController::followPresentation)
                      << connect(model, &ProjectEditViewModel::alertStateChanged, this, &MacProjectEditScreenController::alertChanged)
                      << connect(model, &ProjectEditViewModel::alertStateChanged, this, &MacProjectEditScreenController::renameChanged)
                      << connect(model, &ProjectEditViewModel::renameProjectNameChanged, this,
                                 &MacProjectEditScreenController::renameChanged)
                      << connect(model, &ProjectEditViewModel::modalTypeChanged, this, &MacProjectEditScreenController::modalChanged)
                      << connect(model, &ProjectEditViewModel::v3ProjectChanged, this, &MacProjectEditScreenController::projectChanged)
                      << connect(model, &ProjectEditViewModel::keySelectionOffsetChanged, this,
                                 &MacProjectEditScreenController::projectChanged);
    }
    // The new model has not signalled anything yet, so the changes are announced by hand.
    // followPresentation emits presentationChanged itself and first brings the download model in
    // line with the new state.
    emit viewModelChanged();
    emit hasViewLoadedChanged();
    followPresentation();
    emit alertChanged();
    emit modalChanged();
    emit projectChanged();
}

// --- times ---

QString MacProjectEditScreenController::formatPlaybackTime(double seconds)
{
    // NaN and infinity have no integer value, so they are turned away before any conversion.
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and prints
    // "1:00" instead of "0:60". Likewise 125.5 becomes 126 and prints "2:06".
    const double rounded = std::round(seconds);
    // Far beyond the longest song; also keeps the integer conversion defined.
    if (rounded < 0 || rounded > 1e12)
        return QStringLiteral("0:00");
    const qint64 total = qint64(rounded);
    // Minutes are not carried into hours: 3725 seconds print as "62:05".
    return QString::asprintf("%lld:%02lld", total / 60, total % 60);
}

double MacProjectEditScreenController::elapsedSeconds() const
{
    if (!m_viewModel)
        return 0;
    // The player may have no time to report even while playing; the result then falls through to
    // the timeline position below.
    if (m_viewModel->isPlaying())
        if (const auto time = m_viewModel->player().playingTime())
            return *time;
    const TimelineViewContext &context = m_viewModel->timelineViewContext();
    return context.seconds(context.offsetCenterX());
}

QString MacProjectEditScreenController::headerTime() const
{
    // Without a model both halves are zero, giving "0:00/0:00".
    return formatPlaybackTime(elapsedSeconds()) + u'/'
           + formatPlaybackTime(m_viewModel ? m_viewModel->songDuration() : 0);
}

QString MacProjectEditScreenController::keyName() const
{
    // hasProject is tested before v3Project is dereferenced, so a model still without a project
    // gives an empty name.
    return m_viewModel && m_viewModel->hasProject() ? m_viewModel->v3Project()->key.name() : QString();
}

QString MacProjectEditScreenController::untitledText() const
{
    return localized(QStringLiteral("Untitled"), QStringLiteral("無題"));
}

QString MacProjectEditScreenController::displayName() const
{
    // The untitled text stands in whenever there is no project, even if a model is set.
    return m_viewModel && m_viewModel->hasProject() ? m_viewModel->projectName() : untitledText();
}

// --- lifecycle ---

void MacProjectEditScreenController::appear()
{
    if (!m_viewModel)
        return;
    // The flag is set when the load starts, not when it ends, so a second appearance during a slow
    // load does not start another. setViewModel resets the flag, while m_loadCount keeps counting
    // across models.
    if (!m_hasViewLoaded) {
        // The task may begin after the model is gone, so it captures a weak pointer and tests it
        // instead of holding the raw one.
        QPointer<ProjectEditViewModel> model = m_viewModel;
        m_loadTask.start([model](CancellationToken) -> QCoro::Task<> {
            if (model)
                co_await model->viewDidLoad();
        });
        m_hasViewLoaded = true;
        ++m_loadCount;
        emit hasViewLoadedChanged();
    }
    // Runs on each appearance, including the first, and does not await the load started above.
    m_viewModel->syncOnAppear();
}

void MacProjectEditScreenController::close()
{
    if (m_viewModel)
        m_viewModel->closeEditor();
}

// --- popovers and sheets ---

void MacProjectEditScreenController::openPopover(const QString &state)
{
    const auto kind = popoverKind(state);
    if (!m_viewModel || !kind)
        return;
    // The tempo and key pickers edit the project and so open only when there is one. The volume
    // panel opens without that test, and the block stepper leaves its opening to the model.
    switch (*kind) {
    case Kind::bpmPicker:
    case Kind::keyPicker:
        if (m_viewModel->hasProject())
            m_viewModel->setPresentationState(ProjectEditPresentationState::of(*kind));
        break;
    case Kind::volumePanel: {
        m_viewModel->setPresentationState(ProjectEditPresentationState::of(*kind));
        const AnalyticsClient analytics = Dependencies::current().get<AnalyticsClient>();
        // The tracking hook is tested because it can be unset.
        if (analytics.track)
            analytics.track(AnalyticsEvent::MixerOpened{AnalyticsEvent::Editor::song});
        break;
    }
    case Kind::blockStepper:
        m_viewModel->openSongLengthPanel();
        break;
    default:
        break;
    }
}

bool MacProjectEditScreenController::isPopoverShown(const QString &state) const
{
    // An empty id never counts as shown; otherwise it would match a model whose own id is empty.
    return m_viewModel && !state.isEmpty() && m_viewModel->presentationStateId() == state;
}

void MacProjectEditScreenController::popoverClosed(const QString &state)
{
    // A popover closing after another state has taken over leaves that state alone.
    if (isPopoverShown(state))
        m_viewModel->setPresentationState(std::nullopt);
}

QString MacProjectEditScreenController::sheetStateId() const
{
    // Popover states are hidden from the sheet binding: with keyPicker active this returns an
    // empty string, with masteringPreview it returns the model's id.
    if (!m_viewModel || !m_viewModel->presentationState() || isPopover(m_viewModel->presentationState()->kind))
        return {};
    return m_viewModel->presentationStateId();
}

void MacProjectEditScreenController::sheetClosed()
{
    // sheetStateId is empty while a popover is active, so a sheet that finishes closing after a
    // popover has opened leaves the popover's state in place.
    if (m_viewModel && !sheetStateId().isEmpty())
        m_viewModel->setPresentationState(std::nullopt);
}

// Compares what the state calls for with what exists, so repeated calls are harmless: the download
// model is created on entering masteringPreview with a project, kept while that holds, and dropped
// on leaving.
void MacProjectEditScreenController::followPresentation()
{
    const bool downloading = m_viewModel && m_viewModel->presentationState()
                             && m_viewModel->presentationState()->kind == Kind::masteringPreview
                             && m_viewModel->hasProject();
    if (downloading && !m_download) {
        // A fresh model for this presentation, on a copy of the project.
        m_download = new V3DownloadViewModel(*m_viewModel->v3Project(), m_viewModel->projectState(), {}, this);
        // Explicit C++ ownership keeps the QML engine's garbage collector from deleting the
        // object; its life ends in the branch below or in the destructor.
        QQmlEngine::setObjectOwnership(m_download, QQmlEngine::CppOwnership);
        emit unmasteredMixDownloadChanged();
    } else if (!downloading && m_download) {
        // The order matters: the member is cleared and the change announced first, so bindings let
        // go before the download is cancelled. deleteLater then waits for the event loop, because
        // QML code using the object may still be on the call stack.
        V3DownloadViewModel *closing = m_download;
        m_download = nullptr;
        emit unmasteredMixDownloadChanged();
        closing->cancelDownload();
        closing->deleteLater();
    }
    // Emitted even when the download model is unchanged, because sheetStateId depends on it.
    // Coming last, it lets a sheet that opens on this signal find unmasteredMixDownload already
    // set.
    emit presentationChanged();
}

// --- the alert ---

QString MacProjectEditScreenController::alertTitle() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    // The dialog renames the project, not a track.
    if (*m_viewModel->alertState() == ProjectEditAlertState::renameDialog)
        return localized(QStringLiteral("Rename Project"), QStringLiteral("プロジェクト名を変更"));
    // The leading :: is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return ::alertTitle(*m_viewModel->alertState());
}

QString MacProjectEditScreenController::alertMessage() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    // There is no default case, so a compiler can warn when a new alert state lacks a text. A
    // value outside the enum ends at the empty return.
    switch (*m_viewModel->alertState()) {
    case ProjectEditAlertState::renameDialog:
        return localized(QStringLiteral("Only letters, numbers, spaces, and - _ . are allowed. Max length is 255 characters."),
                         QStringLiteral("使用できる文字は英数字、スペース、- _ . のみです。最大255文字です。"));
    case ProjectEditAlertState::saveConfirmation:
        return localized(QStringLiteral("This will save all current changes to your project."),
                         QStringLiteral("現在の変更内容をすべてプロジェクトに保存します。"));
    case ProjectEditAlertState::conflictResolution:
        return localized(QStringLiteral("This project was modified on another device."),
                         QStringLiteral("このプロジェクトは別のデバイスで変更されました。"));
    case ProjectEditAlertState::lazyMigrationConfirmation:
        return localized(QStringLiteral("This project will be saved to the cloud for cross-device sync. Future saves will also sync automatically."),
                         QStringLiteral("このプロジェクトはデバイス間同期のためにクラウドへ保存されます。今後の保存も自動で同期されます。"));
    case ProjectEditAlertState::deletedOnServer:
        return localized(QStringLiteral("This project was deleted on another device and could not be saved."),
                         QStringLiteral("このプロジェクトは別のデバイスで削除されたため、保存できませんでした。"));
    case ProjectEditAlertState::projectGoneConfirmation:
        return localized(QStringLiteral("This project was deleted on another device or through another process. Would you like to save a new copy?"),
                         QStringLiteral("このプロジェクトは別のデバイスまたは別の操作によって削除されました。新規コピーを保存しますか？"));
    }
    return {};
}

// Role and action are independent. The cancel button of the conflict alert has the cancel role but
// sends "cancelConflict", so the model is told of the choice instead of the alert merely being
// cleared.
QVariantList MacProjectEditScreenController::alertButtons() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return {};
    const QString cancel = QStringLiteral("cancel");
    switch (*m_viewModel->alertState()) {
    case ProjectEditAlertState::renameDialog:
        return {button(cancelText(), cancel, QStringLiteral("dismiss")), button(saveText(), {}, QStringLiteral("commitRename"))};
    case ProjectEditAlertState::saveConfirmation:
    case ProjectEditAlertState::lazyMigrationConfirmation:
        return {button(cancelText(), cancel, QStringLiteral("dismiss")), button(saveText(), {}, QStringLiteral("confirmSave"))};
    case ProjectEditAlertState::conflictResolution:
        return {button(localized(QStringLiteral("Keep my version"), QStringLiteral("自分の内容を保持")), {},
                       QStringLiteral("keepMine")),
                button(localized(QStringLiteral("Load server version"), QStringLiteral("サーバー版を読み込む")),
                       QStringLiteral("destructive"), QStringLiteral("loadServer")),
                button(cancelText(), cancel, QStringLiteral("cancelConflict"))};
    case ProjectEditAlertState::deletedOnServer:
        return {button(QStringLiteral("OK"), cancel, QStringLiteral("dismiss"))};
    case ProjectEditAlertState::projectGoneConfirmation:
        return {button(cancelText(), cancel, QStringLiteral("dismiss")),
                button(localized(QStringLiteral("Save New Copy"), QStringLiteral("新規コピーを保存")), {},
                       QStringLiteral("saveNewCopy"))};
    }
    return {};
}

void MacProjectEditScreenController::alertAction(const QString &action)
{
    if (!m_viewModel)
        return;
    // Only "dismiss" and "saveNewCopy" clear the alert here; the other actions leave alertState to
    // the model. An unknown action does nothing.
    if (action == QLatin1String("dismiss")) {
        m_viewModel->setAlertState(std::nullopt);
    } else if (action == QLatin1String("commitRename")) {
        // Validity is checked again at commit, so an invalid name is not passed on even if the
        // button was enabled; the alert state then stays as it is.
        if (renameIsValid())
            m_viewModel->commitRename();
    } else if (action == QLatin1String("confirmSave")) {
        m_viewModel->confirmSave();
    } else if (action == QLatin1String("keepMine")) {
        m_viewModel->resolveConflictKeepMine();
    } else if (action == QLatin1String("loadServer")) {
        QPointer<ProjectEditViewModel> model = m_viewModel;
        // Shares m_pickTask with pickSample and download, so one handle stands for whichever of
        // the three was started last.
        m_pickTask.start([model](CancellationToken) -> QCoro::Task<> {
            if (model)
                co_await model->loadServerVersion();
        });
    } else if (action == QLatin1String("cancelConflict")) {
        m_viewModel->cancelConflict();
    } else if (action == QLatin1String("saveNewCopy")) {
        // The model saves the gone project under a fresh identity.
        m_viewModel->setAlertState(std::nullopt);
        // Called after the alert is cleared, so an alert that the save itself raises is not wiped
        // out.
        m_viewModel->saveNewCopy();
    }
}

void MacProjectEditScreenController::alertDismissed()
{
    // If a button's action has already cleared the alert, the dialog's closing finds nothing left
    // to do.
    if (m_viewModel && m_viewModel->alertState())
        m_viewModel->setAlertState(std::nullopt);
}

bool MacProjectEditScreenController::renameIsValid() const
{
    // Judges the model's current rename text, so the property follows typing through
    // renameProjectNameChanged.
    return m_viewModel
           && ProjectNameValidator::validate(m_viewModel->renameProjectName()) == ProjectNameValidator::ValidationResult::valid;
}

QString MacProjectEditScreenController::renamePlaceholder() const
{
    return localized(QStringLiteral("New name"), QStringLiteral("新しい名前"));
}

// --- the modal sheet ---

QString MacProjectEditScreenController::modalKind() const
{
    if (!m_viewModel)
        return {};
    switch (m_viewModel->modalType().kind) {
    case ProjectEditModalType::Kind::effect:
        return QStringLiteral("effect");
    case ProjectEditModalType::Kind::sampleSelection:
        return QStringLiteral("sampleSelection");
    case ProjectEditModalType::Kind::none:
        break;
    }
    return {};
}

QString MacProjectEditScreenController::modalStem() const
{
    // The stem is read only while a modal is open; with kind none it is reported as empty.
    return modalKind().isEmpty() ? QString() : QString(rawValue(m_viewModel->modalType().stem));
}

// Keys are the raw names of the effects, the same strings modalEffectChanged parses back into a
// type.
QVariantMap MacProjectEditScreenController::modalEffectValues() const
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

void MacProjectEditScreenController::modalEffectChanged(const QString &effect, double value)
{
    // A slider can still report a change while its sheet is closing; without an effect modal there
    // is no track or index to apply it to, so it is dropped. Non-finite values are dropped too.
    if (!m_viewModel || m_viewModel->modalType().kind != ProjectEditModalType::Kind::effect || !std::isfinite(value))
        return;
    const auto type = fromRawValue<EffectSelectionType>(effect);
    if (!type)
        return;
    const ProjectEditModalType &modal = m_viewModel->modalType();
    m_viewModel->updateEffect(modal.trackId, modal.index, *type, value);
}

void MacProjectEditScreenController::attachSamplePicker(PromptSampleSearchController *picker)
{
    if (!picker)
        return;
    // The picker keeps this callback and may outlive the controller, so the callback holds a weak
    // pointer. Attaching replaces the handler the picker had before.
    QPointer<MacProjectEditScreenController> self(this);
    picker->onSampleSelected = [self](const V3Sample &sample) {
        if (self)
            self->pickSample(sample);
    };
}

void MacProjectEditScreenController::pickSample(const V3Sample &sample)
{
    // A pick that arrives after the selection has ended is ignored, as the modal no longer names a
    // target.
    if (!m_viewModel || m_viewModel->modalType().kind != ProjectEditModalType::Kind::sampleSelection)
        return;
    // Copied, not referenced: the coroutine needs the track and index the sample was picked for,
    // even if the model's modal changes before it runs.
    const ProjectEditModalType modal = m_viewModel->modalType();
    QPointer<ProjectEditViewModel> model = m_viewModel;
    m_pickTask.start([model, modal, sample](CancellationToken) -> QCoro::Task<> {
        if (!model)
            co_return;
        try {
            co_await model->onSelectV3Sample(modal.trackId, modal.index, sample);
        } catch (const std::exception &) {
            // The picker stays open; the model has reported the failure.
            co_return;
        }
        // The pointer is tested a second time because the model may have been destroyed during the
        // await. Ending the selection only after success is what keeps the picker open on an
        // error.
        if (model)
            model->endSampleSelection();
    });
}

void MacProjectEditScreenController::dismissModal()
{
    if (!m_viewModel)
        return;
    // Sample selection leaves by the same call a successful pick uses. For an effect the modal is
    // set to none before endEffectEditing, so a slider change arriving during that call is already
    // ignored by modalEffectChanged.
    switch (m_viewModel->modalType().kind) {
    case ProjectEditModalType::Kind::sampleSelection:
        m_viewModel->endSampleSelection();
        break;
    case ProjectEditModalType::Kind::effect:
        m_viewModel->setModalType(ProjectEditModalType::none());
        m_viewModel->endEffectEditing();
        break;
    case ProjectEditModalType::Kind::none:
        break;
    }
}

// --- the project menu ---

QString MacProjectEditScreenController::menuText(const QString &item) const
{
    if (item == QLatin1String("rename"))
        return localized(QStringLiteral("Rename"), QStringLiteral("名前を変更"));
    if (item == QLatin1String("download"))
        return localized(QStringLiteral("Download"), QStringLiteral("ダウンロード"));
    if (item == QLatin1String("save"))
        return saveText();
    return {};
}

void MacProjectEditScreenController::rename()
{
    // Renaming is refused during a recording, the same condition download and save apply.
    if (m_viewModel && !m_viewModel->isRecording())
        m_viewModel->setAlertState(ProjectEditAlertState::renameDialog);
}

void MacProjectEditScreenController::download()
{
    if (!m_viewModel || m_viewModel->isRecording() || m_viewModel->isLoading())
        return;
    // Playback stops at once, before the asynchronous opening begins. The sheet's own model is not
    // made here: followPresentation creates it when the state reaches masteringPreview.
    m_viewModel->player().stop();
    QPointer<ProjectEditViewModel> model = m_viewModel;
    m_pickTask.start([model](CancellationToken) -> QCoro::Task<> {
        if (model)
            co_await model->openMasteringPreview();
    });
}

void MacProjectEditScreenController::save()
{
    // Only asks for a save. confirmSave is called from alertAction once the user accepts a
    // confirmation.
    if (m_viewModel && !m_viewModel->isRecording())
        m_viewModel->requestSave();
}

// --- panels ---

QString MacProjectEditScreenController::songLengthTitle() const
{
    return localized(QStringLiteral("Song Length"), QStringLiteral("曲の長さ"));
}

QString MacProjectEditScreenController::blockCountText(qint64 count, bool japanese)
{
    // Japanese needs no plural form. In English only 1 is singular, so 0 gives "0 blocks".
    if (japanese)
        return QString::number(count) + QStringLiteral(" ブロック");
    return count == 1 ? QStringLiteral("1 block") : QString::number(count) + QStringLiteral(" blocks");
}

QString MacProjectEditScreenController::blockCountText() const
{
    return blockCountText(m_viewModel ? m_viewModel->compositionBlockCount() : 0, Localization::isJapanese());
}

bool MacProjectEditScreenController::canRemoveBlock() const
{
    // At least one block must remain: a count of 2 may drop to 1, and 1 may not drop further.
    return m_viewModel && m_viewModel->compositionBlockCount() >= 2 && !m_viewModel->isRecording();
}

bool MacProjectEditScreenController::canAddBlock() const
{
    // The comparison is strict, so the last permitted addition goes from one below the maximum to
    // the maximum itself.
    return m_viewModel && m_viewModel->compositionBlockCount() < m_viewModel->timelineViewContext().maxBlockCount()
           && !m_viewModel->isRecording();
}

void MacProjectEditScreenController::changeBlockCount(int delta)
{
    // Only the sign of delta counts, so -5 at a count of 3 gives 2. This guard also covers a
    // missing model, since canRemoveBlock and canAddBlock are both false without one; the
    // dereference below relies on that.
    if ((delta < 0 && !canRemoveBlock()) || (delta > 0 && !canAddBlock()) || delta == 0)
        return;
    m_viewModel->setCompositionBlockCount(m_viewModel->compositionBlockCount() + (delta < 0 ? -1 : 1));
}

QString MacProjectEditScreenController::trackVolumesTitle() const
{
    return localized(QStringLiteral("Track Volumes"), QStringLiteral("トラック音量"));
}

QVariantList MacProjectEditScreenController::volumeRows() const
{
    // Two lists keep the project's order within each group: tracks ordered drums, fill, bass come
    // out as drums, bass, fill. Fill rows share one title, so the id is what tells them apart.
    QVariantList ordinary;
    QVariantList fills;
    if (!m_viewModel || !m_viewModel->hasProject())
        return ordinary;
    for (const V3Track &track : m_viewModel->v3Project()->trackData.tracks) {
        const bool fill = isFill(track.stem);
        QVariantMap row{{QStringLiteral("id"), track.id},
                        {QStringLiteral("title"), fill ? localized(QStringLiteral("Fill"), QStringLiteral("フィル")) : track.stemName},
                        {QStringLiteral("volume"), track.volume}};
        (fill ? fills : ordinary).append(row);
    }
    return ordinary + fills;
}

void MacProjectEditScreenController::setTrackVolume(const QString &trackId, double volume)
{
    if (m_viewModel && std::isfinite(volume))
        m_viewModel->setTrackVolume(volume, trackId);
}

// --- tempo and key sheets ---

int MacProjectEditScreenController::bpm() const { return m_viewModel ? int(m_viewModel->bpm()) : 120; }

void MacProjectEditScreenController::setBPM(int bpm)
{
    // Emits nothing itself; the bpm property is read again when the model's v3ProjectChanged
    // arrives as projectChanged.
    if (m_viewModel)
        m_viewModel->setBPM(bpm);
}

// The interface is asynchronous, but the limits come from a static function, so the coroutine
// finishes without awaiting and needs no model.
QCoro::Task<ClosedRange> MacProjectEditScreenController::bpmRange()
{
    const auto [low, high] = ProjectEditViewModel::bpmRange();
    co_return ClosedRange::between(int(low), int(high));
}

int MacProjectEditScreenController::semitoneOffset() const { return m_viewModel ? m_viewModel->semitoneOffset() : 0; }

ScaleKey MacProjectEditScreenController::key() const
{
    // This is the baseline of the key selection, not the project's key that keyName shows; the
    // shift is reported separately by semitoneOffset.
    return m_viewModel ? m_viewModel->keySelectionBaselineKey() : ScaleKey();
}

void MacProjectEditScreenController::setSemitoneOffset(int offset)
{
    // As with the tempo, the new value reaches QML through the model's signals, here also
    // keySelectionOffsetChanged.
    if (m_viewModel)
        m_viewModel->setSemitoneOffset(offset);
}

QCoro::Task<ClosedRange> MacProjectEditScreenController::semitoneRange()
{
    const auto [low, high] = ProjectEditViewModel::semitoneRange();
    co_return ClosedRange::between(low, high);
}
