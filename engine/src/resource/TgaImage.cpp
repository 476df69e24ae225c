#include "resource/TgaImage.h"

#include <cstring>

namespace OrvEngine {

TgaImage::Result TgaImage::decode(const void* data_in, std::uint32_t size) {
    pixels.clear();
    width = height = bits_per_pixel = 0;
    const auto* data = static_cast<const std::uint8_t*>(data_in);
    constexpr std::uint32_t kHeader = 18;
    if (!data || size < kHeader)
        return Result::Refused;
    const std::uint8_t id_length = data[0];
    const std::uint8_t map_type = data[1];
    const std::uint8_t image_type = data[2];
    if (image_type == 10)
        return Result::Compressed;
    // Colour-mapped (1, 9), greyscale (3, 11) and unknown types are not
    // decoded as true colour.
    if (image_type != 2)
        return Result::Refused;
    const std::uint32_t map_length = data[5] | (data[6] << 8);
    const std::uint32_t map_entry_bits = data[7];
    const std::uint32_t w = data[12] | (data[13] << 8);
    const std::uint32_t h = data[14] | (data[15] << 8);
    const std::uint32_t depth = data[16];
    const bool top_first = (data[17] & 0x20) != 0;
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || (depth != 24 && depth != 32))
        return Result::Refused;

    // A true-colour image may still declare a colour map: skip it with the ID.
    std::uint64_t start = kHeader + id_length;
    if (map_type == 1)
        start += (static_cast<std::uint64_t>(map_length) * map_entry_bits + 7) / 8;
    const std::uint32_t bytes = depth / 8;
    const std::uint64_t row = static_cast<std::uint64_t>(w) * bytes;
    if (start > size || size - start < row)
        return Result::Refused;

    width = w;
    height = h;
    bits_per_pixel = depth;
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    const std::uint8_t* at = data + start;
    const std::uint8_t* end = data + size;
    std::uint8_t pixel[4] = {0, 0, 0, 0};
    for (std::uint32_t stored = 0; stored < h; ++stored) {
        const std::uint32_t y = top_first ? stored : h - 1 - stored;
        std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * w * 4;
        if (static_cast<std::uint64_t>(end - at) >= row) {
            // A whole row: blue, green, red (alpha) to red, green, blue, alpha.
            if (depth == 32) {
                for (std::uint32_t x = 0; x < w; ++x, at += 4, out += 4) {
                    std::uint32_t v;
                    std::memcpy(&v, at, 4);
                    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                    std::memcpy(out, &v, 4);
                }
            } else {
                for (std::uint32_t x = 0; x < w; ++x, at += 3, out += 4) {
                    out[0] = at[2];
                    out[1] = at[1];
                    out[2] = at[0];
                    out[3] = 255;
                }
            }
            std::memcpy(pixel, at - bytes, bytes);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x, out += 4) {
            // Past the end nothing is read: the last pixel repeats.
            if (static_cast<std::size_t>(end - at) >= bytes) {
                std::memcpy(pixel, at, bytes);
                at += bytes;
            }
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
            out[3] = depth == 32 ? pixel[3] : 255;
        }
    }
    return Result::Decoded;
}

}  // namespace OrvEngine
