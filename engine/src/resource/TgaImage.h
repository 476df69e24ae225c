// The decoder of TGA images into RGBA8 rows, top row first: true colour (24
// or 32 bits a pixel), greyscale (8 bits, or 16 with alpha) and colour-mapped
// (8- or 16-bit indices into a map of 15-, 16-, 24- or 32-bit entries), each
// stored plainly or run-length encoded. Nothing in the file is trusted: the
// header, the image-ID field and the colour map are bounded by the bytes
// there are, sides above 16384 are refused, and a file that cannot hold one
// stored row (or, run-length encoded, the pixels it declares) is refused
// before anything is allocated. A file that ends inside its pixels repeats
// the last pixel read.
#pragma once

#include <cstdint>
#include <memory>

namespace OrvEngine {

class TgaImage {
public:
    static constexpr std::uint32_t kMaxSide = 16384;

    // True when decoded; otherwise refusal says why, in a few words.
    bool decode(const void* data, std::uint32_t size);

    // width × height × 4: red, green, blue, alpha. Every byte is written by
    // the decode, so the buffer is not cleared first.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
    const char* refusal = nullptr;
};

}  // namespace OrvEngine
