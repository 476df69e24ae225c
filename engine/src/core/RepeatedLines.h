// Holds back an error line that came before. A script that fails in every
// step would otherwise print the same line sixty times a second and bury
// whatever came before, and so would two callbacks that fail in turns. Each
// distinct line is printed the first time; its repetitions are counted and
// told in one line ("lua error: the same error again 3,323 times in 60 s")
// when a line not seen lately comes, when they stop for a second (end_pass
// finds that), or every ten seconds while they go on. A count that does not
// follow its own error names it ("...in 10 s: main.lua:4: boom"): follows it
// in the output, where a script's own print between the two counts as much
// as another error does. A line quiet for a second is forgotten: it is
// printed in full when it comes back.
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
    // How many texts the output has received so far (OrvOs::reports_sent):
    // what came there after this one's own last line. Without it only the
    // lines printed here count.
    using Sent = std::function<std::uint64_t()>;
    explicit RepeatedLines(Print print_, Sent sent_ = {}) : print(std::move(print_)), sent(std::move(sent_)) {}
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
    // Prints a line about the error `about`.
    void emit(const std::string& line, const std::string& about);
    // True while the output's last text is a line about `text`.
    bool follows(const std::string& text) const;

    Print print;
    Sent sent;
    std::vector<Seen> seen;  // in the order first printed
    // The error the last printed line was about, and the output's count
    // right after it: a count that still follows it needs no name.
    std::string last_told;
    std::uint64_t sent_after_told = 0;
};

}  // namespace OrvEngine
