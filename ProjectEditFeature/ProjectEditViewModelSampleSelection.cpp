// Sample selection in the song editor: the picker is a part (ProjectEditSamplePicking);
// the editor wires it and answers the sample sheet as its SampleSelectable.
#include "ProjectEditFeature/ProjectEditViewModel.h"

#include "FeatureSupport/PromptCache/PromptCacheHooks.h"

// Connects the prompt cache manager to this model, the API and analytics, and gives it a callback
// for the project context. The callback captures this, so it must not outlive the model.
void ProjectEditViewModel::configurePromptCacheManager()
{
    setPromptCacheHooks(m_promptCacheManager, this, *this,
                        {m_api, m_analytics.track, AnalyticsEvent::Editor::song,
                         [this]() -> std::optional<PromptCacheManager::ProjectContext> {
                             // With no project loaded there is no context to give, and the
                             // optional must be tested before the dereferences below.
                             if (!m_v3Project)
                                 return std::nullopt;
                             // The context is built anew on each call, so key, tempo and tracks
                             // reflect the edits made up to then.
                             return PromptCacheManager::ProjectContext{m_v3Project->key, m_v3Project->bpm,
                                                                       m_v3Project->trackData.tracks};
                         }});
}

// Builds the callbacks through which the picker reads and changes the model. It needs more than
// the other parts because choosing a sample can involve the player, undo, playback and modals as
// well as the project.
ProjectEditSamplePicking::Editor ProjectEditViewModel::samplePickingEditor()
{
    ProjectEditSamplePicking::Editor editor;
    editor.project = [this]() -> const std::optional<V3Project> & { return m_v3Project; };
    editor.setProject = [this](const V3Project &project) { setV3Project(project); };
    // The project is taken by value and moved on, and the loader's task is handed back so that the
    // picker can await the load.
    editor.loadIntoPlayer = [this](V3Project project) { return loadProjectIntoPlayer(std::move(project)); };
    // This and the mute callback below are the same two steps reloadAfterUndoRedo() runs once its
    // player load has succeeded.
    editor.applyOutroStates = [this] { applyOutroStatesToPlayer(); };
    editor.syncMuteState = [this](const V3Project &project) { syncMuteState(project); };
    // Steps registered here are replayed by performUndoRedo(), so before and after must be the
    // full projects on either side of the change.
    editor.registerUndo = [this](const V3Project &before, const V3Project &after) {
        registerProjectUndo(before, after);
    };
    editor.playheadSeconds = [this] { return playheadSeconds(); };
    editor.setIsPlaying = [this](bool playing) { setIsPlaying(playing); };
    editor.watchPlayback = [this] { watchPlayback(); };
    editor.selectBlock = [this](int blockIndex) { setSelectedV3BlockIndexForMenu(blockIndex); };
    editor.setModal = [this](const ProjectEditModalType &modal) { setModalType(modal); };
    // Refreshes the prompt cache silently, where a key change clears it hard.
    editor.chordsChanged = [this] {
        m_promptCacheManager.invalidate(std::nullopt, PromptCacheManager::InvalidationMode::silentRefresh);
    };
    editor.report = [this](std::exception_ptr error, const char *function) { report(std::move(error), function); };
    editor.track = [this](const AnalyticsEvent &event) { sendAnalytics(event); };
    return editor;
}

void ProjectEditViewModel::prepareSampleSelection()
{
    m_samples.prepare();
}

// This is a plain function, not a coroutine: it has no co_await and returns the picker's task
// directly. The other task-returning methods below work the same way.
QCoro::Task<> ProjectEditViewModel::openSampleSelection(QString trackId, int blockIndex)
{
    return m_samples.open(std::move(trackId), blockIndex);
}

QCoro::Task<> ProjectEditViewModel::loadTagsIfNeeded()
{
    return m_samples.loadTagsIfNeeded();
}

QCoro::Task<> ProjectEditViewModel::onSelectV3Sample(QString trackId, int sampleIndex, V3Sample sample)
{
    // The by-value arguments are moved into the picker's call, which saves a second copy of the id
    // and the sample.
    return m_samples.select(std::move(trackId), sampleIndex, std::move(sample));
}

void ProjectEditViewModel::endSampleSelection()
{
    m_samples.end();
}

// An empty optional for genres, instruments, page or page size is passed on as empty; no default
// is filled in here.
QCoro::Task<QList<V3Sample>> ProjectEditViewModel::fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                                std::optional<QStringList> instruments,
                                                                std::optional<qint64> page,
                                                                std::optional<qint64> pageSize, CancellationToken token)
{
    return m_samples.fetchSamples(stem, std::move(genres), std::move(instruments), page, pageSize, std::move(token));
}

QStringList ProjectEditViewModel::tagsForStem(const QStringList &labels, V3Stem stem) const
{
    return m_samples.tagsForStem(labels, stem);
}

QStringList ProjectEditViewModel::searchTags(V3Stem stem) const
{
    return m_samples.searchTags(stem);
}

bool ProjectEditViewModel::usesPlaceholderTags(V3Stem stem) const
{
    return m_samples.usesPlaceholderTags(stem);
}

bool ProjectEditViewModel::isPreviewing(const V3Sample &sample) const
{
    return m_samples.isPreviewing(sample);
}

bool ProjectEditViewModel::isLoadingSample(const V3Sample &sample) const
{
    return m_samples.isLoadingSample(sample);
}

void ProjectEditViewModel::startSamplePreview(const V3Sample &sample)
{
    m_samples.startPreview(sample);
}

void ProjectEditViewModel::stopSamplePreview()
{
    m_samples.stopPreview();
}
