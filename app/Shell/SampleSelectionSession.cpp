#include "app/Shell/SampleSelectionSession.h"

SampleSelectionSession::SampleSelectionSession(std::shared_ptr<V3ProjectState> state, QMap<QString, QString> genreTags,
                                               V3InstrumentTags instrumentTags,
                                               std::optional<QStringList> selectedGenreKeys)
    : m_viewModel(std::make_shared<SampleSelectionViewModel>(state, std::move(genreTags), std::move(instrumentTags),
                                                             std::move(selectedGenreKeys)))
{
}

void SampleSelectionSession::onProjectEditRequested(QObject *context, std::function<void()> asked)
{
    // The connection goes with the model, so the plain pointer never outlives it.
    SampleSelectionViewModel *model = m_viewModel.get();
    QObject::connect(model, &SampleSelectionViewModel::shouldNavigateToProjectEditChanged, context,
                     [model, asked = std::move(asked)] {
                         if (model->shouldNavigateToProjectEdit())
                             asked();
                     });
}

QCoro::Task<bool> SampleSelectionSession::saveProject()
{
    // Held by the frame: the shell may drop the session while the save runs.
    const std::shared_ptr<SampleSelectionViewModel> viewModel = m_viewModel;
    co_return co_await viewModel->saveProject();
}

SampleSelectionSession::~SampleSelectionSession()
{
    // The screen may already be gone without its tear-down having finished; the
    // model stays until its own cleanup ends, so no sequencer is left playing.
    [](std::shared_ptr<SampleSelectionViewModel> viewModel) -> QCoro::Task<> {
        co_await viewModel->cleanup();
    }(std::move(m_viewModel));
}
