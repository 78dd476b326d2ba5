// Monotonic time. The clock is the backend's, so tests run on virtual time.
#pragma once

#include <compare>
#include <cstdint>

namespace platform {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below 1,000,000,000

    static constexpr Duration from_nanos(std::uint64_t ns) {
        return {ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
    }
    static constexpr Duration seconds(std::uint64_t s) { return {s, 0}; }
    static constexpr Duration millis(std::uint64_t ms) { return from_nanos(ms * 1'000'000u); }
    constexpr std::uint64_t total_nanos() const { return secs * 1'000'000'000u + nanos; }
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// A reading of the monotonic clock (seconds and nanoseconds since an
// arbitrary start).
struct Instant {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

Instant monotonic_now();
// Time since `earlier`; zero when it lies in the future.
Duration monotonic_elapsed(Instant earlier);

}  // namespace platform
