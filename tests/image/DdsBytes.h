// DDS files written byte by byte for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace DdsTest {

using Bytes = std::vector<std::uint8_t>;

// The bytes are copied in host order, which matches the little-endian file format only on a
// little-endian machine. The offset counts from the start of the vector, and offset + 4 must not
// pass its end, since nothing here checks it.
inline void set_word(Bytes& b, std::size_t offset, std::uint32_t v) { std::memcpy(&b[offset], &v, 4); }

// Magic and header; pf_flags / fourcc / masks as given.
inline Bytes header(std::uint32_t w, std::uint32_t h, std::uint32_t mips, std::uint32_t pf_flags, std::uint32_t fourcc,
                    const std::uint32_t masks[4]) {
    // 4 bytes of magic and 124 of header, all zero, so a field that is not set below reads as 0.
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    set_word(b, 4, 124);
    set_word(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0));
    set_word(b, 12, h);
    set_word(b, 16, w);
    set_word(b, 28, mips);
    set_word(b, 76, 32);
    set_word(b, 80, pf_flags);
    set_word(b, 84, fourcc);
    if (masks) {
        set_word(b, 88, 32);
        for (int i = 0; i < 4; ++i)
            set_word(b, 92 + 4 * std::size_t(i), masks[i]);
    }
    set_word(b, 108, 0x1000);
    return b;
}

inline Bytes legacy_rgba(std::uint32_t w, std::uint32_t h, std::uint32_t mips, const Bytes& data) {
    const std::uint32_t masks[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    Bytes b = header(w, h, mips, 0x40 | 0x1, 0, masks);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The pixel data starts at byte 148: 128 bytes from header(), then the 20-byte extension. The data
// is appended as given, so a test can make it too short for the size it claims.
inline Bytes dx10(std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t mips, std::uint32_t slices,
                  const Bytes& data) {
    Bytes b = header(w, h, mips, 0x4, 0x30315844, nullptr);  // "DX10"
    Bytes x(20, 0);
    set_word(x, 0, format);
    set_word(x, 4, 3);  // 2-D
    set_word(x, 12, slices);
    b.insert(b.end(), x.begin(), x.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace DdsTest
