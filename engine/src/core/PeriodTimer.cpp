/*
 * Paces fixed steps by banking elapsed nanoseconds until a period is full, and times samples
 * against a movable start. Each is_due call restarts the measured gap, while the banked time
 * carries over between calls.
 */
#include "core/PeriodTimer.h"

#include "os/Os.h"

#include <algorithm>

namespace OrvEngine {

namespace {
constexpr std::int64_t kTicksPerSecond = 1000000000;
}

PeriodTimer::PeriodTimer(int rate_) : rate(rate_) {
    last_count = OrvOs::monotonic_ns();
    // A rate of 60 gives 16666666 ns, the remainder dropped; a rate of zero or less gives 1, so
    // the division by period stays valid.
    period = rate > 0 ? static_cast<std::uint64_t>(kTicksPerSecond) / static_cast<std::uint64_t>(rate) : 1;
}

bool PeriodTimer::is_due() {
    now_count = OrvOs::monotonic_ns();
    std::int64_t elapsed = now_count - last_count;
    last_count = OrvOs::monotonic_ns();
    std::uint64_t gained = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    // With period 10 and 4 banked, a gap of 35 adds only 20: the 24 pays for two due calls and
    // leaves 4.
    accumulated += std::min(gained, 2 * period);
    fraction = static_cast<float>(static_cast<double>(accumulated) / static_cast<double>(period));
    if (accumulated >= period) {
        accumulated -= period;
        fraction = 0.0f;
        return true;
    }
    return false;
}

std::uint64_t PeriodTimer::time_until_due() const {
    const std::int64_t elapsed = OrvOs::monotonic_ns() - last_count;
    // Capped as in is_due, so both agree on when a period is full.
    const std::uint64_t gained = elapsed > 0 ? std::min(static_cast<std::uint64_t>(elapsed), 2 * period) : 0;
    const std::uint64_t pending = accumulated + gained;
    return pending >= period ? 0 : period - pending;
}

FrameTimer::FrameTimer() {
    frequency = kTicksPerSecond;
    start_count = OrvOs::monotonic_ns();
}

FrameTimer& FrameTimer::instance() {
    static FrameTimer timer;
    return timer;
}

int FrameTimer::begin_sample() {
    samples.push_back({});
    now_count = OrvOs::monotonic_ns();
    samples.back().start =
        static_cast<float>(static_cast<double>(now_count - start_count) / static_cast<double>(frequency));
    return static_cast<int>(samples.size()) - 1;
}

float FrameTimer::end_sample(int index) {
    now_count = OrvOs::monotonic_ns();
    float t = static_cast<float>(static_cast<double>(now_count - start_count) / static_cast<double>(frequency));
    float duration = 0.0f;
    if (index >= 0 && index < static_cast<int>(samples.size()))
        duration = t - samples[static_cast<size_t>(index)].start;
    // Ending one sample drops them all and moves the time origin, so indices handed out earlier no
    // longer count.
    samples.clear();
    start_count = OrvOs::monotonic_ns();
    return duration;
}

}  // namespace OrvEngine
