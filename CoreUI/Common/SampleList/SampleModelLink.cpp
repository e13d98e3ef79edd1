#include "SampleModelLink.h"

void SampleModelLink::disconnect()
{
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
}

void SampleModelLink::bind(QObject *context, SampleSelectable *model, QObject *receiver, std::function<void()> changed)
{
    disconnect();
    m_model = model;
    m_object = context;
    m_hasObject = context != nullptr;
    if (!model)
        return;
    PromptCacheManager *cache = &model->promptCacheManager();
    for (auto signal : {&PromptCacheManager::promptTextChanged, &PromptCacheManager::promptSearchResultsChanged,
                        &PromptCacheManager::isSearchingByPromptChanged, &PromptCacheManager::defaultSamplesByStemChanged,
                        &PromptCacheManager::promptCacheByStemChanged, &PromptCacheManager::invalidationCounterChanged,
                        &PromptCacheManager::loadingDefaultStemsChanged, &PromptCacheManager::loadingMoreDefaultStemsChanged})
        m_connections.append(QObject::connect(cache, signal, receiver, changed));
    if (context) {
        // The owner's signal is known only by name; the receiver's refreshMarks() slot answers it.
        const int signal = context->metaObject()->indexOfSignal("samplePreviewChanged()");
        const int slot = receiver->metaObject()->indexOfMethod("refreshMarks()");
        if (signal >= 0 && slot >= 0)
            m_connections.append(QMetaObject::connect(context, signal, receiver, slot));
    }
}
