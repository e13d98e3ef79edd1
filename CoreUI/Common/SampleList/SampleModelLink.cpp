/*
 * Ties a controller to its owner's model through a list of signal connections that each bind()
 * drops and builds anew. Changes of the prompt cache run the callback handed in, while the owner's
 * own signals reach slots of the receiver.
 */
#include "SampleModelLink.h"

#include <utility>

void SampleModelLink::disconnect()
{
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
}

void SampleModelLink::bind(QObject *context, SampleSelectable *model, QObject *receiver, std::function<void()> changed)
{
    // Without this a second bind would leave the controller following the old model as well as the
    // new one.
    disconnect();
    m_model = model;
    m_object = context;
    // Lets model() tell a destroyed owner, whose QPointer has become null, from a model bound
    // without an object.
    m_hasObject = context != nullptr;
    if (!model)
        return;
    PromptCacheManager *cache = &model->promptCacheManager();
    for (auto signal :
         {&PromptCacheManager::promptTextChanged, &PromptCacheManager::promptSearchResultsChanged,
          &PromptCacheManager::isSearchingByPromptChanged, &PromptCacheManager::defaultSamplesByStemChanged,
          &PromptCacheManager::promptCacheByStemChanged, &PromptCacheManager::invalidationCounterChanged,
          &PromptCacheManager::loadingDefaultStemsChanged, &PromptCacheManager::loadingMoreDefaultStemsChanged})
        m_connections.append(QObject::connect(cache, signal, receiver, changed));
    if (!context)
        return;
    // The owner's signals are known only by name; the receiver's slots of these names answer them.
    for (const auto &[signalName, slotName] : {std::pair("samplePreviewChanged()", "refreshMarks()"),
                                               std::pair("promptCacheManagerChanged()", "rebindModel()")}) {
        // The index is -1 for an owner that lacks the signal, so both signals are optional.
        const int signal = context->metaObject()->indexOfSignal(signalName);
        const int slot = receiver->metaObject()->indexOfMethod(slotName);
        if (signal >= 0 && slot >= 0)
            m_connections.append(QMetaObject::connect(context, signal, receiver, slot));
    }
}
