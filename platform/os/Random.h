// The pseudo-random generator content relies on: the classic C runtime linear
// congruential generator (state * 214013 + 2531011, 15-bit results), so that
// seeded sequences are identical on every platform. glibc's rand() differs
// and is never used.
#pragma once

#include <cstdint>

namespace OrvOs {

class Random {
public:
    static constexpr int max_value = 32767;

    explicit Random(std::uint32_t seed = 1) : state_(seed) {}
    void seed(std::uint32_t seed) { state_ = seed; }
    // 0 .. 32767
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }
    std::uint32_t state() const { return state_; }

private:
    std::uint32_t state_;
};

// The engine-wide generator (main thread only, like the C runtime's). Not in
// the engine's record: it lives below the engine, and every caller draws from
// the one seeded sequence, as from the C runtime's.
Random& engine_random();
inline int rand() { return engine_random().next(); }
inline void srand(std::uint32_t seed) { engine_random().seed(seed); }

}  // namespace OrvOs
