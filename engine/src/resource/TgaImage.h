// The decoder of uncompressed true-colour TGA images (image type 2, 24 or 32
// bits a pixel) into RGBA8 rows, top row first. Nothing in the file is
// trusted: the header, the image-ID field and a declared colour map are
// bounded by the bytes there are, sides above 16384 are refused, and a file
// that holds less than one stored row is refused before anything is
// allocated. A file that ends inside its pixels repeats the last pixel read.
#pragma once

#include <cstdint>
#include <vector>

namespace OrvEngine {

class TgaImage {
public:
    static constexpr std::uint32_t kMaxSide = 16384;

    enum class Result {
        Decoded,
        Compressed,  // image type 10: the caller writes its line
        Refused,     // any other fault: no line
    };

    Result decode(const void* data, std::uint32_t size);

    std::vector<std::uint8_t> pixels;  // width × height × 4: red, green, blue, alpha
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
};

}  // namespace OrvEngine
