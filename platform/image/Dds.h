// DDS files: a reader for 2-D textures (mip chains and arrays) of the usual
// colour and block-compressed formats, and a writer of RGBA8 mip chains.
// Formats are DXGI values, as the GPU layer takes them.
#pragma once

#include "image/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvImage {

namespace DdsFormat {
constexpr std::uint32_t r8g8b8a8 = 28;
constexpr std::uint32_t r8g8b8a8_srgb = 29;
constexpr std::uint32_t bc1 = 71;
constexpr std::uint32_t bc1_srgb = 72;
constexpr std::uint32_t bc2 = 74;
constexpr std::uint32_t bc2_srgb = 75;
constexpr std::uint32_t bc3 = 77;
constexpr std::uint32_t bc3_srgb = 78;
constexpr std::uint32_t bc4 = 80;
constexpr std::uint32_t bc5 = 83;
constexpr std::uint32_t b8g8r8a8 = 87;
constexpr std::uint32_t b8g8r8a8_srgb = 91;
constexpr std::uint32_t bc7 = 98;
constexpr std::uint32_t bc7_srgb = 99;
}  // namespace DdsFormat

// One mip level of one slice, pointing into the file's bytes.
struct DdsLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;  // bytes of a row (of blocks, for compressed formats)
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct DdsTexture {
    DdsTexture() = default;
    DdsTexture(DdsTexture&&) = default;
    DdsTexture& operator=(DdsTexture&&) = default;
    // Levels may point into storage: a copy would point into the original's.
    DdsTexture(const DdsTexture&) = delete;
    DdsTexture& operator=(const DdsTexture&) = delete;

    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip_count = 0;
    std::uint32_t array_size = 0;
    // Slice 0's levels, then slice 1's, ...: level l of slice s at s * mip_count + l.
    std::vector<DdsLevel> levels;
    // Texels of a layout the GPU takes no format for (24-bit, 16-bit,
    // luminance, other channel masks), expanded to R8G8B8A8; the levels then
    // point here instead of into the file's bytes.
    std::vector<std::uint8_t> storage;
};

// Reads the header and lays out the levels; false (with the reason in
// *error when given) for anything it does not take or bytes too few for
// what the header declares. Nothing past size is read. Uncompressed files
// of 8 to 32 bits a texel with disjoint contiguous channel masks (RGB or
// luminance, alpha optional) are read; without an alpha mask alpha is 255.
bool read_dds(const void* data, std::size_t size, DdsTexture* out, std::string* error = nullptr);

// The bytes of a DDS file of the RGBA8 levels given (level 0 first, each half
// the last), stored uncompressed as B8G8R8A8.
std::vector<std::uint8_t> write_dds(const std::vector<Image>& levels);

}  // namespace OrvImage
