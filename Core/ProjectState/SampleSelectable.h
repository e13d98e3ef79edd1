#pragma once

#include "Core/API/Entity/V3Sample.h"
#include "Core/API/Entity/V3Stem.h"
#include "Core/PromptCache/PromptCacheManager.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

// What the shared sample picker and prompt search drive, in sample selection
// and in the editor alike. The first eight members are each model's own work;
// the prompt-search and default-sample members forward to the model's
// PromptCacheManager unless a model answers them itself. Main thread only.
class SampleSelectable {
public:
    virtual ~SampleSelectable() = default;

    // 0: one page of the stem's samples under the model's constraints.
    virtual QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                                      std::optional<QStringList> instruments,
                                                      std::optional<qint64> page, std::optional<qint64> pageSize,
                                                      CancellationToken token) = 0;
    // 1: the candidate tags the model accepts for the stem.
    virtual QStringList tagsForStem(const QStringList &tags, V3Stem stem) const = 0;
    // 2: the tags the model offers for the stem.
    virtual QStringList searchTags(V3Stem stem) const = 0;
    // 3: whether the picker starts from its own placeholder tags.
    virtual bool usesPlaceholderTags(V3Stem stem) const = 0;
    // 4 to 7: previews.
    virtual void startSamplePreview(const V3Sample &sample) = 0;
    virtual void stopSamplePreview() = 0;
    virtual bool isPreviewing(const V3Sample &sample) const = 0;
    virtual bool isLoadingSample(const V3Sample &sample) const = 0;

    // The manager the prompt-search and default-sample members forward to.
    virtual PromptCacheManager &promptCacheManager() = 0;
    const PromptCacheManager &promptCacheManager() const
    {
        return const_cast<SampleSelectable *>(this)->promptCacheManager();
    }

    // 8 to 25.
    virtual QString promptText() const { return promptCacheManager().promptText(); }
    virtual void setPromptText(const QString &text) { promptCacheManager().setPromptText(text); }
    virtual QList<V3Sample> promptSearchResults() const { return promptCacheManager().promptSearchResults(); }
    virtual bool isSearchingByPrompt() const { return promptCacheManager().isSearchingByPrompt(); }
    virtual void performPromptSearch(V3Stem stem) { promptCacheManager().performPromptSearch(stem); }
    virtual void cancelPromptSearch() { promptCacheManager().cancelPromptSearch(); }
    virtual void clearPromptSearch(V3Stem stem) { promptCacheManager().clearPromptSearch(stem); }
    virtual void appendPromptText(const QString &text) { promptCacheManager().appendPromptText(text); }
    virtual QStringList tagsInPrompt(V3Stem stem) const { return promptCacheManager().tagsInPrompt(stem); }
    virtual QMap<V3Stem, QList<V3Sample>> defaultSamplesByStem() const
    {
        return promptCacheManager().defaultSamplesByStem();
    }
    virtual QMap<V3Stem, PromptCacheEntry> promptCacheByStem() const
    {
        return promptCacheManager().promptCacheByStem();
    }
    virtual int invalidationCounter() const { return promptCacheManager().invalidationCounter(); }
    virtual bool isLoadingDefaultSamples(V3Stem stem) const
    {
        return promptCacheManager().isLoadingDefaultSamples(stem);
    }
    virtual void loadDefaultSamples(V3Stem stem) { promptCacheManager().loadDefaultSamples(stem); }
    virtual void loadMoreDefaultSamples(V3Stem stem) { promptCacheManager().loadMoreDefaultSamples(stem); }
    virtual bool isLoadingMoreDefaultSamples(V3Stem stem) const
    {
        return promptCacheManager().isLoadingMoreDefaultSamples(stem);
    }
    virtual void restoreCachedPrompt(V3Stem stem) { promptCacheManager().restoreCachedPrompt(stem); }
};
