// Holds back an error line that repeats the one before it. A script that
// fails in every step would otherwise print the same line sixty times a
// second and bury whatever came before. The first line is printed; the
// repetitions are counted and told in one line ("lua error: the same error
// again 3,323 times in 60 s") when a different line comes, when they stop
// for a second (end_pass finds that), or every ten seconds while they go on.
// Main thread only; the times are OrvOs::monotonic_ns nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace OrvEngine {

class RepeatedLines {
public:
    using Print = std::function<void(const std::string& line)>;
    explicit RepeatedLines(Print print_) : print(std::move(print_)) {}
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;
    // A burst still counted is told before the lines go.
    ~RepeatedLines() { tell_repeats(); }

    void line(const std::string& text, std::int64_t now_ns);
    // Tells a burst that has stopped; called once per pass of the main loop.
    void end_pass(std::int64_t now_ns);

    static constexpr std::int64_t kQuietNs = 1'000'000'000;
    static constexpr std::int64_t kBurstNs = 10'000'000'000;

private:
    void tell_repeats();

    Print print;
    std::string last;
    std::uint64_t repeats = 0;
    std::int64_t burst_start_ns = 0;
    std::int64_t latest_ns = 0;
};

}  // namespace OrvEngine
