/*
 * Converts bytes to base64 text and back, three bytes against four characters of six bits each.
 * Encoding handles the whole groups first and then pads the remainder; decoding gathers values
 * until it has four, and stops at the first character that has none. A text cut short that way is
 * not reported to the caller, who gets just the bytes decoded so far.
 */
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace OrvEngine {

namespace {

// A character's position is its value, and decode_value must mirror this order: 'a' is 26, '0' is
// 52.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character tests are spelled out: the C library's isalnum depends on the
// locale and is undefined for negative char values.
constexpr int decode_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) + (b1 >> 4)];
        out += alphabet[((b1 & 15) << 2) + (b2 >> 6)];
        out += alphabet[b2 & 63];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        const std::uint32_t b0 = in[i];
        const std::uint32_t b1 = rest > 1 ? in[i + 1] : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) + (b1 >> 4)];
        if (rest > 1) {
            out += alphabet[(b1 & 15) << 2];
        }
        // The single byte 77 gives "TQ" and then two fills: "TQ==".
        while (out.size() % 4 != 0) {
            out += '=';
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }

std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::array<int, 4> group{};
    int filled = 0;
    for (char c : text) {
        const int value = decode_value(c);
        if (value < 0) {
            break;
        }
        group[filled++] = value;
        if (filled == 4) {
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            filled = 0;
        }
    }
    // Three leftover values pass both tests and give two bytes; "TWE" gives "Ma".
    if (filled >= 2) {
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    }
    if (filled == 3) {
        out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
    }
    return out;
}

}  // namespace OrvEngine
