// The DXGI formats the engine uses and what each is in GL: texture storage,
// upload and read-back, and vertex attribute.
#include "gpu/detail/GpuImpl.h"

#include <algorithm>

namespace OrvGpu {

namespace {

// Maps each engine format to one table row giving its GL storage, transfer and vertex attribute
// values, and works out mip counts and byte sizes from such a row. A caller gets a row from
// find_format and passes it to row_bytes, row_count or level_bytes, which read only its compressed
// flag and its size in bytes. That size is per texel for plain formats and per 4x4 block for
// compressed ones, so it means nothing without the flag. The table is constant and the functions
// keep no state, so no call order matters beyond having the row first.
constexpr GLenum kDxt1 = 0x83F1;  // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
constexpr GLenum kDxt3 = 0x83F2;
constexpr GLenum kDxt5 = 0x83F3;
constexpr GLenum kDxt1Srgb = 0x8C4D;  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
constexpr GLenum kDxt3Srgb = 0x8C4E;
constexpr GLenum kDxt5Srgb = 0x8C4F;
// Last column of the BC1 to BC3 rows. BC4, BC5 and BC7 carry nullptr instead, since RGTC and BPTC
// are core GL formats.
constexpr const char* kS3tc = "GL_EXT_texture_compression_s3tc";
constexpr const char* kS3tcSrgb = "GL_EXT_texture_sRGB";

// format, internal, pixel format, pixel type, bytes, compressed, depth, integer, srgb,
// attribute size, attribute type, normalised, extension
constexpr FormatInfo kFormats[] = {
    {Formats::r32g32b32a32_float, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, false, false, 4, GL_FLOAT, false,
     nullptr},
    {Formats::r32g32b32a32_uint, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, false, false, true, false, 4,
     GL_UNSIGNED_INT, false, nullptr},
    {Formats::r32g32b32_float, GL_RGB32F, GL_RGB, GL_FLOAT, 12, false, false, false, false, 3, GL_FLOAT, false,
     nullptr},
    {Formats::r16g16b16a16_float, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, false, false, 4, GL_HALF_FLOAT,
     false, nullptr},
    {Formats::r32g32_float, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, false, false, 2, GL_FLOAT, false, nullptr},
    {Formats::r8g8b8a8_unorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, false, 4, GL_UNSIGNED_BYTE,
     true, nullptr},
    {Formats::r8g8b8a8_unorm_srgb, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, true, 0, 0,
     false, nullptr},
    {Formats::r8g8b8a8_uint, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, false, false, true, false, 4,
     GL_UNSIGNED_BYTE, false, nullptr},
    {Formats::r16g16_unorm, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false, false, false, 2, GL_UNSIGNED_SHORT,
     true, nullptr},
    {Formats::r32_typeless, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false, 0, 0,
     false, nullptr},
    {Formats::d32_float, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false, 0, 0, false,
     nullptr},
    {Formats::r32_float, GL_R32F, GL_RED, GL_FLOAT, 4, false, false, false, false, 1, GL_FLOAT, false, nullptr},
    {Formats::r32_uint, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, false, false, true, false, 1, GL_UNSIGNED_INT,
     false, nullptr},
    {Formats::r8g8_uint, GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2, false, false, true, false, 2, GL_UNSIGNED_BYTE,
     false, nullptr},
    {Formats::r16_uint, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, false, false, true, false, 1, GL_UNSIGNED_SHORT,
     false, nullptr},
    {Formats::r8_unorm, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, false, 1, GL_UNSIGNED_BYTE, true,
     nullptr},
    {Formats::r8_uint, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, false, false, true, false, 1, GL_UNSIGNED_BYTE,
     false, nullptr},
    {Formats::bc1_unorm, kDxt1, GL_RGBA, GL_UNSIGNED_BYTE, 8, true, false, false, false, 0, 0, false, kS3tc},
    {Formats::bc1_unorm_srgb, kDxt1Srgb, GL_RGBA, GL_UNSIGNED_BYTE, 8, true, false, false, true, 0, 0, false,
     kS3tcSrgb},
    {Formats::bc2_unorm, kDxt3, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false, false, 0, 0, false, kS3tc},
    {Formats::bc2_unorm_srgb, kDxt3Srgb, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false, true, 0, 0, false,
     kS3tcSrgb},
    {Formats::bc3_unorm, kDxt5, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false, false, 0, 0, false, kS3tc},
    {Formats::bc3_unorm_srgb, kDxt5Srgb, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false, true, 0, 0, false,
     kS3tcSrgb},
    {Formats::bc4_unorm, GL_COMPRESSED_RED_RGTC1, GL_RED, GL_UNSIGNED_BYTE, 8, true, false, false, false, 0, 0, false,
     nullptr},
    {Formats::bc5_unorm, GL_COMPRESSED_RG_RGTC2, GL_RG, GL_UNSIGNED_BYTE, 16, true, false, false, false, 0, 0, false,
     nullptr},
    {Formats::b8g8r8a8_unorm, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, false, false, GL_BGRA,
     GL_UNSIGNED_BYTE, true, nullptr},
    {Formats::b8g8r8a8_unorm_srgb, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, false, true, 0, 0,
     false, nullptr},
    {Formats::bc7_unorm, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false, false, 0, 0,
     false, nullptr},
    {Formats::bc7_unorm_srgb, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE, 16, true, false, false,
     true, 0, 0, false, nullptr},
};
// Checks the row count only: a duplicate format or a value in the wrong column still compiles.
// Adding a row means changing the number too.
static_assert(sizeof kFormats / sizeof kFormats[0] == 29, "one row per format the engine uses");

}  // namespace

// Linear scan in table order, so the first match wins. The pointer refers to static data and never
// needs freeing.
const FormatInfo* find_format(Format format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    // A format without a row gives nullptr, which must be tested before the row reaches the size
    // functions, as they dereference it.
    return nullptr;
}

std::uint32_t full_mip_chain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    // Halves the longer edge, rounding down, until it reaches 1. 300x20 goes 300, 150, 75, 37, 18,
    // 9, 4, 2, 1, which is 9 levels; 0x0 still gives 1.
    for (std::uint32_t edge = std::max(width, height); edge > 1; edge >>= 1)
        ++levels;
    return levels;
}

std::uint32_t row_bytes(const FormatInfo& f, std::uint32_t width) {
    // Rounds up to whole blocks: a BC1 row 5 texels wide takes (5 + 3) / 4 = 2 blocks, 16 bytes.
    // There is no padding between rows.
    return f.compressed ? (width + 3) / 4 * f.bytes : width * f.bytes;
}

// Rows of blocks for compressed formats, so a 2-texel-high mip still counts as one row.
std::uint32_t row_count(const FormatInfo& f, std::uint32_t height) { return f.compressed ? (height + 3) / 4 : height; }

std::size_t level_bytes(const FormatInfo& f, std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying: 16384x16384 at 16 bytes a texel is 2^32 bytes, which would wrap
    // to 0 in 32 bits.
    return std::size_t(row_bytes(f, width)) * row_count(f, height);
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are. Null gives
// an empty string.
std::string upper(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace OrvGpu
