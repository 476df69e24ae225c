// Holds back an error line that came before. A script that fails in every
// step would otherwise print the same line sixty times a second and bury
// whatever came before, and so would two callbacks that fail in turns. Each
// distinct line is printed the first time; its repetitions are counted and
// told in one line ("lua error: the same error again 3,323 times in 60 s")
// when a line not seen lately comes, when they stop for a second (end_pass
// finds that), or every ten seconds while they go on. A count that does not
// follow its own error names it ("...in 10 s: main.lua:4: boom"). A line
// quiet for a second is forgotten: it is printed in full when it comes back.
// Main thread only; the times are OrvOs::monotonic_ns nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace OrvEngine {

class RepeatedLines {
public:
    using Print = std::function<void(const std::string& line)>;
    explicit RepeatedLines(Print print_) : print(std::move(print_)) {}
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;
    // The bursts still counted are told before the lines go.
    ~RepeatedLines() { tell_all(); }

    void line(const std::string& text, std::int64_t now_ns);
    // Tells the bursts that have stopped; called once per pass of the main loop.
    void end_pass(std::int64_t now_ns);

    static constexpr std::int64_t kQuietNs = 1'000'000'000;
    static constexpr std::int64_t kBurstNs = 10'000'000'000;
    // The distinct lines counted at once; the one seen longest ago goes
    // first (a script whose errors all differ holds no more).
    static constexpr std::size_t kMostLines = 16;

private:
    struct Seen {
        std::string text;
        std::uint64_t repeats = 0;
        std::int64_t burst_start_ns = 0;
        std::int64_t latest_ns = 0;
    };
    void tell(Seen& seen);
    void tell_all();

    Print print;
    std::vector<Seen> seen;  // in the order first printed
    // The error the last printed line was about: a count right after it
    // needs no name.
    std::string last_told;
};

}  // namespace OrvEngine
