/*
 * Keeps a short table of recent error texts and turns repeats into counts. A text found in the
 * table only raises its entry's count, while a new one first flushes the counts held for the
 * others, then is printed and added. Counts leave through tell, which also starts the entry's next
 * burst. What emit remembers of the last print lets follows decide whether a count must name its
 * error.
 */
#include "core/RepeatedLines.h"

#include <algorithm>

namespace OrvEngine {

namespace {

// 3323 → "3,323".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // gets one at 4, then at 1.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// The error a count names: its message, without the prefix and the
// traceback the full line had.
std::string named(const std::string& text) {
    constexpr std::string_view prefix = "lua error: ";
    std::string message = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    const std::size_t traceback = message.find(" | stack traceback:");
    if (traceback != std::string::npos)
        message.resize(traceback);
    return message;
}

}  // namespace

void RepeatedLines::line(const std::string& text, std::int64_t now_ns) {
    const auto known = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.text == text; });
    if (known != seen.end()) {
        ++known->repeats;
        known->latest_ns = now_ns;
        if (now_ns - known->burst_start_ns >= kBurstNs)
            tell(*known);
        return;
    }
    // Held counts go out ahead of the new error, which also leaves the entry dropped below with
    // nothing untold.
    tell_all();
    if (seen.size() >= kMostLines)
        seen.erase(std::min_element(seen.begin(), seen.end(),
                                    [](const Seen& a, const Seen& b) { return a.latest_ns < b.latest_ns; }));
    emit(text, text);
    seen.push_back({text, 0, now_ns, now_ns});
}

void RepeatedLines::end_pass(std::int64_t now_ns) {
    for (auto it = seen.begin(); it != seen.end();) {
        if (now_ns - it->latest_ns < kQuietNs) {
            ++it;
            continue;
        }
        tell(*it);
        it = seen.erase(it);
    }
}

void RepeatedLines::tell(Seen& s) {
    if (s.repeats == 0)
        return;
    // Rounded up, so 9.2 s reads as 10; a repeat at the burst's own start time gives 0, shown as
    // 1.
    const std::int64_t seconds = (s.latest_ns - s.burst_start_ns + 999'999'999) / 1'000'000'000;
    std::string count = "lua error: the same error again " + grouped(s.repeats) +
                        (s.repeats == 1 ? " time" : " times") + " in " + std::to_string(seconds < 1 ? 1 : seconds) +
                        " s";
    if (!follows(s.text))
        count += ": " + named(s.text);
    emit(count, s.text);
    s.repeats = 0;
    s.burst_start_ns = s.latest_ns;
}

void RepeatedLines::emit(const std::string& line, const std::string& about) {
    print(line);
    last_told = about;
    sent_after_told = sent ? sent() : 0;
}

bool RepeatedLines::follows(const std::string& text) const {
    return text == last_told && (!sent || sent() == sent_after_told);
}

void RepeatedLines::tell_all() {
    for (Seen& s : seen)
        tell(s);
}

}  // namespace OrvEngine
