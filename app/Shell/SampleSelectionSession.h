#pragma once
// What the shell holds for an open project on the sample selection screen: the
// screen's view model over the project state shared with the shell, seen through
// the shell's interface. Saving is the model's own: it stores the project as edited
// on the screen, follows the stored state and shows why a save failed.
// Main thread only.
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "app/Shell/ShellProjectModels.h"

#include <memory>

class SampleSelectionSession : public ShellSampleSelectionModel {
public:
    SampleSelectionSession(std::shared_ptr<V3ProjectState> state, QMap<QString, QString> genreTags,
                           V3InstrumentTags instrumentTags, std::optional<QStringList> selectedGenreKeys);
    ~SampleSelectionSession() override;

    const std::shared_ptr<SampleSelectionViewModel> &viewModel() const { return m_viewModel; }
    SampleSelectionViewModel *screenModel() const override { return m_viewModel.get(); }

    bool hasUnsavedChanges() const override { return m_viewModel->hasUnsavedChanges(); }
    bool isPersistedProject() const override { return m_viewModel->isPersistedProject(); }
    void pausePlaybackForNavigation() override { m_viewModel->pausePlaybackForNavigation(); }
    void setIsNavigatingToProjectEdit(bool navigating) override
    {
        m_viewModel->setIsNavigatingToProjectEdit(navigating);
    }
    void onProjectEditRequested(QObject *context, std::function<void()> asked) override;
    void clearProjectEditRequest() override { m_viewModel->setShouldNavigateToProjectEdit(false); }
    QCoro::Task<bool> saveProject() override;
    bool isSaving() const override { return m_viewModel->isSaving(); }

private:
    std::shared_ptr<SampleSelectionViewModel> m_viewModel;
};
