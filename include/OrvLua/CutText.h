#pragma once
// How a long text is told: its first bytes, cut where a UTF-8 character
// begins, and how many more there were. Error lines and the names scripts
// give are cut alike.
#include <cstddef>
#include <string>

namespace OrvLua {

// text whole when it is at most `most` bytes (and a marker's room) long.
inline std::string cut_text(const char* text, std::size_t length, std::size_t most) {
    // Room for the marker: a text just over the bound is kept whole.
    constexpr std::size_t kMarkerRoom = 32;
    if (length <= most + kMarkerRoom)
        return std::string(text, length);
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text, end) + "\u2026 " + std::to_string(length - end) + " more bytes";
}

}  // namespace OrvLua
