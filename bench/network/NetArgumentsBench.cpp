// Encoding and decoding argument blocks against a plain memcpy of the same
// blocks. Prints, per list, encode+decode / memcpy.
#include "ArgumentEncoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 2000000;

// The clock is read only twice, outside the loop, so its cost is spread over all rounds. The
// result is in seconds, and rounds must be above zero because it is the divisor.
template <class Work>
double time_per_round(Work&& work, int rounds) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

void measure(const char* name, OrvNet::ArgumentList list, int rounds) {
    OrvNet::ArgumentList decoded;
    decoded.entries.reserve(8);
    auto codec = [&] {
        OrvNet::encode_arguments(list);
        benchmark::DoNotOptimize(list.block.data());
        decoded.parse(OrvNet::Bytes{list.block.data(), static_cast<std::uint32_t>(list.block.size())});
        benchmark::DoNotOptimize(decoded.entries.data());
        benchmark::ClobberMemory();
    };
    // Fills list.block before it is copied, so memcpy moves exactly as many bytes as the codec
    // produces.
    OrvNet::encode_arguments(list);
    std::vector<std::uint8_t> source = list.block, target(source.size());
    auto copy = [&] {
        // Exposes the buffer's address to the compiler; with the clobber below, the repeated
        // memcpy cannot be dropped as redundant.
        benchmark::DoNotOptimize(source.data());
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    };
    // One untimed run of each keeps first-use costs, such as cold caches, out of the averages.
    codec();
    copy();
    double c = time_per_round(codec, rounds);
    double m = time_per_round(copy, rounds);
    std::printf("%s: encode+decode / memcpy = %.2f (%.1f ns / %.1f ns)\n", name, c / m, c * 1e9, m * 1e9);
}

}  // namespace

int main() {
    unsigned seven = 7, uid = 123456;
    std::string abc = "abc", name = "soldier_heavy_red_01";
    std::vector<std::uint8_t> raw(1024, 0x5A);
    measure("kick(7, \"abc\")", OrvNet::make_arguments(&seven, abc), kRounds);
    measure("unit:create(uid, 20-character name)", OrvNet::make_arguments(&uid, name), kRounds);
    OrvNet::ArgumentList one_kib;
    // The size is cast to signed before negation, giving -1024; negating the unsigned size_t
    // itself would wrap around.
    one_kib.entries.push_back(OrvNet::Argument{-static_cast<std::int32_t>(raw.size()), raw.data()});
    measure("1 KiB raw argument", one_kib, kRounds);
    return 0;
}
