/*
 * Runs one download action at a time and passes its file to the save step. tap() marks the button
 * busy and starts run(), which awaits the action, frees the buttons and then awaits exportFile().
 * Both coroutines outlive the call that started them, so they check a QPointer before touching
 * members after an await.
 */
#include "DownloadOptionController.h"

#include "Core/Error/UserText.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "CoreUI/Component/ToastManager.h"

DownloadOptionController::DownloadOptionController(QObject *parent)
    : QObject(parent)
{
    m_save = [](QUrl file) -> QCoro::Task<> { co_await SavePanel::saveAndReport(std::move(file)); };
}

void DownloadOptionController::setActions(Action m4a, Action wav, Action wavStems, std::function<void()> cancel)
{
    m_m4a = std::move(m4a);
    m_wav = std::move(wav);
    m_wavStems = std::move(wavStems);
    m_cancel = std::move(cancel);
    emit actionsChanged();
}

DownloadOptionController::Button DownloadOptionController::downloadingButton() const
{
    if (!m_downloading)
        return Button::None;
    // The last branch needs no test, because tap() stores only the three known identifiers.
    return *m_downloading == m4aId ? Button::M4a : *m_downloading == wavId ? Button::Wav : Button::WavStems;
}

void DownloadOptionController::tap(const QString &buttonId)
{
    if (m_downloading)
        return;
    const Action action = buttonId == m4aId        ? m_m4a
                          : buttonId == wavId      ? m_wav
                          : buttonId == wavStemsId ? m_wavStems
                                                   : Action();
    // An unknown identifier or an unset action stops here, before the busy mark is set, so the
    // buttons cannot stay blocked by it.
    if (!action)
        return;
    m_downloading = buttonId;
    emit stateChanged();
    run(action);
}

void DownloadOptionController::cancel()
{
    // Does nothing while an action runs; it does not abort that action.
    if (!m_downloading && m_cancel)
        m_cancel();
}

// The action is taken by value so that the coroutine keeps its own copy, even if setActions()
// replaces the member during the await.
QCoro::Task<> DownloadOptionController::run(Action action)
{
    // The action runs to its end even when the panel goes away meanwhile.
    QPointer<DownloadOptionController> self(this);
    std::optional<QUrl> file;
    try {
        file = co_await action();
    } catch (...) {
        ToastManager::shared().show(Toast(Toast::Style::error, userText(std::current_exception())));
    }
    if (!self)
        co_return;
    // Empty after a failure or when the action had nothing to save; the save step is then skipped.
    m_downloadedUrl = file;
    m_downloading.reset();
    emit stateChanged();
    if (m_downloadedUrl)
        co_await exportFile(*m_downloadedUrl);
}

QCoro::Task<> DownloadOptionController::exportFile(QUrl file)
{
    QPointer<DownloadOptionController> self(this);
    m_isExporting = true;
    emit stateChanged();
    // Copied so that setSaveStep() cannot destroy the function while it is being awaited.
    const SaveStep save = m_save;
    try {
        co_await save(file);
    } catch (...) {
        ToastManager::shared().show(Toast(Toast::Style::error, userText(std::current_exception())));
    }
    if (!self)
        co_return;
    // A later action may have replaced the file meanwhile; only this one's ending clears it.
    if (m_downloadedUrl == file) {
        m_downloadedUrl.reset();
        m_isExporting = false;
        emit stateChanged();
    }
}
