#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace AudioGraph {

// Single-producer single-consumer ring of trivially movable values. Push and pop never block or allocate.
template <typename T>
class SpscQueue {
public:
    explicit SpscQueue(size_t capacity) : m_slots(capacity + 1) {}

    bool push(const T &value)
    {
        const size_t head = m_head.load(std::memory_order_relaxed);
        const size_t next = (head + 1) % m_slots.size();
        if (next == m_tail.load(std::memory_order_acquire))
            return false;
        m_slots[head] = value;
        m_head.store(next, std::memory_order_release);
        return true;
    }

    std::optional<T> pop()
    {
        const size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return std::nullopt;
        T value = m_slots[tail];
        m_tail.store((tail + 1) % m_slots.size(), std::memory_order_release);
        return value;
    }

    bool empty() const { return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire); }

private:
    std::vector<T> m_slots;
    std::atomic<size_t> m_head{0};
    std::atomic<size_t> m_tail{0};
};

// A value written by the control thread and read by the render thread without locks.
// The control thread publishes a new value; the render thread picks it up at its next acquire()
// and hands the old one back; the control thread frees handed-back values at its next publish()
// or collect(), so nothing is ever freed on the render thread.
template <typename T>
class RtPublished {
public:
    RtPublished() = default;
    RtPublished(const RtPublished &) = delete;
    RtPublished &operator=(const RtPublished &) = delete;
    ~RtPublished()
    {
        collect();
        delete m_pending.load();
        delete m_current;
    }

    // Control thread.
    void publish(T value)
    {
        collect();
        auto *slot = new Slot{std::move(value), nullptr};
        delete m_pending.exchange(slot, std::memory_order_acq_rel);
    }

    void collect()
    {
        Slot *slot = m_retired.exchange(nullptr, std::memory_order_acquire);
        while (slot) {
            Slot *next = slot->next;
            delete slot;
            slot = next;
        }
    }

    // Render thread. Null until something was published.
    T *acquire()
    {
        if (Slot *fresh = m_pending.exchange(nullptr, std::memory_order_acq_rel)) {
            if (m_current) {
                m_current->next = m_retired.load(std::memory_order_relaxed);
                while (!m_retired.compare_exchange_weak(m_current->next, m_current, std::memory_order_release,
                                                        std::memory_order_relaxed)) {
                }
            }
            m_current = fresh;
        }
        return m_current ? &m_current->value : nullptr;
    }

private:
    struct Slot {
        T value;
        Slot *next;
    };
    std::atomic<Slot *> m_pending{nullptr};
    Slot *m_current = nullptr;
    std::atomic<Slot *> m_retired{nullptr};
};

// A float parameter shared between the control thread and the render thread.
class AtomicFloat {
public:
    explicit AtomicFloat(float value = 0.0f) : m_value(value) {}
    float load() const { return m_value.load(std::memory_order_relaxed); }
    void store(float value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<float> m_value;
};

} // namespace AudioGraph
