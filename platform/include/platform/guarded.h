// A value behind its own lock, reachable only while the lock is held.
#pragma once

#include <mutex>
#include <utility>

namespace platform {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs `f` on the value with the lock held; keep it to one read,
    // replacement or take.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Replaces the value; the previous one is released after the lock.
    void replace(T value) {
        T previous = [&] {
            std::lock_guard lock(mutex_);
            return std::exchange(value_, std::move(value));
        }();
    }

    // Takes the value out, leaving a default one.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace platform
