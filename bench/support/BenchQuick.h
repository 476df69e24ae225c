// ORV_BENCH_QUICK=1 (as scripts/test runs every benchmark): a round or two
// instead of the measured count, so a run shows the benchmark still works;
// its figures then mean nothing. Benchmarks built on Google Benchmark take
// its own BENCHMARK_MIN_TIME instead.
#pragma once

#include <cstdlib>

namespace OrvBench {

inline bool quick() {
    const char* value = std::getenv("ORV_BENCH_QUICK");
    return value && *value && *value != '0';
}

// The measured count, or quick_count under ORV_BENCH_QUICK.
inline int rounds(int measured, int quick_count = 2) { return quick() ? quick_count : measured; }

// A Google Benchmark minimum time in seconds that ORV_BENCH_QUICK cuts short.
inline double min_time(double measured) { return quick() ? 0.01 : measured; }

}  // namespace OrvBench
