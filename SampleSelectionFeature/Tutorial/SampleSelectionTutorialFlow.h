#pragma once

#include "Core/Client/AnalyticsClient.h"
#include "SampleSelectionFeature/SampleSelectionTypes.h"

class SampleTrackEditing;

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

// The tutorial of sample selection: the first-open prompt (once per model, until the user
// answers it), the tip shown and the order of the tips, which skips those the project cannot
// show (no track to swipe, no stem to add). Main thread only.
class SampleSelectionTutorialFlow : public QObject {
    Q_OBJECT

public:
    // What the order of the tips asks of the project.
    struct Project {
        std::function<bool()> hasTracks;
        std::function<bool()> canAddStem;
    };

    // Whether the screen was ever opened is read here, once.
    SampleSelectionTutorialFlow(Project project, AnalyticsClient analytics, QObject *parent = nullptr);

    bool isFirstOpen() const { return m_isFirstOpen; }
    // The screen was opened: remembered for good, the prompt never comes again.
    void markOpened();
    // True the first time it is asked on a first open: the caller raises the prompt.
    bool takeFirstOpenPrompt();
    // The prompt's answers; `closePrompt` closes it between the mark and the tips.
    void declineFirstOpen(const std::function<void()> &closePrompt);
    void acceptFirstOpen(const std::function<void()> &closePrompt);

    const std::optional<SampleSelectionTutorialStep> &currentStep() const { return m_currentStep; }
    void setCurrentStep(std::optional<SampleSelectionTutorialStep> step);
    // A new session of tips: the add tip first when the project has no track and a stem can be added.
    void start();
    // The tip after the current one; none ends the tutorial as completed.
    void advance();
    // The step that follows `step` for this project; none ends the tutorial.
    std::optional<SampleSelectionTutorialStep> stepAfter(SampleSelectionTutorialStep step) const;
    // Ended by the user: no tip, the outcome "skipped".
    void skip();
    // The tips start over where they are (a new session for the screen's tip).
    void restartTips();
    const QUuid &sessionID() const { return m_sessionID; }
    // The tips that wait for an edit follow the editing: the add tip goes while its add runs and
    // comes back when none went in, the replace tip goes while its swap runs and the tutorial
    // moves on once it swapped, a deletion moves the delete tip on.
    void follow(const SampleTrackEditing &editing);
    bool didStartWithAdd() const { return m_didStartWithAdd; }

signals:
    void isFirstOpenChanged();
    void currentStepChanged();
    void sessionIDChanged();

private:
    void newSession();
    void addStarted(V3Stem stem);
    void addEnded(V3Stem stem, bool added);
    void swapStarted(const QString &trackId);
    void swapEnded(const QString &trackId, bool swapped);
    void trackDeleted();

    const Project m_project;
    const AnalyticsClient m_analytics;
    bool m_isFirstOpen = false;
    bool m_hasPromptedFirstOpen = false;
    std::optional<SampleSelectionTutorialStep> m_currentStep;
    QUuid m_sessionID = QUuid::createUuid();
    bool m_didStartWithAdd = false;
    // The edit whose tip went while it runs.
    std::optional<V3Stem> m_addHoldingTip;
    std::optional<QString> m_swapHoldingTip;
};
