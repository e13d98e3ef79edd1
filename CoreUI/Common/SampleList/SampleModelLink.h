#pragma once

// How a sample widget's controller reaches its owner's model: the owner (a QObject that
// also derives from SampleSelectable) is set as `context`. The controller follows the
// model's prompt cache through its signals, and the owner's preview marks through its
// signal samplePreviewChanged(), which an owner emits whenever isPreviewing() or
// isLoadingSample() may answer differently. An owner whose promptCacheManager() can
// become another manager (one that forwards to a model handed in later) emits
// promptCacheManagerChanged(), and the controller binds to the new one.

#include "Core/ProjectState/SampleSelectable.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class SampleModelLink {
public:
    SampleModelLink() = default;
    SampleModelLink(const SampleModelLink &) = delete;
    SampleModelLink &operator=(const SampleModelLink &) = delete;
    ~SampleModelLink() { disconnect(); }

    // `context` may be null, or any QObject; it counts only when it is a SampleSelectable.
    // `changed` runs for every change of the prompt cache; the owner's samplePreviewChanged()
    // calls the receiver's refreshMarks() slot, its promptCacheManagerChanged() the
    // receiver's rebindModel() slot.
    void bind(QObject *context, SampleSelectable *model, QObject *receiver, std::function<void()> changed);

    SampleSelectable *model() const { return m_object || !m_hasObject ? m_model : nullptr; }
    QObject *object() const { return m_object; }

    static SampleSelectable *resolve(QObject *context) { return dynamic_cast<SampleSelectable *>(context); }

private:
    void disconnect();

    SampleSelectable *m_model = nullptr;
    QPointer<QObject> m_object;
    bool m_hasObject = false;
    QList<QMetaObject::Connection> m_connections;
};
