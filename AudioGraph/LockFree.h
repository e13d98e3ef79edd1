#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace AudioGraph {

// Single-producer single-consumer ring of trivially movable values. Push and pop never block or allocate.
template <typename T> class SpscQueue {
public:
    explicit SpscQueue(size_t capacity)
        : m_slots(capacity + 1)
    {
    }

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
template <typename T> class RtPublished {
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

    // Render thread: whether acquire() would give a newer value.
    bool hasPending() const { return m_pending.load(std::memory_order_acquire) != nullptr; }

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

// A small value of whole 64-bit words, written by one thread (the render thread) and read whole
// by others without locks: a reader retries while a write is under way.
template <typename T> class SeqLocked {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % sizeof(int64_t) == 0);
    static constexpr size_t kWords = sizeof(T) / sizeof(int64_t);

public:
    explicit SeqLocked(const T &value = T{}) { store(value); }

    // Writer thread only.
    void store(const T &value)
    {
        int64_t words[kWords];
        std::memcpy(words, &value, sizeof(T));
        m_seq.fetch_add(1, std::memory_order_acq_rel);
        for (size_t i = 0; i < kWords; ++i)
            m_words[i].store(words[i], std::memory_order_relaxed);
        m_seq.fetch_add(1, std::memory_order_release);
    }

    T load() const
    {
        int64_t words[kWords];
        uint32_t before = 0;
        do {
            before = m_seq.load(std::memory_order_acquire);
            for (size_t i = 0; i < kWords; ++i)
                words[i] = m_words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
        } while ((before & 1u) || before != m_seq.load(std::memory_order_relaxed));
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }

private:
    std::atomic<uint32_t> m_seq{0};
    std::atomic<int64_t> m_words[kWords];
};

// A float parameter shared between the control thread and the render thread.
class AtomicFloat {
public:
    explicit AtomicFloat(float value = 0.0f)
        : m_value(value)
    {
    }
    float load() const { return m_value.load(std::memory_order_relaxed); }
    void store(float value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<float> m_value;
};

} // namespace AudioGraph
