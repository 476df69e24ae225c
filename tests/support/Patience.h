// How long a test waits for an event before it calls the event lost. Only a
// fault makes a test wait this long: a busy two-core machine merely takes
// longer, and the sanitizer builds run several times slower, so their waits
// are longer still.
#pragma once

#include <chrono>

namespace OrvTestSupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

// A wait's limit: what a loaded machine needs, times the build's slowdown.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> patience(std::chrono::duration<Rep, Period> limit) {
    return limit * kSlowdown;
}

}  // namespace OrvTestSupport
