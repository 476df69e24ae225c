// Fixed-rate clocks of the main loop. Both read the process's monotonic
// counter (OrvOs::monotonic_ns, nanosecond ticks), which tests replace to
// drive the loop with a fake clock.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

namespace OrvEngine {

class PeriodTimer {
public:
    explicit PeriodTimer(int rate);

    // True when a whole period has accumulated; consumes it. A gap longer
    // than two periods counts as two, so a stalled machine drops time
    // instead of catching up.
    bool is_due();
    // Nanoseconds until the next is_due would find a period; 0 when one is
    // due already. Reads the clock and changes nothing.
    std::uint64_t time_until_due() const;

    std::int64_t last_count = 0;
    std::int64_t now_count = 0;
    std::uint64_t period = 0;
    std::uint64_t accumulated = 0;
    int rate = 0;
    float fraction = 0.0f;
};

// Times the drawing operation; one per process. Not in the engine's record:
// only the engine's draw reads it, so nothing reaches it through the record.
class FrameTimer {
public:
    struct Sample {
        float start = 0.0f;
        float duration = 0.0f;
    };

    static FrameTimer& instance();
    int begin_sample();
    // Closes sample i and returns its duration in seconds; clears the samples.
    float end_sample(int index);

    std::int64_t start_count = 0;
    std::int64_t now_count = 0;
    std::int64_t frequency = 0;
    std::vector<Sample> samples;

private:
    FrameTimer();
};

}  // namespace OrvEngine

namespace OrvEngine {

// One pass's fixed steps: runs `step` for every due period, at most two; a
// third due period is consumed without a step. A step that answers false
// ends the pass's steps after it (the periods still due wait for the next
// pass). Returns the steps run.
template <typename Step>
int run_due_steps(PeriodTimer& timer, Step&& step) {
    int n = 0;
    while (timer.is_due()) {
        if (++n > 2)
            return 2;
        if constexpr (std::is_same_v<decltype(step()), bool>) {
            if (!step())
                return n;
        } else {
            step();
        }
    }
    return n;
}

}  // namespace OrvEngine
