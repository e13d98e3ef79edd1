#pragma once

// The five hooks of a sample picker's prompt cache as sample selection and the song
// editor set them: the prompt search runs through the service and is tracked as the
// editor's, pages and tags come from the owner's model, the project from `projectContext`,
// and a failed search tells the user (a notice, shown as a toast). The cache may see a
// search end after its owner: every hook checks that `owner` is still there before it
// touches the model.

#include "Core/Client/AnalyticsEvent.h"
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "V3APIClient/V3APIClient.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct PromptCacheSource {
    V3APIClient api;
    std::function<void(const AnalyticsEvent &)> track; // may be empty
    AnalyticsEvent::Editor editor;
    std::function<std::optional<PromptCacheManager::ProjectContext>()> projectContext;
};

// `owner` is the QObject that is `samples`; `source.projectContext` is called only while it lives.
void setPromptCacheHooks(PromptCacheManager &manager, QObject *owner, SampleSelectable &samples,
                         PromptCacheSource source);

QString promptSearchFailedText();
