/*
 * Plays timed lines and pass ends into the counter of repeated lines and compares everything that
 * reached the output, in order. No real time passes: each event carries its own, so the limits of
 * one second and ten seconds can be hit to the millisecond. printed_for gathers the counter's
 * lines and those written past it in one list, whose size tells the counter whether something else
 * was printed since. Its destructor prints counts still open, so results are read only after the
 * counter is gone.
 */
#include "core/RepeatedLines.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using OrvEngine::RepeatedLines;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

struct Event {
    // Milliseconds from a start at 0, handed to the counter as nanoseconds: 16 becomes 16,000,000.
    std::int64_t at_ms;
    const char* line;    // nullptr: the end of a pass
    bool other = false;  // the line reaches the output past the counter (a script's print)
};

// What reached the output, in order: the counter's lines and the others.
std::vector<std::string> printed_for(const std::vector<Event>& events) {
    // Declared outside the inner block, so that it is still there when the counter's destructor
    // prints its last counts into it.
    std::vector<std::string> printed;
    {
        // The second function gives the number of lines printed so far. A line with `other` set
        // raises it without the counter's doing, and the next count then has to name its error.
        RepeatedLines lines([&](const std::string& text) { printed.push_back(text); },
                            [&] { return static_cast<std::uint64_t>(printed.size()); });
        for (const Event& e : events) {
            if (e.other)
                printed.push_back(e.line);
            else if (e.line)
                lines.line(e.line, e.at_ms * 1'000'000);
            else
                lines.end_pass(e.at_ms * 1'000'000);
        }
    }
    return printed;
}

// A count covers the time up to the last repetition, not up to the moment it is told, in seconds
// rounded up. With "a" at 0 and 2000 and a pass at 3000 it says 2 s; "b" printed at 10 and last
// repeated at 1200 makes 1190 ms, also told as 2 s.
TEST(RepeatedLines, ARepeatedLineIsPrintedOnceAndItsRepetitionsCounted) {
    // The times sit close to the limits. A pass at 1015 comes 999 ms after the repetition at 16
    // and tells nothing, while one at 3000 comes exactly 1000 ms after 2000 and tells the burst.
    // After a count is told the next starts from there: told at 10000, a repetition at 12000 reads
    // "1 time in 2 s".
    const struct {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> printed;
    } cases[] = {
        {"different lines all go out", {{0, "a"}, {10, "b"}, {20, "c"}}, {"a", "b", "c"}},
        // A count that does not follow its own line names it.
        {"two lines in turns are each printed once and each counted",
         {{0, "a"}, {10, "b"}, {20, "a"}, {30, "b"}, {40, "a"}, {50, "c"}},
         {"a", "b", "lua error: the same error again 2 times in 1 s: a",
          "lua error: the same error again 1 time in 1 s: b", "c"}},
        {"a named count leaves out the prefix and the traceback",
         {{0, "lua error: m.lua:4: boom | stack traceback: | m.lua:4: in main"},
          {10, "b"},
          {20, "lua error: m.lua:4: boom | stack traceback: | m.lua:4: in main"}},
         {"lua error: m.lua:4: boom | stack traceback: | m.lua:4: in main", "b",
          "lua error: the same error again 1 time in 1 s: m.lua:4: boom"}},
        {"a line quiet for a second is forgotten while the other is counted",
         {{0, "a"}, {10, "b"}, {600, "b"}, {1200, "b"}, {1300, nullptr}, {1400, "a"}, {1500, "b"}},
         {"a", "b", "lua error: the same error again 2 times in 2 s", "a",
          "lua error: the same error again 1 time in 1 s: b"}},
        {"a repetition is told when another line comes",
         {{0, "a"}, {16, "a"}, {33, "a"}, {50, "b"}},
         {"a", "lua error: the same error again 2 times in 1 s", "b"}},
        {"passes within a second of the last repetition tell nothing yet",
         {{0, "a"}, {16, "a"}, {500, nullptr}, {1015, nullptr}},
         // The destructor tells the burst still counted.
         {"a", "lua error: the same error again 1 time in 1 s"}},
        {"a pass a second after the last repetition tells the burst; the next one is printed again",
         {{0, "a"}, {2000, "a"}, {3000, nullptr}, {3500, "a"}},
         {"a", "lua error: the same error again 1 time in 2 s", "a"}},
        {"a burst that goes on is told every ten seconds",
         {{0, "a"}, {5000, "a"}, {10000, "a"}, {12000, "a"}, {14000, "b"}},
         {"a", "lua error: the same error again 2 times in 10 s", "lua error: the same error again 1 time in 2 s",
          "b"}},
        {"a pass without a burst prints nothing", {{0, nullptr}, {5000, "a"}, {9000, nullptr}}, {"a"}},
        // What the output received last decides, not what the counter printed.
        {"a count after other output names its error",
         {{0, "lua error: m.lua:4: boom"},
          {5, "game: between", true},
          {10, "lua error: m.lua:4: boom"},
          {15, "game: between", true},
          {20, "lua error: m.lua:4: boom"},
          {1100, nullptr}},
         {"lua error: m.lua:4: boom", "game: between", "game: between",
          "lua error: the same error again 2 times in 1 s: m.lua:4: boom"}},
        {"a count right after its own count needs no name",
         {{0, "a"}, {10, "x", true}, {20, "a"}, {10000, "a"}, {10010, "a"}, {11100, nullptr}},
         {"a", "x", "lua error: the same error again 2 times in 10 s: a",
          "lua error: the same error again 1 time in 1 s"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed_for(c.events), c.printed) << c.name;
}

// 60 steps a second for a minute: one line and six summaries, the count
// grouped by thousands.
TEST(RepeatedLines, AMinuteOfOneErrorEveryStepIsSevenLines) {
    std::vector<Event> events;
    // Step 600 falls on 10000 ms, so the first summary holds repetitions 1 to 600. The last holds
    // 3001 to 3599, which is 599, and spans 50000 to 59983 ms, rounded up to 10 s.
    for (int step = 0; step < 3600; ++step)
        events.push_back({step * 1000 / 60, "e"});
    // The last repetition is at 59983 ms, so this pass comes 1017 ms later and closes the burst.
    events.push_back({61000, nullptr});
    const std::vector<std::string> printed = printed_for(events);
    ASSERT_EQ(printed.size(), 7u);
    EXPECT_EQ(printed[0], "e");
    EXPECT_EQ(printed[1], "lua error: the same error again 600 times in 10 s");
    EXPECT_EQ(printed[6], "lua error: the same error again 599 times in 10 s");

    std::vector<std::string> long_burst;
    {
        RepeatedLines lines([&](const std::string& text) { long_burst.push_back(text); });
        lines.line("e", 0);
        // One repetition every 2 ms ends at 6646 ms, short of the ten seconds, so the whole burst
        // is told at once by the destructor, as 7 s.
        for (int i = 1; i <= 3323; ++i)
            lines.line("e", static_cast<std::int64_t>(i) * 2'000'000);
    }
    EXPECT_EQ(long_burst.back(), "lua error: the same error again 3,323 times in 7 s");
}

// Two errors in every step, in turns, for a minute: each once, then a named
// count of each every ten seconds, the counts adding up.
TEST(RepeatedLines, TwoErrorsInTurnsEveryStepAreEachCounted) {
    std::vector<Event> events;
    for (int step = 0; step < 3600; ++step) {
        events.push_back({step * 1000 / 60, "lua error: first"});
        events.push_back({step * 1000 / 60, "lua error: second"});
    }
    events.push_back({61000, nullptr});
    const std::vector<std::string> printed = printed_for(events);
    // Two first prints and six counts for each of the two errors make 14.
    ASSERT_EQ(printed.size(), 14u);
    EXPECT_EQ(printed[0], "lua error: first");
    EXPECT_EQ(printed[1], "lua error: second");
    // The name is required in each count: the other error's line or count always stands in
    // between.
    const std::regex count("lua error: the same error again ([0-9]+) times in 10 s: (first|second)");
    std::map<std::string, int> repeats;
    for (std::size_t i = 2; i < printed.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(printed[i], match, count)) << printed[i];
        repeats[match[2]] += std::stoi(match[1]);
    }
    // 3600 occurrences less the one printed in full: five counts of 600 and one of 599.
    EXPECT_EQ(repeats["first"], 3599);
    EXPECT_EQ(repeats["second"], 3599);
}

}  // namespace
