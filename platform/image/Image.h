// RGBA8 images in memory: decoding image files, resizing, mip chains and PNG
// writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OrvImage {

// Larger sides are refused before anything is decoded.
constexpr std::uint32_t kMaxSide = 16384;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width x height x 4, row 0 first
};

// PNG, JPG, TGA, BMP and the other formats stb_image reads, forced to RGBA8
// (16-bit channels are narrowed). False for bytes it cannot read or a side
// above kMaxSide; *out is then untouched.
bool decode(const void* data, std::size_t size, Image* out);

// The size of the picture in the bytes, without decoding it.
bool read_size(const void* data, std::size_t size, std::uint32_t* width, std::uint32_t* height);

// Filtered resize to width x height (both at least 1).
bool resize(const Image& in, std::uint32_t width, std::uint32_t height, Image* out);

// Levels a w x h picture has down to 1 x 1 (1 for 1 x 1).
std::uint32_t mip_count(std::uint32_t width, std::uint32_t height);

// The next level: each texel the average of the 2 x 2 (or 2 x 1) texels it
// covers, sides halved down to 1.
Image half(const Image& in);

// level 0 (a copy of in) down to 1 x 1.
std::vector<Image> mip_chain(const Image& in);

// The picture as PNG bytes (RGBA, row 0 the top row); empty for an image
// without pixels or whose pixel count does not match its size.
std::vector<std::uint8_t> write_png(const Image& in);

}  // namespace OrvImage
