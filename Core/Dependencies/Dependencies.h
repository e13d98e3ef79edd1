#pragma once

// The process-wide container of dependency values.
//
// A value type opts in by specialising DependencyKey<T> (usually through
// ClientDependencyKey<T>), anywhere above Core:
//
//   template <> struct DependencyKey<V3APIClient> : ClientDependencyKey<V3APIClient> {};
//
// The first read of a value that nobody set builds it from the key: the live
// value, or the test value once a test has called Dependencies::useTestValues().
// Tests swap values for the lifetime of a scope:
//
//   auto scope = Dependencies::override([&](Dependencies &d) { d.set<KeyChainClient>(fake); });
//
// Reading and writing are thread-safe; values are handed out as copies.

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <utility>

template <typename T> struct DependencyKey;

// The common key of a client record: T::live() and T::unimplemented().
template <typename T> struct ClientDependencyKey {
    using Value = T;
    static T liveValue() { return T::live(); }
    static T testValue() { return T::unimplemented(); }
};

template <typename T> using DependencyValue = typename DependencyKey<T>::Value;

class Dependencies {
public:
    class Scope {
    public:
        Scope(Scope &&other) noexcept
            : m_saved(std::move(other.m_saved))
            , m_active(std::exchange(other.m_active, false))
        {
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        Scope &operator=(Scope &&) = delete;
        ~Scope();

    private:
        friend class Dependencies;
        explicit Scope(std::map<std::type_index, std::any> saved)
            : m_saved(std::move(saved))
            , m_active(true)
        {
        }
        std::map<std::type_index, std::any> m_saved;
        bool m_active = false;
    };

    static Dependencies &current();

    // The value of T: the one set, else the key's live (or test) value, built once.
    template <typename T> DependencyValue<T> get()
    {
        if (auto value = find<T>())
            return *value;
        // One builder at a time, so a value is built once even when threads race
        // to the first read; recursive, because a live value may read others.
        std::lock_guard build(m_buildMutex);
        if (auto value = find<T>())
            return *value;
        DependencyValue<T> made = m_testValues.load() ? DependencyKey<T>::testValue() : DependencyKey<T>::liveValue();
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)), made);
        return std::any_cast<DependencyValue<T>>(it->second);
    }

    template <typename T> void set(DependencyValue<T> value)
    {
        std::lock_guard lock(m_mutex);
        m_values.insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
    }

    // Runs `change` on the container and undoes every change when the scope ends.
    [[nodiscard]] static Scope override(const std::function<void(Dependencies &)> &change);

    // From now on, values that nobody set are the keys' test values. Values
    // already built stay; call it before the first read (initTestCase).
    static void useTestValues();

private:
    Dependencies() = default;

    template <typename T> std::optional<DependencyValue<T>> find()
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return std::nullopt;
        return std::any_cast<DependencyValue<T>>(it->second);
    }

    std::recursive_mutex m_buildMutex;
    std::mutex m_mutex;
    std::map<std::type_index, std::any> m_values;
    std::atomic<bool> m_testValues{false};
};

// The failure of a test value's operation: "Unimplemented: 'Client.operation'".
class UnimplementedError : public std::logic_error {
public:
    explicit UnimplementedError(const char *operation);
};
