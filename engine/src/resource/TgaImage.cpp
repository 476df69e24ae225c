/*
 * Decodes a TGA file held in memory into RGBA8 rows. TgaImage::decode reads the header, refuses
 * what it cannot handle, builds the colour map if the image uses one, and allocates only after the
 * last check. Rows of plain true colour are converted whole by swap_red_blue or widen_bgr; the
 * rest goes pixel by pixel through PixelStream, which undoes the run-length packets, and to_rgba,
 * which converts the colour. Both paths advance the same stream, so they can follow each other
 * within one image.
 */
#include "resource/TgaImage.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrvEngine {

namespace {

constexpr std::uint32_t kHeader = 18;
// kRunLength is a bit on top of the other three: type 10 is 8 + 2, run-length encoded true colour.
constexpr std::uint8_t kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8;

using Rgba = std::array<std::uint8_t, 4>;

// 5 bits of a 15- or 16-bit colour widened to 8.
std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// One colour-map entry of the given bits (15, 16, 24 or 32).
Rgba map_entry(const std::uint8_t* at, std::uint32_t bits, bool attribute_alpha) {
    if (bits == 24)
        return {at[2], at[1], at[0], 255};
    if (bits == 32)
        return {at[2], at[1], at[0], at[3]};
    // Low byte first, with red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. 0x7C00 has
    // red 31, which widen5 makes 248 | 7 = 255.
    const std::uint32_t v = at[0] | (at[1] << 8);
    // The top bit counts as alpha only in 16-bit entries of an image that declares attribute bits;
    // otherwise the entry is opaque.
    const std::uint8_t alpha = bits == 16 && attribute_alpha && (v & 0x8000) == 0 ? 0 : 255;
    return {widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31), alpha};
}

// One stored row of 32-bit pixels (blue, green, red, alpha) as red, green,
// blue, alpha: red and blue trade places in each word.
void swap_red_blue(const std::uint8_t* at, std::uint8_t* out, std::uint32_t count) {
    // Shared by both loops: with 7 pixels the SSE2 loop takes 4 and the plain one the remaining 3.
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; x + 4 <= count; x += 4, at += 16, out += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue)));
    }
#endif
    for (; x < count; ++x, at += 4, out += 4) {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        // Green and alpha stay put. In a little-endian word the bytes 10 20 30 40 (hex) read as
        // 0x40302010 and become 0x40102030, stored as 30 20 10 40.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(out, &v, 4);
    }
}

// One stored row of 24-bit pixels (blue, green, red) as red, green, blue, 255.
void widen_bgr(const std::uint8_t* at, std::uint8_t* out, std::uint32_t count) {
    for (std::uint32_t x = 0; x < count; ++x, at += 3, out += 4) {
        const std::uint32_t v =
            std::uint32_t(at[2]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[0]) << 16 | 0xFF000000u;
        std::memcpy(out, &v, 4);
    }
}

// Hands out the stored pixels one by one, plain or run-length encoded; past
// the end of the data it hands out the last one again.
struct PixelStream {
    // Packet state lives in the stream, not in the row loop, so a packet may run on from one row
    // into the next.
    const std::uint8_t* next() {
        if (!run_length) {
            read_one();
            return last;
        }
        if (left == 0) {
            if (at == end)
                return last;
            const std::uint8_t packet = *at++;
            // The low seven bits hold the count less one, the top bit the kind: 0x83 is one stored
            // pixel given four times, 0x03 is four stored pixels.
            left = (packet & 0x7F) + 1u;
            repeat = (packet & 0x80) != 0;
            // A repeated pixel is read once, here; the pixels of a raw packet are read one per
            // call below.
            if (repeat)
                read_one();
        }
        --left;
        if (!repeat)
            read_one();
        return last;
    }

    void read_one() {
        // With less than a whole pixel left, neither at nor last changes, so at never passes end
        // and the caller gets the previous pixel again.
        if (static_cast<std::size_t>(end - at) < bytes)
            return;
        std::memcpy(last, at, bytes);
        at += bytes;
    }

    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint32_t bytes;
    bool run_length;
    std::uint32_t left = 0;  // pixels still to come from the current packet
    bool repeat = false;
    std::uint8_t last[4] = {0, 0, 0, 0};
};

}  // namespace

bool TgaImage::decode(const void* data_in, std::uint32_t size) {
    // Cleared first so a reused object keeps nothing from an earlier image: after a refusal pixels
    // is null, the sides are 0 and refusal is set.
    pixels.reset();
    width = height = bits_per_pixel = 0;
    refusal = nullptr;
    const auto refuse = [this](const char* why) {
        refusal = why;
        return false;
    };
    const auto* data = static_cast<const std::uint8_t*>(data_in);
    if (!data || size < kHeader)
        return refuse("shorter than a TGA header");
    const std::uint8_t id_length = data[0];
    const std::uint8_t map_type = data[1];
    const std::uint8_t image_type = data[2];
    const std::uint32_t map_first = data[3] | (data[4] << 8);
    const std::uint32_t map_length = data[5] | (data[6] << 8);
    const std::uint32_t map_bits = data[7];
    const std::uint32_t w = data[12] | (data[13] << 8);
    const std::uint32_t h = data[14] | (data[15] << 8);
    const std::uint32_t depth = data[16];
    const std::uint8_t descriptor = data[17];
    const bool top_first = (descriptor & 0x20) != 0;
    // Types 9, 10 and 11 become kinds 1, 2 and 3 with run_length set, so the checks below need
    // only the three kinds.
    const std::uint8_t kind = image_type & ~kRunLength;
    const bool run_length = (image_type & kRunLength) != 0;

    if (kind != kColourMapped && kind != kTrueColour && kind != kGrey)
        return refuse("not a colour-mapped, true-colour or greyscale image");
    if (w == 0 || h == 0)
        return refuse("no pixels");
    // The header's 16-bit fields could ask for up to 65535 a side.
    if (w > kMaxSide || h > kMaxSide)
        return refuse("wider or taller than 16384 pixels");
    if (kind == kTrueColour && depth != 24 && depth != 32)
        return refuse("true colour of other than 24 or 32 bits a pixel");
    if (kind == kGrey && depth != 8 && depth != 16)
        return refuse("greyscale of other than 8 or 16 bits a pixel");
    if (kind == kColourMapped && (depth != 8 && depth != 16))
        return refuse("colour-map indices of other than 8 or 16 bits");
    if (kind == kColourMapped && map_type != 1)
        return refuse("colour-mapped without a colour map");
    if (map_type == 1 && kind == kColourMapped && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)
        return refuse("colour-map entries of other than 15, 16, 24 or 32 bits");

    // The image-ID field, then the colour map (a true-colour or greyscale
    // image may still declare one: it is skipped).
    std::uint64_t start = kHeader + id_length;
    // Rounded up to whole bytes, so a 15-bit entry takes 2.
    const std::uint32_t entry_bytes = (map_bits + 7) / 8;
    const std::uint64_t map_start = start;
    if (map_type == 1)
        start += static_cast<std::uint64_t>(map_length) * entry_bytes;
    // Keeps the map reads below inside the data, and size - start from wrapping round.
    if (start > size)
        return refuse("shorter than its colour map");
    std::vector<Rgba> map;
    if (kind == kColourMapped) {
        // to_rgba falls back to entry 0, so the map must have at least one.
        if (map_length == 0)
            return refuse("colour-mapped without a colour map");
        map.reserve(map_length);
        const bool attribute_alpha = (descriptor & 0x0F) != 0;
        for (std::uint32_t i = 0; i < map_length; ++i)
            map.push_back(map_entry(data + map_start + std::uint64_t(i) * entry_bytes, map_bits, attribute_alpha));
    }

    const std::uint32_t bytes = depth / 8;
    // For run-length data this bounds the picture: 10 bytes at 24 bits hold at most 10 / 4 = 2
    // packets, or 256 pixels, so 16 × 16 passes and 20 × 20 is refused.
    const std::uint64_t remaining = size - start;
    const std::uint64_t row = static_cast<std::uint64_t>(w) * bytes;
    if (!run_length && remaining < row)
        return refuse("shorter than one row of its pixels");
    // A packet of a header byte and one pixel gives at most 128 pixels.
    if (run_length && (remaining < 1 + bytes || static_cast<std::uint64_t>(w) * h > remaining / (1 + bytes) * 128))
        return refuse("fewer bytes than its run-length encoded pixels need");

    width = w;
    height = h;
    bits_per_pixel = depth;
    // At the largest sides this is 16384 × 16384 × 4 bytes, 1 GiB, multiplied as size_t from the
    // first factor on.
    pixels = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(w) * h * 4);

    const auto to_rgba = [&](const std::uint8_t* p, std::uint8_t* out) {
        if (kind == kTrueColour) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = depth == 32 ? p[3] : 255;
        } else if (kind == kGrey) {
            out[0] = out[1] = out[2] = p[0];
            out[3] = depth == 16 ? p[1] : 255;
        } else {
            // Stored indices count from map_first: with map_first 16, index 20 means entry 4. The
            // comparison comes before the subtraction, which would wrap for an index below
            // map_first.
            std::uint32_t index = depth == 16 ? p[0] | (p[1] << 8) : p[0];
            // An index outside the map takes its first entry.
            index = index >= map_first && index - map_first < map.size() ? index - map_first : 0;
            std::memcpy(out, map[index].data(), 4);
        }
    };

    PixelStream stream{data + start, data + size, bytes, run_length};
    for (std::uint32_t stored = 0; stored < h; ++stored) {
        // Output is top row first, so a bottom-first image of 4 rows fills rows 3, 2, 1, 0.
        const std::uint32_t y = top_first ? stored : h - 1 - stored;
        std::uint8_t* out = pixels.get() + static_cast<std::size_t>(y) * w * 4;
        // Needs a full row left. With 4 pixels of 24 bits a row is 12 bytes: of 30 bytes two rows
        // go this way, and the third takes its 2 remaining pixels from the stream and repeats the
        // second.
        if (!run_length && kind == kTrueColour && static_cast<std::uint64_t>(stream.end - stream.at) >= row) {
            // A whole row: blue, green, red (alpha) to red, green, blue, alpha.
            const std::uint8_t* at = stream.at;
            if (depth == 32)
                swap_red_blue(at, out, w);
            else
                widen_bgr(at, out, w);
            at += row;
            stream.at = at;
            // The stream did not read this row itself, so it is told the last pixel; a file ending
            // here would otherwise repeat an older one.
            std::memcpy(stream.last, at - bytes, bytes);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x, out += 4)
            to_rgba(stream.next(), out);
    }
    return true;
}

}  // namespace OrvEngine
