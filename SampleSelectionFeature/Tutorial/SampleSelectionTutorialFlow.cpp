/*
 * Decides which tutorial step is current and moves it on by button or by what the user does to
 * tracks. start() opens a session and picks the first step, and stepAfter() finds each following
 * one that suits the project. An add or swap begun on its own tip hides the tip, and the matching
 * end signal decides what comes next. Views follow through the change signals, and an empty
 * current step means no tip is shown.
 */
#include "SampleSelectionFeature/Tutorial/SampleSelectionTutorialFlow.h"

#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Task/MainThread.h"
#include "SampleSelectionFeature/Editing/SampleTrackEditing.h"

SampleSelectionTutorialFlow::SampleSelectionTutorialFlow(Project project, AnalyticsClient analytics, QObject *parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_analytics(std::move(analytics))
    , m_isFirstOpen(!Dependencies::current().get<UserDefaultsClient>().hasOpenedSampleSelection())
{
}

void SampleSelectionTutorialFlow::markOpened()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The stored flag is written on each call, while the flag in memory changes, and signals, only
    // the first time.
    const UserDefaultsClient defaults = Dependencies::current().get<UserDefaultsClient>();
    if (defaults.setHasOpenedSampleSelection)
        defaults.setHasOpenedSampleSelection(true);
    if (!m_isFirstOpen)
        return;
    m_isFirstOpen = false;
    emit isFirstOpenChanged();
}

bool SampleSelectionTutorialFlow::takeFirstOpenPrompt()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Returns true at most once per object, so asking again while the prompt is still unanswered
    // does not open a second one.
    if (!m_isFirstOpen || m_hasPromptedFirstOpen)
        return false;
    m_hasPromptedFirstOpen = true;
    return true;
}

void SampleSelectionTutorialFlow::declineFirstOpen(const std::function<void()> &closePrompt)
{
    markOpened();
    closePrompt();
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::skipped});
}

void SampleSelectionTutorialFlow::acceptFirstOpen(const std::function<void()> &closePrompt)
{
    markOpened();
    closePrompt();
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::TutorialBegin{AnalyticsEvent::TutorialSource::firstOpen});
    // Comes after markOpened() and closePrompt(), so the first tip appears once the first open is
    // settled and the prompt has been told to close.
    start();
}

void SampleSelectionTutorialFlow::setCurrentStep(std::optional<SampleSelectionTutorialStep> step)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_currentStep == step)
        return;
    m_currentStep = step;
    emit currentStepChanged();
}

void SampleSelectionTutorialFlow::newSession()
{
    m_sessionID = QUuid::createUuid();
    emit sessionIDChanged();
}

void SampleSelectionTutorialFlow::start()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The new id is in place before the step changes, so a listener to currentStepChanged already
    // reads the new session.
    newSession();
    SampleSelectionTutorialStep first = SampleSelectionTutorialStep::replaceSwipe;
    // Without tracks there is nothing to replace, so the tour begins with add, or with bpm if no
    // stem can be added. m_didStartWithAdd remembers the first case for stepAfter().
    if (!m_project.hasTracks()) {
        const bool canAdd = m_project.canAddStem();
        m_didStartWithAdd = canAdd;
        first = canAdd ? SampleSelectionTutorialStep::add : SampleSelectionTutorialStep::bpm;
    } else {
        m_didStartWithAdd = false;
    }
    setCurrentStep(first);
}

std::optional<SampleSelectionTutorialStep>
SampleSelectionTutorialFlow::stepAfter(SampleSelectionTutorialStep step) const
{
    using Step = SampleSelectionTutorialStep;
    // A tour that began with add goes back to replaceSwipe afterwards, where the plain order would
    // carry on past it.
    std::optional<Step> candidate =
        step == Step::add && m_didStartWithAdd ? std::optional(Step::replaceSwipe) : nextTutorialStep(step);
    const bool hasTracks = m_project.hasTracks();
    // Passes over steps that do not fit: those about a track need at least one, and add needs room
    // for a stem and must not have opened the tour. bpm, key and songEditor always fit, so
    // reaching one ends the search.
    while (candidate) {
        switch (*candidate) {
        case Step::bpm:
        case Step::key:
        case Step::songEditor: return candidate;
        case Step::replaceSwipe:
        case Step::deleteSwipe:
        case Step::effectsAndSamples:
            if (hasTracks)
                return candidate;
            break;
        case Step::add:
            if (m_project.canAddStem() && !m_didStartWithAdd)
                return candidate;
            break;
        }
        candidate = nextTutorialStep(*candidate);
    }
    return std::nullopt;
}

void SampleSelectionTutorialFlow::advance()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Without a current tip nothing happens, so a repeated call after the last step does not
    // report completion twice.
    if (!m_currentStep)
        return;
    const std::optional<SampleSelectionTutorialStep> next = stepAfter(*m_currentStep);
    setCurrentStep(next);
    if (!next && m_analytics.track)
        m_analytics.track(AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::completed});
}

void SampleSelectionTutorialFlow::skip()
{
    MELVARON_ASSERT_MAIN_THREAD();
    setCurrentStep(std::nullopt);
    if (m_analytics.track)
        m_analytics.track(AnalyticsEvent::TutorialComplete{AnalyticsEvent::TutorialOutcome::skipped});
}

void SampleSelectionTutorialFlow::restartTips()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The current step stays as it is; only the session changes, giving tips built from it new
    // ids.
    newSession();
}

void SampleSelectionTutorialFlow::follow(const SampleTrackEditing &editing)
{
    // Call once per editing object, because a second call would connect every handler twice. Qt
    // drops the connections when either object is destroyed.
    connect(&editing, &SampleTrackEditing::stemAddStarted, this, &SampleSelectionTutorialFlow::addStarted);
    connect(&editing, &SampleTrackEditing::stemAddEnded, this, &SampleSelectionTutorialFlow::addEnded);
    connect(&editing, &SampleTrackEditing::trackSwapStarted, this, &SampleSelectionTutorialFlow::swapStarted);
    connect(&editing, &SampleTrackEditing::trackSwapEnded, this, &SampleSelectionTutorialFlow::swapEnded);
    connect(&editing, &SampleTrackEditing::trackDeleted, this, &SampleSelectionTutorialFlow::trackDeleted);
}

void SampleSelectionTutorialFlow::addStarted(V3Stem stem)
{
    if (m_currentStep != SampleSelectionTutorialStep::add)
        return;
    // Remembers which add hid the tip, since adds of other stems may end first.
    m_addHoldingTip = stem;
    setCurrentStep(std::nullopt);
}

void SampleSelectionTutorialFlow::addEnded(V3Stem stem, bool added)
{
    // An empty holder also differs from the stem, so adds begun outside the add tip are ignored.
    // If a bass add hid the tip, the end of a drums add changes nothing; the end of the bass add
    // moves on when it succeeded and brings the add tip back when it failed.
    if (m_addHoldingTip != stem)
        return;
    m_addHoldingTip.reset();
    setCurrentStep(added ? stepAfter(SampleSelectionTutorialStep::add)
                         : std::optional(SampleSelectionTutorialStep::add));
}

void SampleSelectionTutorialFlow::swapStarted(const QString &trackId)
{
    if (m_currentStep != SampleSelectionTutorialStep::replaceSwipe)
        return;
    m_swapHoldingTip = trackId;
    setCurrentStep(std::nullopt);
}

void SampleSelectionTutorialFlow::swapEnded(const QString &trackId, bool swapped)
{
    // Only the swap that hid the tip may move the tour on; the track id tells it from others.
    if (m_swapHoldingTip != trackId)
        return;
    m_swapHoldingTip.reset();
    // A failed swap leaves the tip gone, as it went when pressed.
    if (swapped)
        setCurrentStep(stepAfter(SampleSelectionTutorialStep::replaceSwipe));
}

void SampleSelectionTutorialFlow::trackDeleted()
{
    // A deletion during any other step leaves the tour where it is.
    if (m_currentStep == SampleSelectionTutorialStep::deleteSwipe)
        advance();
}
