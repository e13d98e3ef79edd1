#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"

#include "Core/Dependencies/Dependencies.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "CoreUI/GenreAssets.h"
#include "CoreUI/LanguageState.h"

#include <algorithm>
#include <cmath>

SampleSelectionScreenModel::SampleSelectionScreenModel(QObject *parent)
    : QObject(parent), m_exportCharge(Dependencies::current().get<V3APIClient>())
{
    connect(&m_exportCharge, &TrackExportCharge::usageChanged, this, &SampleSelectionScreenModel::canExportChanged);
    connect(&m_exportDrag, &TrackExportDrag::dropAccepted, this, [this](const QString &trackId) {
        if (!m_viewModel)
            return;
        const QList<V3Track> tracks = m_viewModel->tracks();
        const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const V3Track &t) { return t.id == trackId; });
        if (track != tracks.end() && !track->samples.isEmpty())
            m_exportCharge.chargeDrop(m_viewModel->projectState(), {trackId, track->samples.first().id});
    });
    connect(&LanguageState::shared(), &LanguageState::changed, this, [this] {
        m_tracks.retext();
        emit projectChanged();
        emit tipChanged();
        emit alertChanged();
    });
}

SampleSelectionScreenModel::~SampleSelectionScreenModel()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

void SampleSelectionScreenModel::setViewModelObject(QObject *object)
{
    auto *viewModel = qobject_cast<SampleSelectionViewModel *>(object);
    if (viewModel == m_viewModel)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_viewModel = viewModel;
    if (viewModel) {
        using VM = SampleSelectionViewModel;
        auto forward = [&](auto signal, auto slot) { m_connections << connect(viewModel, signal, this, slot); };
        forward(&VM::selectedProjectChanged, [this] {
            syncTracks();
            emit projectChanged();
        });
        forward(&VM::keySelectionChanged, &SampleSelectionScreenModel::projectChanged);
        forward(&VM::loadingTrackIdsChanged, [this] {
            m_tracks.setLoadingTrackIds(m_viewModel->loadingTrackIds());
            emit loadingChanged();
        });
        forward(&VM::isLoadingChanged, &SampleSelectionScreenModel::loadingChanged);
        forward(&VM::isPlayingChanged, &SampleSelectionScreenModel::playingChanged);
        forward(&VM::playbackProgressChanged, &SampleSelectionScreenModel::playbackProgressChanged);
        forward(&VM::undoStateChanged, &SampleSelectionScreenModel::undoStateChanged);
        forward(&VM::previewSampleChanged, &SampleSelectionScreenModel::samplePreviewChanged);
        forward(&VM::loadingSampleIdChanged, &SampleSelectionScreenModel::samplePreviewChanged);
        forward(&VM::alertStateChanged, &SampleSelectionScreenModel::alertChanged);
        forward(&VM::exportReadyURLsChanged, &SampleSelectionScreenModel::exportReadyURLsChanged);
        forward(&VM::currentTutorialStepChanged, &SampleSelectionScreenModel::tipChanged);
        forward(&QObject::destroyed, [this] { setViewModelObject(nullptr); });
    }
    syncTracks();
    if (m_viewModel)
        m_tracks.setLoadingTrackIds(m_viewModel->loadingTrackIds());
    emit viewModelChanged();
    emit projectChanged();
    emit loadingChanged();
    emit playingChanged();
    emit playbackProgressChanged();
    emit undoStateChanged();
    emit samplePreviewChanged();
    emit tipChanged();
    emit exportReadyURLsChanged();
    emit alertChanged();
}

void SampleSelectionScreenModel::syncTracks()
{
    m_tracks.setTracks(m_viewModel ? m_viewModel->tracks() : QList<V3Track>());
}

// --- header and bar ---

QString SampleSelectionScreenModel::projectName() const
{
    return m_viewModel ? m_viewModel->selectedProject().name : QString();
}

QString SampleSelectionScreenModel::keyName() const
{
    return m_viewModel ? m_viewModel->selectedProject().key.name() : QString();
}

QString SampleSelectionScreenModel::tempoKeyLine() const
{
    if (!m_viewModel)
        return {};
    return QStringLiteral("%1 BPM \u00B7 %2").arg(m_viewModel->selectedProject().bpm).arg(keyName());
}

QString SampleSelectionScreenModel::chordLine() const
{
    return m_viewModel ? chordLine(m_viewModel->tracks(), m_viewModel->selectedProject().key) : chordLine({}, {});
}

static QString noChordText() { return QStringLiteral("\u2014"); }

QString SampleSelectionScreenModel::chordLine(const QList<V3Track> &tracks, const ScaleKey &projectKey)
{
    // Only the first track of each stem is asked; a later one of the same stem is not.
    for (const V3Stem stem : {V3Stem::bass, V3Stem::chords, V3Stem::melody}) {
        const auto track = std::find_if(tracks.begin(), tracks.end(), [stem](const V3Track &t) { return t.stem == stem; });
        if (track == tracks.end() || track->samples.isEmpty() || !track->samples.first().chordProgression)
            continue;
        const V3ChordProgression &progression = *track->samples.first().chordProgression;
        const QString text = KeyStepperHelper::transposeChordText(progression.progression, progression.key, projectKey);
        // The track with a progression decides, even an empty one.
        return text.isEmpty() ? noChordText() : QString(text).replace(u'+', QStringLiteral(" / "));
    }
    return noChordText();
}

QVariant SampleSelectionScreenModel::genreImage() const
{
    if (!m_viewModel || !m_viewModel->selectedGenreKeys() || m_viewModel->selectedGenreKeys()->isEmpty())
        return {};
    // The first key decides: without its own card there is no picture at all.
    const auto &cards = GenreAssets::cardImages();
    const auto card = cards.constFind(m_viewModel->selectedGenreKeys()->first());
    return card == cards.constEnd() ? QVariant() : QVariant::fromValue(*card);
}

bool SampleSelectionScreenModel::canRefresh() const
{
    return m_viewModel && m_viewModel->selectedGenreKeys() && !m_viewModel->selectedGenreKeys()->isEmpty();
}

bool SampleSelectionScreenModel::isEditorButtonEnabled() const
{
    return m_viewModel && !m_viewModel->isLoading() && m_viewModel->loadingTrackIds().isEmpty();
}

double SampleSelectionScreenModel::secPerBlock() const
{
    // The held tempo, never 0.
    return m_viewModel ? 960.0 / double(m_viewModel->bpm()) : 8.0;
}

QList<V3Stem> SampleSelectionScreenModel::addableStems() const
{
    if (!m_viewModel)
        return {};
    const QList<V3Track> tracks = m_viewModel->tracks();
    QList<V3Stem> stems;
    const int room = 4 - int(tracks.size());
    for (const V3Stem stem : SampleSelectionViewModel::availableStemTypes()) {
        if (stems.size() >= room)
            break;
        if (std::none_of(tracks.begin(), tracks.end(), [stem](const V3Track &t) { return t.stem == stem; }))
            stems << stem;
    }
    return stems;
}

QVariantList SampleSelectionScreenModel::addableStemItems() const
{
    QVariantList items;
    for (const V3Stem stem : addableStems())
        items << QVariantMap{{QStringLiteral("stem"), rawValue(stem)}, {QStringLiteral("name"), displayName(stem)}};
    return items;
}

double SampleSelectionScreenModel::genericButtonHeight(double height, int trackCount, int addableCount)
{
    if (trackCount >= maxTracks)
        return 0;
    const double available = height - 8.0 * std::max(trackCount, 0) - 8.0 * std::max(addableCount, 0);
    return std::min(std::max(0.15 * available, 24.0), 48.0);
}

double SampleSelectionScreenModel::regularItemHeight(double height, int trackCount, int addableCount)
{
    const int items = std::max(trackCount, 0) + std::max(addableCount, 0);
    if (items == 0)
        return 0;
    const double available = height - 8.0 * items;
    const double share = (available - genericButtonHeight(height, trackCount, addableCount)) / items;
    return std::isnan(share) ? 24.0 : std::max(share, 24.0);
}

double SampleSelectionScreenModel::unplayedWidth(double width, double progress, double secPerBlock)
{
    const double played = std::min(progress / std::max(secPerBlock, 0.001), 1.0);
    const double unplayed = width * (1.0 - played);
    return unplayed >= 0 ? unplayed : 0; // NaN fails the test too
}

// --- tutorial ---

std::optional<SampleSelectionTutorialTip> SampleSelectionScreenModel::tip() const
{
    if (!m_viewModel || !m_viewModel->currentTutorialStep())
        return std::nullopt;
    return SampleSelectionTutorialTip{*m_viewModel->currentTutorialStep(), m_viewModel->tutorialSessionID()};
}

QString SampleSelectionScreenModel::tipStep() const
{
    const auto shown = tip();
    return shown ? SampleSelectionTutorialTip::stepName(shown->step) : QString();
}

QString SampleSelectionScreenModel::tipId() const
{
    const auto shown = tip();
    return shown ? shown->id() : QString();
}

QString SampleSelectionScreenModel::tipTitle() const
{
    const auto shown = tip();
    return shown ? shown->title() : QString();
}

QVariant SampleSelectionScreenModel::tipImage() const
{
    const auto shown = tip();
    return shown ? QVariant::fromValue(shown->image()) : QVariant();
}

QString SampleSelectionScreenModel::tipDismissTitle() const
{
    const auto shown = tip();
    return shown ? shown->dismissTitle() : QString();
}

QString SampleSelectionScreenModel::tipAdvanceTitle() const
{
    const auto shown = tip();
    return shown ? shown->advanceTitle() : QString();
}

// --- actions ---

void SampleSelectionScreenModel::appear()
{
    if (!m_viewModel)
        return;
    m_exportCharge.refreshUsage();
    [](QPointer<SampleSelectionViewModel> viewModel) -> QCoro::Task<> {
        // The view model ends its own work when it goes, and reports its own failures.
        co_await viewModel->onAppear();
    }(m_viewModel);
}

void SampleSelectionScreenModel::disappear()
{
    if (!m_viewModel || m_viewModel->isNavigatingToProjectEdit())
        return;
    m_sheet.clear();
    emit sheetToPresentChanged();
    dismissVolumeOverlay();
    [](QPointer<SampleSelectionViewModel> viewModel) -> QCoro::Task<> { co_await viewModel->cleanup(); }(m_viewModel);
}

void SampleSelectionScreenModel::togglePlayback()
{
    if (m_viewModel && !m_viewModel->isLoading() && !m_viewModel->tracks().isEmpty())
        m_viewModel->togglePlayback(true);
}

void SampleSelectionScreenModel::openSheet(const QString &sheet)
{
    const QString next = (sheet == QLatin1String("bpm") || sheet == QLatin1String("key")) ? sheet : QString();
    if (next == m_sheet)
        return;
    m_sheet = next;
    emit sheetToPresentChanged();
}

void SampleSelectionScreenModel::dismissSheet() { openSheet(QString()); }

void SampleSelectionScreenModel::toggleVolumeOverlay()
{
    m_showVolumeOverlay = !m_showVolumeOverlay;
    emit showVolumeOverlayChanged();
}

void SampleSelectionScreenModel::dismissVolumeOverlay()
{
    if (!m_showVolumeOverlay)
        return;
    m_showVolumeOverlay = false;
    emit showVolumeOverlayChanged();
}

// --- alerts ---

std::optional<SampleSelectionAlertContent> SampleSelectionScreenModel::alertContent() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return std::nullopt;
    return SampleSelectionAlertContent::of(*m_viewModel->alertState());
}

QString SampleSelectionScreenModel::alertId() const
{
    return m_viewModel && m_viewModel->alertState() ? m_viewModel->alertState()->id() : QString();
}

QString SampleSelectionScreenModel::alertTitle() const
{
    const auto content = alertContent();
    return content ? content->title : QString();
}

QString SampleSelectionScreenModel::alertMessage() const
{
    const auto content = alertContent();
    return content ? content->message : QString();
}

QVariantList SampleSelectionScreenModel::alertButtons() const
{
    QVariantList buttons;
    if (const auto content = alertContent())
        for (const SampleSelectionAlertContent::Button &button : content->buttons)
            buttons << QVariantMap{{QStringLiteral("actionId"), button.actionId},
                                   {QStringLiteral("label"), button.label},
                                   {QStringLiteral("role"), SampleSelectionAlertContent::roleName(button.role)}};
    return buttons;
}

bool SampleSelectionScreenModel::alertHasNameField() const
{
    const auto content = alertContent();
    return content && content->hasNameField;
}

QString SampleSelectionScreenModel::alertNamePlaceholder() const
{
    const auto content = alertContent();
    return content ? content->namePlaceholder : QString();
}

bool SampleSelectionScreenModel::isValidProjectName(const QString &name)
{
    return ProjectNameValidator::validate(name) == ProjectNameValidator::ValidationResult::valid;
}

void SampleSelectionScreenModel::alertAction(const QString &actionId, const QString &text)
{
    Q_UNUSED(text);
    if (!m_viewModel)
        return;
    if (actionId == QLatin1String("dismiss"))
        m_viewModel->setAlertState(std::nullopt);
}

QVariantMap SampleSelectionScreenModel::exportReadyURLs() const
{
    QVariantMap urls;
    if (m_viewModel)
        for (auto it = m_viewModel->exportReadyURLs().cbegin(); it != m_viewModel->exportReadyURLs().cend(); ++it)
            urls.insert(it.key(), it.value());
    return urls;
}

bool SampleSelectionScreenModel::dragExport(const QString &trackId)
{
    // Over the allowance, or not knowing it: nothing is handed over uncounted.
    if (!m_viewModel || !canExport())
        return false;
    return m_exportDrag.start(m_viewModel->exportReadyURLs().value(trackId), trackId);
}

void SampleSelectionScreenModel::goToSongEditor()
{
    if (isEditorButtonEnabled())
        m_viewModel->setShouldNavigateToProjectEdit(true);
}

// --- tempo and key ---

int SampleSelectionScreenModel::bpm() const { return m_viewModel ? int(m_viewModel->bpm()) : 0; }

void SampleSelectionScreenModel::setBPM(int bpm)
{
    if (m_viewModel)
        m_viewModel->setBPM(bpm);
}

QCoro::Task<ClosedRange> SampleSelectionScreenModel::bpmRange()
{
    co_return ClosedRange{int(SampleSelectionViewModel::minBpm), int(SampleSelectionViewModel::maxBpm)};
}

int SampleSelectionScreenModel::semitoneOffset() const { return m_viewModel ? m_viewModel->semitoneOffset() : 0; }

ScaleKey SampleSelectionScreenModel::key() const { return m_viewModel ? m_viewModel->key() : ScaleKey(); }

void SampleSelectionScreenModel::setSemitoneOffset(int offset)
{
    if (m_viewModel)
        m_viewModel->setSemitoneOffset(offset);
}

QCoro::Task<ClosedRange> SampleSelectionScreenModel::semitoneRange()
{
    co_return ClosedRange{SampleSelectionViewModel::minSemitoneOffset, SampleSelectionViewModel::maxSemitoneOffset};
}

// --- sample source ---

QCoro::Task<QList<V3Sample>> SampleSelectionScreenModel::fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                                      std::optional<QStringList> instruments,
                                                                      std::optional<qint64> page,
                                                                      std::optional<qint64> pageSize,
                                                                      CancellationToken token)
{
    if (!m_viewModel)
        co_return QList<V3Sample>();
    co_return co_await m_viewModel->fetchSamples(stem, std::move(genres), std::move(instruments), page, pageSize,
                                                 std::move(token));
}

QStringList SampleSelectionScreenModel::tagsForStem(const QStringList &tags, V3Stem stem) const
{
    return m_viewModel ? m_viewModel->tagsForStem(tags, stem) : QStringList();
}

QStringList SampleSelectionScreenModel::searchTags(V3Stem stem) const
{
    return m_viewModel ? m_viewModel->searchTags(stem) : QStringList();
}

bool SampleSelectionScreenModel::usesPlaceholderTags(V3Stem stem) const
{
    return m_viewModel && m_viewModel->usesPlaceholderTags(stem);
}

void SampleSelectionScreenModel::startSamplePreview(const V3Sample &sample)
{
    if (m_viewModel)
        m_viewModel->startSamplePreview(sample);
}

void SampleSelectionScreenModel::stopSamplePreview()
{
    if (m_viewModel)
        m_viewModel->stopSamplePreview();
}

bool SampleSelectionScreenModel::isPreviewing(const V3Sample &sample) const
{
    return m_viewModel && m_viewModel->isPreviewing(sample);
}

bool SampleSelectionScreenModel::isLoadingSample(const V3Sample &sample) const
{
    return m_viewModel && m_viewModel->isLoadingSample(sample);
}

PromptCacheManager &SampleSelectionScreenModel::promptCacheManager()
{
    return m_viewModel ? m_viewModel->promptCacheManager() : m_noPromptCache;
}
