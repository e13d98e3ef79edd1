/*
 * Stands between the sample selection view model and the screen: it reads the view model's state
 * as values QML can show and passes user actions back to it. setViewModel attaches a view model,
 * forwards its signals as this object's own and announces the state once; from then on a changed
 * value reaches the screen by a signal and a fresh read of the getter. Without a view model,
 * getters return neutral defaults and actions do nothing. The track list, the export charge and
 * the drag are held here, and the work that waits for a dialog or an audition runs in coroutines
 * that recheck what is still alive after each wait.
 */
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"

#include "Core/Dependencies/Dependencies.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/ProjectState/ProjectNameValidator.h"
#include "FeatureSupport/Assets/GenreAssets.h"
#include "Core/Environment/LanguageState.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

// Both clients are taken from the dependencies current at this moment, so those must be in place
// before the screen model is built.
SampleSelectionScreenModel::SampleSelectionScreenModel(QObject *parent)
    : QObject(parent)
    , m_exportCharge(Dependencies::current().get<V3APIClient>(), Dependencies::current().get<AnalyticsClient>())
{
    // Usage flows both ways: this handler hands it to the view model, and the view model's
    // usageChanged hands it back to m_exportCharge. The round trip comes to rest only where a
    // setter stays quiet about a value it already holds.
    connect(&m_exportCharge, &TrackExportCharge::usageChanged, this, [this] {
        // One allowance on screen: what a drop's charge learns, the stem download knows too.
        if (m_viewModel)
            m_viewModel->setUsage(m_exportCharge.usage());
        emit canExportChanged();
    });
    connect(&m_exportDrag, &TrackExportDrag::dropAccepted, this, &SampleSelectionScreenModel::chargeExport);
    // Texts are composed when a getter is read, so a language change needs only these signals to
    // make the screen read again. The track list is asked to renew its own texts first.
    connect(&LanguageState::shared(), &LanguageState::changed, this, [this] {
        m_tracks.retext();
        emit projectChanged();
        emit tipChanged();
        emit alertChanged();
    });
}

SampleSelectionScreenModel::~SampleSelectionScreenModel()
{
    // Ends the waits of addSample that sleep on this token.
    m_lifetime.cancel();
    // The QObject base would drop these connections too, but only after the members are destroyed.
    // Dropping them here keeps a late signal from running a handler that touches m_tracks or
    // m_exportCharge when they are gone.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

// Swaps the source of the whole screen. The old connections go first, or the previous view model
// would keep driving this screen; then the new ones are made, the list is filled and the signals
// are sent. Null is allowed and empties the screen. Setting the same pointer again does nothing,
// so signals are never connected twice.
void SampleSelectionScreenModel::setViewModel(SampleSelectionViewModel *viewModel)
{
    if (viewModel == m_viewModel)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_viewModel = viewModel;
    if (viewModel) {
        using VM = SampleSelectionViewModel;
        // Connects one view model signal and remembers the connection, so that the next swap and
        // the destructor can undo it. A signal connected without this helper would outlive the
        // swap.
        auto forward = [&](auto signal, auto slot) { m_connections << connect(viewModel, signal, this, slot); };
        // The list is synced before the signals go out, so a listener that reads the tracks in
        // response already finds the new ones.
        forward(&VM::selectedProjectChanged, [this] {
            syncTracks();
            emit projectChanged();
            emit genreImageChanged(); // without genre keys it follows the tracks
            emit selectedTrackEffectsChanged();
        });
        forward(&VM::keySelectionChanged, &SampleSelectionScreenModel::projectChanged);
        forward(&VM::loadingTrackIdsChanged, [this] {
            m_tracks.setLoadingTrackIds(m_viewModel->loadingTrackIds());
            emit loadingChanged();
        });
        forward(&VM::isLoadingChanged, [this] {
            emit loadingChanged();
            emit downloadChanged(); // no download while loading
        });
        forward(&VM::isSavingChanged, &SampleSelectionScreenModel::savingChanged);
        forward(&VM::isPlayingChanged, &SampleSelectionScreenModel::playingChanged);
        forward(&VM::audioStateChanged, &SampleSelectionScreenModel::audioStateChanged);
        forward(&VM::playbackProgressChanged, &SampleSelectionScreenModel::playbackProgressChanged);
        forward(&VM::undoStateChanged, &SampleSelectionScreenModel::undoStateChanged);
        forward(&VM::previewSampleChanged, &SampleSelectionScreenModel::samplePreviewChanged);
        forward(&VM::loadingSampleIdChanged, &SampleSelectionScreenModel::samplePreviewChanged);
        forward(&VM::alertStateChanged, &SampleSelectionScreenModel::alertChanged);
        forward(&VM::sheetToPresentChanged, &SampleSelectionScreenModel::sheetToPresentChanged);
        forward(&VM::showVolumeOverlayChanged, &SampleSelectionScreenModel::showVolumeOverlayChanged);
        // One change feeds two signals: addingStems is announced by its own, while values
        // announced by projectChanged are read again as well.
        forward(&VM::pendingOperationsChanged, &SampleSelectionScreenModel::projectChanged);
        forward(&VM::pendingOperationsChanged, &SampleSelectionScreenModel::addingStemsChanged);
        // The three sheets share one handler because the selected track, and with it the effect
        // values, can change with them.
        for (auto sheet : {&VM::modifySheetChanged, &VM::effectSheetChanged, &VM::addSheetChanged})
            forward(sheet, [this] {
                emit sheetsChanged();
                emit selectedTrackEffectsChanged();
                emit tipChanged(); // a sheet over the list holds the tips back
            });
        forward(&VM::exportReadyURLsChanged, &SampleSelectionScreenModel::exportReadyURLsChanged);
        // The stem download's charge (or its quota answer) decides whether a drag is still offered.
        forward(&VM::usageChanged, [this] { m_exportCharge.setUsage(m_viewModel->usage()); });
        forward(&VM::currentTutorialStepChanged, &SampleSelectionScreenModel::tipChanged);
        // "Continue" keeps the step and starts a new session: the tip's id changes alone.
        forward(&VM::tutorialSessionIDChanged, &SampleSelectionScreenModel::tipChanged);
        // The end of a download arrives through this signal too, so the offer is tried each time;
        // offerDownloadedFile decides whether there is a file to offer.
        forward(&VM::downloadChanged, [this] {
            emit downloadChanged();
            offerDownloadedFile();
        });
        forward(&QObject::destroyed, [this] { setViewModel(nullptr); });
    }
    // Runs with a null view model as well, which clears the rows of the previous one.
    syncTracks();
    if (m_viewModel)
        m_tracks.setLoadingTrackIds(m_viewModel->loadingTrackIds());
    // Getters read through m_viewModel, so after a swap their values may all differ at once,
    // though the new view model itself has not signalled any change. By now the pointer and the
    // track list are both in place.
    emit viewModelChanged();
    emit genreImageChanged();
    emit selectedTrackEffectsChanged();
    emit promptCacheManagerChanged();
    emit projectChanged();
    emit loadingChanged();
    emit playingChanged();
    emit audioStateChanged();
    emit playbackProgressChanged();
    emit undoStateChanged();
    emit samplePreviewChanged();
    emit tipChanged();
    emit exportReadyURLsChanged();
    emit alertChanged();
    emit sheetToPresentChanged();
    emit showVolumeOverlayChanged();
    emit sheetsChanged();
    emit downloadChanged();
    emit savingChanged();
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
    // Without a view model the empty list leads the overload below to its dash, so the line is
    // never blank.
    return m_viewModel ? chordLine(m_viewModel->tracks(), m_viewModel->selectedProject().key) : chordLine({}, {});
}

static QString noChordText()
{
    return QStringLiteral("\u2014");
}

// Finds the chords to show by trying bass, then chords, then melody, and taking the first stem
// whose first track has a sample with a progression. That progression is moved from its own key to
// the project's. If a bass track has none but a chords track does, the chords track supplies the
// line; if no stem does, a dash stands in.
QString SampleSelectionScreenModel::chordLine(const QList<V3Track> &tracks, const ScaleKey &projectKey)
{
    // Only the first track of each stem is asked; a later one of the same stem is not.
    for (const V3Stem stem : {V3Stem::bass, V3Stem::chords, V3Stem::melody}) {
        const auto track =
            std::find_if(tracks.begin(), tracks.end(), [stem](const V3Track &t) { return t.stem == stem; });
        if (track == tracks.end() || track->samples.isEmpty() || !track->samples.first().chordProgression)
            continue;
        const V3ChordProgression &progression = *track->samples.first().chordProgression;
        const QString text = KeyStepperHelper::transposeChordText(progression.progression, progression.key, projectKey);
        // The track with a progression decides, even an empty one.
        return text.isEmpty() ? noChordText() : QString(text).replace(u'+', QStringLiteral(" / "));
    }
    return noChordText();
}

// Returns an empty QVariant when there is no picture. A project without genre keys uses the view
// model's own image; with keys, the card of the first one is looked up and the view model's image
// is not used as a fallback.
QVariant SampleSelectionScreenModel::genreImage() const
{
    if (!m_viewModel)
        return {};
    if (!m_viewModel->selectedGenreKeys() || m_viewModel->selectedGenreKeys()->isEmpty()) {
        const std::optional<AppImageResource> image = m_viewModel->genreImage();
        return image ? QVariant::fromValue(*image) : QVariant();
    }
    // The first key decides: without its own card there is no picture at all.
    const auto &cards = GenreAssets::cardImages();
    const auto card = cards.constFind(m_viewModel->selectedGenreKeys()->first());
    return card == cards.constEnd() ? QVariant() : QVariant::fromValue(*card);
}

// Genre keys that are missing and genre keys that are an empty list count the same: nothing to
// refresh from.
bool SampleSelectionScreenModel::canRefresh() const
{
    return m_viewModel && m_viewModel->selectedGenreKeys() && !m_viewModel->selectedGenreKeys()->isEmpty();
}

// A single track still loading is enough to hold the button back. goToSongEditor asks this again,
// so the rule holds even if the call comes from elsewhere.
bool SampleSelectionScreenModel::isEditorButtonEnabled() const
{
    return m_viewModel && !m_viewModel->isLoading() && m_viewModel->loadingTrackIds().isEmpty();
}

// At 120 BPM this gives 960 / 120 = 8, the same as the value used without a view model; at 96 BPM
// it gives 10. A tempo of 0 would make the division infinite.
double SampleSelectionScreenModel::secPerBlock() const
{
    // The held tempo, never 0.
    return m_viewModel ? 960.0 / double(m_viewModel->bpm()) : 8.0;
}

// Pairs the stable raw value, which addStem takes back, with the name to display. Only the raw
// value may be used to identify a stem, since the name is meant for reading.
QVariantList SampleSelectionScreenModel::addableStemItems() const
{
    QVariantList items;
    if (!m_viewModel)
        return items;
    for (const V3Stem stem : m_viewModel->addableStemTypes())
        items << QVariantMap{{QStringLiteral("stem"), rawValue(stem)}, {QStringLiteral("name"), displayName(stem)}};
    return items;
}

// Asks about the available stems one by one, so the result keeps the order of that list and not
// the order in which the adds were started.
QStringList SampleSelectionScreenModel::addingStems() const
{
    QStringList adding;
    if (m_viewModel)
        for (const V3Stem stem : SampleSelectionViewModel::availableStemTypes())
            if (m_viewModel->isAddingStem(stem))
                adding << rawValue(stem);
    return adding;
}

// Takes 15 percent of what is left after a gap of 8 for each track and addable stem, held between
// 24 and 48. With a height of 300, 3 tracks and 2 stems, 300 - 24 - 16 = 260 gives 39; a height of
// 600 gives 84 and is cut to 48. At maxTracks the button needs no room and the result is 0.
// Negative counts are taken as 0.
double SampleSelectionScreenModel::genericButtonHeight(double height, int trackCount, int addableCount)
{
    if (trackCount >= maxTracks)
        return 0;
    const double available = height - 8.0 * std::max(trackCount, 0) - 8.0 * std::max(addableCount, 0);
    return std::min(std::max(0.15 * available, 24.0), 48.0);
}

// Shares out what the gaps and the generic button leave. With a height of 600, 3 tracks and 2
// stems, and maxTracks not reached, (560 - 48) / 5 = 102.4. At a height of 150 the share is (110 -
// 24) / 5 = 17.2 and is raised to 24, so in a low window the items together can be taller than the
// height given.
double SampleSelectionScreenModel::regularItemHeight(double height, int trackCount, int addableCount)
{
    const int items = std::max(trackCount, 0) + std::max(addableCount, 0);
    // Keeps the division below from having a zero divisor.
    if (items == 0)
        return 0;
    const double available = height - 8.0 * items;
    const double share = (available - genericButtonHeight(height, trackCount, addableCount)) / items;
    return std::isnan(share) ? 24.0 : std::max(share, 24.0);
}

// Gives the part of the width still to be played, with progress and secPerBlock in the same unit.
// For a width of 300, a progress of 2 and a block of 8, a quarter is played and 225 remain.
// Progress past the end counts as fully played and gives 0, and the floor of 0.001 keeps a zero
// block length from dividing by zero.
double SampleSelectionScreenModel::unplayedWidth(double width, double progress, double secPerBlock)
{
    const double played = std::min(progress / std::max(secPerBlock, 0.001), 1.0);
    const double unplayed = width * (1.0 - played);
    return unplayed >= 0 ? unplayed : 0; // NaN fails the test too
}

// --- tutorial ---

std::optional<SampleSelectionTutorialTip> SampleSelectionScreenModel::tip() const
{
    // An open modify or effect sheet only hides the tip. The step stays in the view model, so the
    // same tip is back once the sheet closes.
    if (!m_viewModel || !m_viewModel->currentTutorialStep() || m_viewModel->showModifyModal()
        || m_viewModel->showEffectModal())
        return std::nullopt;
    return SampleSelectionTutorialTip{*m_viewModel->currentTutorialStep(), m_viewModel->tutorialSessionID()};
}

SampleSelectionScreenModel::TipStep
SampleSelectionScreenModel::tipStepOf(std::optional<SampleSelectionTutorialStep> step)
{
    // The screen's enum is the step's shifted by one, which leaves a place for NoTip. The
    // assertion compares songEditor alone, so steps added or moved before it have to keep the same
    // order in both enums.
    static_assert(int(SampleSelectionTutorialStep::songEditor) + 1 == int(TipStep::SongEditorTip));
    return step ? TipStep(int(*step) + 1) : TipStep::NoTip;
}

SampleSelectionScreenModel::TipStep SampleSelectionScreenModel::tipStep() const
{
    const auto shown = tip();
    return tipStepOf(shown ? std::optional(shown->step) : std::nullopt);
}

QString SampleSelectionScreenModel::tipId() const
{
    return fromTip<QString>([](const SampleSelectionTutorialTip &shown) { return shown.id(); });
}

QString SampleSelectionScreenModel::tipTitle() const
{
    return fromTip<QString>([](const SampleSelectionTutorialTip &shown) { return shown.title(); });
}

QVariant SampleSelectionScreenModel::tipImage() const
{
    return fromTip<QVariant>(
        [](const SampleSelectionTutorialTip &shown) { return QVariant::fromValue(shown.image()); });
}

QString SampleSelectionScreenModel::tipDismissTitle() const
{
    return fromTip<QString>([](const SampleSelectionTutorialTip &shown) { return shown.dismissTitle(); });
}

QString SampleSelectionScreenModel::tipAdvanceTitle() const
{
    return fromTip<QString>([](const SampleSelectionTutorialTip &shown) { return shown.advanceTitle(); });
}

// --- actions ---

void SampleSelectionScreenModel::appear()
{
    if (!m_viewModel)
        return;
    // The allowance is asked for again on each appearance, as it decides whether a drag or a save
    // of a track is offered.
    m_exportCharge.refreshUsage();
    m_viewModel->promptFirstOpenTutorialIfNeeded();
    // The lambda captures nothing and takes the pointer as a parameter on purpose: parameters are
    // copied into the coroutine and live as long as it does, while captures would go with the
    // temporary lambda at the end of this statement. The other coroutine lambdas here follow the
    // same rule.
    [](QPointer<SampleSelectionViewModel> viewModel) -> QCoro::Task<> {
        // The view model ends its own work when it goes, and reports its own failures.
        co_await viewModel->onAppear();
    }(m_viewModel);
}

// On the way to the project editor nothing is torn down: sheet, overlay and cleanup are all
// skipped.
void SampleSelectionScreenModel::disappear()
{
    if (!m_viewModel || m_viewModel->isNavigatingToProjectEdit())
        return;
    // Calls the view model directly, not this class's dismissSheet, which could advance the
    // tutorial. Leaving the screen must not count as finishing a step.
    m_viewModel->dismissSheet();
    dismissVolumeOverlay();
    [](QPointer<SampleSelectionViewModel> viewModel) -> QCoro::Task<> { co_await viewModel->cleanup(); }(m_viewModel);
}

void SampleSelectionScreenModel::togglePlayback()
{
    // The view model is used right after hasAudio() without a check of its own, so hasAudio() has
    // to be false when there is none.
    if (hasAudio() && !m_viewModel->isLoading() && !m_viewModel->tracks().isEmpty())
        m_viewModel->togglePlayback(true);
}

void SampleSelectionScreenModel::retryAudio()
{
    if (m_viewModel)
        m_viewModel->retryAudio();
}

// A name that is no known stem is shown as it came, not dropped.
QString SampleSelectionScreenModel::stemName(const QString &stem)
{
    const std::optional<V3Stem> known = fromRawValue<V3Stem>(stem);
    return known ? displayName(*known) : stem;
}

SampleSelectionScreenModel::Popover SampleSelectionScreenModel::sheetToPresent() const
{
    if (!m_viewModel || !m_viewModel->sheetToPresent())
        return Popover::NoPopover;
    return *m_viewModel->sheetToPresent() == SampleSelectionSheetType::bpm ? Popover::BpmPopover : Popover::KeyPopover;
}

// NoPopover matches neither branch and is ignored; closing goes through dismissSheet.
void SampleSelectionScreenModel::openSheet(Popover sheet)
{
    if (!m_viewModel)
        return;
    if (sheet == Popover::BpmPopover)
        m_viewModel->openSheet(SampleSelectionSheetType::bpm);
    else if (sheet == Popover::KeyPopover)
        m_viewModel->openSheet(SampleSelectionSheetType::key);
}

void SampleSelectionScreenModel::dismissSheet()
{
    if (!m_viewModel || !m_viewModel->sheetToPresent())
        return;
    // Copied before the dismissal, because afterwards the view model no longer tells which panel
    // was open.
    const SampleSelectionSheetType closed = *m_viewModel->sheetToPresent();
    m_viewModel->dismissSheet();
    // Closing the panel the tutorial points at is that step done.
    const auto step = m_viewModel->currentTutorialStep();
    // The closed panel must belong to the current step: closing the tempo panel during the key
    // step leaves the tutorial where it is. With no tutorial running, step is empty and equals
    // neither value.
    if ((closed == SampleSelectionSheetType::bpm && step == SampleSelectionTutorialStep::bpm)
        || (closed == SampleSelectionSheetType::key && step == SampleSelectionTutorialStep::key))
        m_viewModel->advanceTutorial();
}

void SampleSelectionScreenModel::toggleVolumeOverlay()
{
    if (m_viewModel)
        m_viewModel->toggleVolumeOverlay();
}

void SampleSelectionScreenModel::dismissVolumeOverlay()
{
    if (m_viewModel && m_viewModel->showVolumeOverlay())
        m_viewModel->dismissVolumeOverlay();
}

// Returns a copy, so the caller's track stays whole when the view model changes its list. A result
// also proves that there is a view model, which is why the track actions below use m_viewModel
// without testing it again.
std::optional<V3Track> SampleSelectionScreenModel::trackWithId(const QString &trackId) const
{
    if (!m_viewModel)
        return std::nullopt;
    for (const V3Track &track : m_viewModel->tracks())
        if (track.id == trackId)
            return track;
    return std::nullopt;
}

QString SampleSelectionScreenModel::selectedTrackStem() const
{
    return m_viewModel && m_viewModel->selectedTrackForModification()
               ? QString(rawValue(m_viewModel->selectedTrackForModification()->stem))
               : QString();
}

// Holds the effects of the track whose sheet is open, keyed by the raw names that updateEffect
// takes back. The map is empty when no track is selected.
QVariantMap SampleSelectionScreenModel::selectedTrackEffects() const
{
    QVariantMap values;
    if (!m_viewModel || !m_viewModel->selectedTrackForModification())
        return values;
    const auto effects = m_viewModel->currentEffectValues(m_viewModel->selectedTrackForModification()->id);
    for (auto it = effects.cbegin(); it != effects.cend(); ++it)
        values.insert(rawValue(it.key()), it.value());
    return values;
}

void SampleSelectionScreenModel::toggleMute(const QString &trackId)
{
    if (const auto track = trackWithId(trackId))
        m_viewModel->toggleMute(*track);
}

void SampleSelectionScreenModel::setVolume(const QString &trackId, double volume)
{
    // The lookup only confirms that the track still exists; a slider event that arrives after its
    // deletion is dropped.
    if (trackWithId(trackId))
        m_viewModel->setVolume(volume, trackId);
}

void SampleSelectionScreenModel::deleteTrack(const QString &trackId)
{
    if (const auto track = trackWithId(trackId))
        m_viewModel->deleteTrack(*track);
}

void SampleSelectionScreenModel::replaceTrack(const QString &trackId)
{
    if (const auto track = trackWithId(trackId))
        m_viewModel->replaceTrack(*track);
}

void SampleSelectionScreenModel::openModifySheet(const QString &trackId)
{
    if (const auto track = trackWithId(trackId))
        m_viewModel->openModifySheet(*track);
}

void SampleSelectionScreenModel::openEffectSheet(const QString &trackId)
{
    if (const auto track = trackWithId(trackId))
        m_viewModel->openEffectSheet(*track);
}

void SampleSelectionScreenModel::updateEffect(const QString &effect, double value)
{
    // The target is the track selected in the view model, not an argument, so a change that comes
    // after the selection is cleared has no effect. An unknown effect name is ignored as well.
    const std::optional<EffectSelectionType> type = fromRawValue<EffectSelectionType>(effect);
    if (m_viewModel && type && m_viewModel->selectedTrackForModification())
        m_viewModel->updateEffect(*type, value, m_viewModel->selectedTrackForModification()->id);
}

void SampleSelectionScreenModel::dismissModifySheet()
{
    if (m_viewModel)
        m_viewModel->dismissModifySheet();
}

void SampleSelectionScreenModel::dismissEffectSheet()
{
    if (m_viewModel)
        m_viewModel->dismissEffectSheet();
}

void SampleSelectionScreenModel::addStem(const QString &stem)
{
    if (const std::optional<V3Stem> known = fromRawValue<V3Stem>(stem); known && m_viewModel)
        m_viewModel->addStem(*known);
}

bool SampleSelectionScreenModel::isAddingStem(const QString &stem) const
{
    const std::optional<V3Stem> known = fromRawValue<V3Stem>(stem);
    return known && m_viewModel && m_viewModel->isAddingStem(*known);
}

void SampleSelectionScreenModel::addOtherStem()
{
    if (m_viewModel)
        m_viewModel->addOtherStem();
}

void SampleSelectionScreenModel::dismissAddSheet()
{
    if (m_viewModel)
        m_viewModel->dismissAddSheet();
}

// The screen passes only an id, so the sample is looked up again here. An id found nowhere adds
// nothing.
void SampleSelectionScreenModel::addSelectedSample(const QString &sampleId)
{
    if (!m_viewModel)
        return;
    // The chosen sample is among the search results or the stem's suggestions.
    std::optional<V3Sample> chosen;
    QList<V3Sample> candidates = m_viewModel->promptSearchResults();
    for (const QList<V3Sample> &samples : m_viewModel->defaultSamplesByStem())
        candidates += samples;
    for (const V3Sample &sample : std::as_const(candidates))
        if (sample.id == sampleId) {
            chosen = sample;
            break;
        }
    // The audition comes last and wins over a list entry with the same id. It also covers a sample
    // that has since dropped out of both lists.
    if (m_viewModel->previewSample() && m_viewModel->previewSample()->id == sampleId)
        chosen = m_viewModel->previewSample();
    if (chosen)
        addSample(*chosen);
}

// Adds a sample by way of its audition, starting one if needed and waiting for it to load. The
// sample is taken by value because the caller's copy is gone by the time the first sleep ends. A
// view model must be present on entry.
QCoro::Task<> SampleSelectionScreenModel::addSample(V3Sample sample)
{
    // Either object can be destroyed during a sleep, so both are watched by pointers held in the
    // coroutine and tested before further use.
    QPointer<SampleSelectionViewModel> viewModel = m_viewModel;
    QPointer<SampleSelectionScreenModel> self = this;
    // Not the one playing (an older audition won, or the choice came without one):
    // audition it first, so the new track plays what the user chose.
    if (!viewModel->previewSample() || viewModel->previewSample()->id != sample.id)
        viewModel->startSamplePreview(sample);
    // Until its audition ends: a failed one clears the preview, and nothing is added.
    for (int waited = 0; waited < 200; ++waited) {
        if (!viewModel || !self)
            co_return;
        if (!viewModel->isLoadingSample(sample))
            break;
        co_await cancellableSleep(std::chrono::milliseconds(50), m_lifetime.token());
    }
    // Tested once more because the last sleep may have outlived the view model, and another
    // audition may have replaced this one. A different id here means the user moved on, and adding
    // would take the wrong sample.
    if (viewModel && viewModel->previewSample() && viewModel->previewSample()->id == sample.id)
        viewModel->addPreviewedSample();
}

void SampleSelectionScreenModel::undo()
{
    if (m_viewModel)
        m_viewModel->undo();
}

void SampleSelectionScreenModel::redo()
{
    if (m_viewModel)
        m_viewModel->redo();
}

void SampleSelectionScreenModel::requestRefresh()
{
    if (m_viewModel)
        m_viewModel->requestRefresh();
}

void SampleSelectionScreenModel::requestClose()
{
    if (m_viewModel)
        m_viewModel->requestClose();
}

void SampleSelectionScreenModel::showRenameAlert()
{
    if (m_viewModel)
        m_viewModel->showRenameAlert();
}

void SampleSelectionScreenModel::requestSave()
{
    if (m_viewModel)
        m_viewModel->requestSave();
}

bool SampleSelectionScreenModel::canDownload() const
{
    // m_offeringDownload covers the time after the download has finished, while the save dialog is
    // open and the file is being copied.
    return m_viewModel && !m_viewModel->isDownloading() && !m_offeringDownload && !m_viewModel->isLoading();
}

// Only raises the question. The download starts in alertAction, once a format is picked.
void SampleSelectionScreenModel::requestDownload()
{
    if (canDownload())
        m_viewModel->setAlertState(
            SampleSelectionAlertState{SampleSelectionAlertState::Kind::downloadConfirmation, {}});
}

// Offers a finished download for saving, one offer at a time. It is called on each download
// change, so it returns at once while a download runs, while an offer is open or when there is no
// file.
void SampleSelectionScreenModel::offerDownloadedFile()
{
    if (!m_viewModel || m_offeringDownload || m_viewModel->isDownloading() || !m_viewModel->downloadedFileURL())
        return;
    // Set before the signal, since canDownload reads it in response. It also turns away a nested
    // call caused by that signal.
    m_offeringDownload = true;
    emit downloadChanged();
    [](QPointer<SampleSelectionScreenModel> self, QPointer<SampleSelectionViewModel> viewModel,
       QUrl file) -> QCoro::Task<> {
        // Chosen in the window's save dialog; charged and copied (off the GUI thread) only then.
        std::optional<QUrl> chosen;
        // With no window to host the dialog, chosen stays empty and the offer is closed below with
        // noDialogResult().
        if (SavePanel::shared().hasHost())
            chosen = co_await SavePanel::choose(QFileInfo(file.toLocalFile()).fileName());
        // While the dialog was open the view model may have gone or moved on to another file. The
        // choice counts only for the file it was made for.
        if (viewModel && viewModel->downloadedFileURL() == file) {
            if (chosen && chosen->isLocalFile())
                co_await viewModel->saveDownloadedFile(*chosen);
            else
                viewModel->finishDownloadOffer(SavePanel::shared().hasHost() ? SavePanel::Result{}
                                                                             : SavePanel::noDialogResult());
        }
        // Runs whatever the outcome, even without the view model; otherwise canDownload would stay
        // false for the life of this screen.
        if (self) {
            self->m_offeringDownload = false;
            emit self->downloadChanged();
        }
    }(this, m_viewModel, *m_viewModel->downloadedFileURL());
}

void SampleSelectionScreenModel::tipAction(const QString &actionId)
{
    if (m_viewModel)
        m_viewModel->handleTutorialTipAction(actionId);
}

// --- alerts ---

std::optional<SampleSelectionAlertContent> SampleSelectionScreenModel::alertContent() const
{
    if (!m_viewModel || !m_viewModel->alertState())
        return std::nullopt;
    return SampleSelectionAlertContent::of(*m_viewModel->alertState());
}

SampleSelectionScreenModel::Alert
SampleSelectionScreenModel::alertOf(const std::optional<SampleSelectionAlertState> &alert)
{
    // Works like tipStepOf: the kind shifted by one, with NoAlert for no alert. Only
    // refreshConfirmation is compared, so the kinds before it must stand in the same order in both
    // enums.
    static_assert(int(SampleSelectionAlertState::Kind::refreshConfirmation) + 1 == int(Alert::RefreshConfirmation));
    return alert ? Alert(int(alert->kind) + 1) : Alert::NoAlert;
}

// A role outside the enum is drawn as a plain button.
SampleSelectionScreenModel::ButtonRole SampleSelectionScreenModel::buttonRoleOf(SampleSelectionAlertContent::Role role)
{
    switch (role) {
    case SampleSelectionAlertContent::Role::none: return ButtonRole::PlainButton;
    case SampleSelectionAlertContent::Role::cancel: return ButtonRole::CancelButton;
    case SampleSelectionAlertContent::Role::destructive: return ButtonRole::DestructiveButton;
    }
    return ButtonRole::PlainButton;
}

SampleSelectionScreenModel::Alert SampleSelectionScreenModel::alertId() const
{
    return alertOf(m_viewModel ? m_viewModel->alertState() : std::nullopt);
}

QString SampleSelectionScreenModel::alertTitle() const
{
    return fromAlert<QString>([](const SampleSelectionAlertContent &c) { return c.title; });
}

QString SampleSelectionScreenModel::alertMessage() const
{
    return fromAlert<QString>([](const SampleSelectionAlertContent &c) { return c.message; });
}

// Built anew on each read, in the order the content gives. The role goes out as the number of this
// class's ButtonRole, which QML can compare with the enum.
QVariantList SampleSelectionScreenModel::alertButtons() const
{
    QVariantList buttons;
    if (const auto content = alertContent())
        for (const SampleSelectionAlertContent::Button &button : content->buttons)
            buttons << QVariantMap{{QStringLiteral("actionId"), button.actionId},
                                   {QStringLiteral("label"), button.label},
                                   {QStringLiteral("role"), int(buttonRoleOf(button.role))}};
    return buttons;
}

bool SampleSelectionScreenModel::alertHasNameField() const
{
    return fromAlert<bool>([](const SampleSelectionAlertContent &c) { return c.hasNameField; });
}

QString SampleSelectionScreenModel::alertNamePlaceholder() const
{
    return fromAlert<QString>([](const SampleSelectionAlertContent &c) { return c.namePlaceholder; });
}

bool SampleSelectionScreenModel::isValidProjectName(const QString &name)
{
    return ProjectNameValidator::validate(name) == ProjectNameValidator::ValidationResult::valid;
}

// Runs the action of the pressed alert button, found by the id that SampleSelectionAlertContent
// put on it. An id missing from the table does nothing and leaves the alert open. The text matters
// to "rename" alone.
void SampleSelectionScreenModel::alertAction(const QString &actionId, const QString &text)
{
    if (!m_viewModel)
        return;
    SampleSelectionViewModel &vm = *m_viewModel;
    // The entries hold vm and text by reference, which works because the chosen one runs before
    // this method returns. They must not be stored or run later.
    const QHash<QString, std::function<void()>> actions{
        {QStringLiteral("dismiss"), [&] { vm.dismissAlert(); }},
        // Cancel of the leave question: playback paused for it resumes.
        {QStringLiteral("cancelExit"), [&] { vm.dismissAlert(); }},
        {QStringLiteral("rename"),
         [&] {
             // A refused name leaves the alert open, so the user can correct it.
             if (vm.renameProject(text))
                 vm.dismissAlert();
         }},
        {QStringLiteral("confirmSave"), [&] { vm.confirmSave(); }},
        {QStringLiteral("discardAndLeave"), [&] { vm.discardChangesAndLeave(); }},
        {QStringLiteral("saveAndLeave"), [&] { vm.saveAndLeave(); }},
        {QStringLiteral("declineTutorial"), [&] { vm.declineFirstOpenTutorial(); }},
        {QStringLiteral("startTutorial"), [&] { vm.acceptFirstOpenTutorial(); }},
        {QStringLiteral("downloadM4A"),
         [&] {
             // Closed before the download starts, so an alert raised by the download itself would
             // not be wiped by this call.
             vm.dismissAlert();
             vm.downloadStems(AudioExportFormat::m4a);
         }},
        {QStringLiteral("downloadWAV"),
         [&] {
             vm.dismissAlert();
             vm.downloadStems(AudioExportFormat::wav);
         }},
        {QStringLiteral("endTutorial"), [&] { vm.endTutorialFromAlert(); }},
        {QStringLiteral("continueTutorial"), [&] { vm.continueTutorial(); }},
        {QStringLiteral("keepMyVersion"), [&] { vm.keepMyVersion(); }},
        {QStringLiteral("loadServerVersion"), [&] { vm.loadServerVersion(); }},
        {QStringLiteral("cancelConflict"), [&] { vm.cancelConflictResolution(); }},
        {QStringLiteral("saveNewCopy"), [&] { vm.saveNewCopy(); }},
        {QStringLiteral("confirmRefresh"), [&] { vm.confirmRefresh(); }},
    };
    if (const auto action = actions.constFind(actionId); action != actions.constEnd())
        (*action)();
}

// Hands the finished files to QML, keyed by track id as dragExport and saveExport look them up. A
// track without a finished file has no entry.
QVariantMap SampleSelectionScreenModel::exportReadyURLs() const
{
    QVariantMap urls;
    if (m_viewModel)
        for (auto it = m_viewModel->exportReadyURLs().cbegin(); it != m_viewModel->exportReadyURLs().cend(); ++it)
            urls.insert(it.key(), it.value());
    return urls;
}

// The result tells whether a drag was started. Nothing is charged yet: that follows in
// chargeExport when the drop is accepted.
bool SampleSelectionScreenModel::dragExport(const QString &trackId)
{
    // Over the allowance, or not knowing it: nothing is handed over uncounted.
    if (!m_viewModel || !canExport())
        return false;
    return m_exportDrag.start(m_viewModel->exportReadyURLs().value(trackId), trackId);
}

void SampleSelectionScreenModel::saveExport(const QString &trackId)
{
    if (!m_viewModel || !canExport())
        return;
    const QUrl file = m_viewModel->exportReadyURLs().value(trackId);
    // A track without a finished file yields an empty URL, which is not local and ends here, as
    // does a file that has since been removed.
    if (!file.isLocalFile() || !QFileInfo::exists(file.toLocalFile()))
        return;
    [](QPointer<SampleSelectionScreenModel> self, QUrl file, QString trackId) -> QCoro::Task<> {
        const SavePanel::Result result = co_await SavePanel::saveAndReport(file);
        // Charged only when the file was really saved; a cancelled dialog costs nothing.
        if (self && result.savedTo)
            self->chargeExport(trackId);
    }(this, file, trackId);
}

// Both ways out, the accepted drop and the finished save, end here. The track is looked up again
// because it can be deleted while the drag or dialog is open, and then nothing is charged. The
// charge names the track together with its first sample.
void SampleSelectionScreenModel::chargeExport(const QString &trackId)
{
    if (!m_viewModel)
        return;
    // Held in a local list so that begin() and end() belong to the same one.
    const QList<V3Track> tracks = m_viewModel->tracks();
    const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const V3Track &t) { return t.id == trackId; });
    if (track != tracks.end() && !track->samples.isEmpty())
        m_exportCharge.chargeDrop(
            m_viewModel->projectState(), {trackId, track->samples.first().id},
            {.stem = track->stem, .trackCount = m_viewModel->selectedProject().analyticsTrackCount()});
}

void SampleSelectionScreenModel::goToSongEditor()
{
    if (!isEditorButtonEnabled())
        return;
    m_viewModel->createSong();
}

// --- tempo and key ---

int SampleSelectionScreenModel::bpm() const
{
    // 0 stands for no view model here, so it must not be used as a divisor; secPerBlock has its
    // own fallback.
    return m_viewModel ? int(m_viewModel->bpm()) : 0;
}

void SampleSelectionScreenModel::setBPM(int bpm)
{
    if (m_viewModel)
        m_viewModel->setBPM(bpm);
}

// Completes at once with fixed limits and needs no view model.
QCoro::Task<ClosedRange> SampleSelectionScreenModel::bpmRange()
{
    co_return ClosedRange{int(SampleSelectionViewModel::minBpm), int(SampleSelectionViewModel::maxBpm)};
}

int SampleSelectionScreenModel::semitoneOffset() const
{
    return m_viewModel ? m_viewModel->semitoneOffset() : 0;
}

ScaleKey SampleSelectionScreenModel::key() const
{
    return m_viewModel ? m_viewModel->key() : ScaleKey();
}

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
    // Tested before the wait only. Without a view model the caller gets an empty list, which looks
    // the same as a search that found nothing.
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

// Callers always get a usable reference: with no view model it is this object's own
// m_noPromptCache. The answer changes with the view model, so it has to be fetched again after
// promptCacheManagerChanged and not kept.
PromptCacheManager &SampleSelectionScreenModel::promptCacheManager()
{
    return m_viewModel ? m_viewModel->promptCacheManager() : m_noPromptCache;
}
