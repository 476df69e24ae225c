#include "core/RepeatedLines.h"

namespace OrvEngine {

namespace {

// 3323 → "3,323".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace

void RepeatedLines::line(const std::string& text, std::int64_t now_ns) {
    if (text == last) {
        ++repeats;
        latest_ns = now_ns;
        if (now_ns - burst_start_ns >= kBurstNs) {
            tell_repeats();
            burst_start_ns = now_ns;
        }
        return;
    }
    tell_repeats();
    print(text);
    last = text;
    burst_start_ns = latest_ns = now_ns;
}

void RepeatedLines::end_pass(std::int64_t now_ns) {
    if (repeats == 0 || now_ns - latest_ns < kQuietNs)
        return;
    tell_repeats();
    // The next one after the pause is printed again in full.
    last.clear();
}

void RepeatedLines::tell_repeats() {
    if (repeats == 0)
        return;
    const std::int64_t seconds = (latest_ns - burst_start_ns + 999'999'999) / 1'000'000'000;
    print("lua error: the same error again " + grouped(repeats) + (repeats == 1 ? " time" : " times") + " in " +
          std::to_string(seconds < 1 ? 1 : seconds) + " s");
    repeats = 0;
}

}  // namespace OrvEngine
