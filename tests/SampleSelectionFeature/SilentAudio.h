#pragma once

// The sample selection model's audio side for tests that need none: no files, no
// sequencer, no audio session.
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
