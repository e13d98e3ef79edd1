#pragma once

// What the sample selection model reads, for tests that need none of it: an audio side with no
// files, no sequencer and no audio session; the defaults after a first visit; analytics that keeps
// nothing.
#include "Core/Client/AnalyticsClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include <QUuid>

inline SampleSelectionAudio silentAudio()
{
    SampleSelectionAudio audio;
    audio.fetchProjectFiles = [](V3Project, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> { co_return {}; };
    audio.fetchFiles = [](QStringList, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> { co_return {}; };
    audio.makeSequencer = [](double, ScaleKey) -> std::shared_ptr<AudioSequencing> { return nullptr; };
    audio.addSessionListener = [](AudioSessionListenerCallbacks) {
        return AudioSessionListenerToken{QUuid::createUuid()};
    };
    audio.removeSessionListener = [](AudioSessionListenerToken) {};
    return audio;
}

// What sample selection reads of the defaults, as after its first visit with no pack left out.
inline UserDefaultsClient visitedSelectionDefaults()
{
    UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
    defaults.hasOpenedSampleSelection = [] { return true; };
    defaults.setHasOpenedSampleSelection = [](bool) {};
    defaults.excludedPackHistory = [] { return QStringList(); };
    defaults.setExcludedPackHistory = [](const QStringList &) {};
    return defaults;
}

// Analytics that takes every event and keeps none.
inline AnalyticsClient ignoredAnalytics()
{
    AnalyticsClient analytics = AnalyticsClient::unimplemented();
    analytics.track = [](const AnalyticsEvent &) {};
    return analytics;
}
