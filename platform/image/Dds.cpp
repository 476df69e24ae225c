#include "image/Dds.h"

#include <cstring>

namespace OrvImage {

namespace {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

constexpr std::uint32_t kMagic = fourcc('D', 'D', 'S', ' ');
constexpr std::size_t kHeaderSize = 124;
constexpr std::size_t kDx10Size = 20;

// Header flags and caps.
constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8;
constexpr std::uint32_t kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000, kFlagDepth = 0x800000;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr std::uint32_t kCaps2Cube = 0x200, kCaps2Volume = 0x200000;
constexpr std::uint32_t kPfAlpha = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40;
constexpr std::uint32_t kDimensionTexture2D = 3;
constexpr std::uint32_t kMiscCube = 0x4;

std::uint32_t word(const std::uint8_t* p, std::size_t index) {
    std::uint32_t v;
    std::memcpy(&v, p + index * 4, 4);
    return v;  // little-endian host
}

// Block bytes (compressed) or 0 for 4 bytes a texel.
std::uint32_t block_bytes(std::uint32_t format) {
    switch (format) {
        case DdsFormat::bc1:
        case DdsFormat::bc1_srgb:
        case DdsFormat::bc4:
            return 8;
        case DdsFormat::bc2:
        case DdsFormat::bc2_srgb:
        case DdsFormat::bc3:
        case DdsFormat::bc3_srgb:
        case DdsFormat::bc5:
        case DdsFormat::bc7:
        case DdsFormat::bc7_srgb:
            return 16;
        default:
            return 0;
    }
}

bool known_dx10(std::uint32_t format) {
    switch (format) {
        case DdsFormat::r8g8b8a8:
        case DdsFormat::r8g8b8a8_srgb:
        case DdsFormat::b8g8r8a8:
        case DdsFormat::b8g8r8a8_srgb:
        case DdsFormat::bc1:
        case DdsFormat::bc1_srgb:
        case DdsFormat::bc2:
        case DdsFormat::bc2_srgb:
        case DdsFormat::bc3:
        case DdsFormat::bc3_srgb:
        case DdsFormat::bc4:
        case DdsFormat::bc5:
        case DdsFormat::bc7:
        case DdsFormat::bc7_srgb:
            return true;
        default:
            return false;
    }
}

bool fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return false;
}

void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool read_dds(const void* data, std::size_t size, DdsTexture* out, std::string* error) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!bytes || size < 4 + kHeaderSize)
        return fail(error, "shorter than a DDS header");
    if (word(bytes, 0) != kMagic)
        return fail(error, "not a DDS file");
    const std::uint8_t* h = bytes + 4;
    // Header words: 0 size, 1 flags, 2 height, 3 width, 4 pitch, 5 depth,
    // 6 mip count, 18 pixel-format size, 19 pf flags, 20 FourCC, 21 bit
    // count, 22-25 masks, 26 caps, 27 caps2.
    if (word(h, 0) != kHeaderSize || word(h, 18) != 32)
        return fail(error, "bad header size");
    std::uint32_t flags = word(h, 1);
    std::uint32_t height = word(h, 2), width = word(h, 3);
    std::uint32_t mips = (flags & kFlagMipCount) ? word(h, 6) : 1;
    if (mips == 0)
        mips = 1;
    std::uint32_t pf_flags = word(h, 19), code = word(h, 20), bits = word(h, 21);
    std::uint32_t caps2 = word(h, 27);
    if (caps2 & (kCaps2Cube | kCaps2Volume))
        return fail(error, "cube and volume textures are not read");
    if ((flags & kFlagDepth) && word(h, 5) > 1)
        return fail(error, "volume textures are not read");
    std::size_t offset = 4 + kHeaderSize;
    std::uint32_t format = 0;
    std::uint32_t array_size = 1;
    if ((pf_flags & kPfFourCC) && code == fourcc('D', 'X', '1', '0')) {
        if (size < offset + kDx10Size)
            return fail(error, "shorter than a DX10 header");
        const std::uint8_t* x = bytes + offset;
        format = word(x, 0);
        if (word(x, 1) != kDimensionTexture2D)
            return fail(error, "not a 2-D texture");
        if (word(x, 2) & kMiscCube)
            return fail(error, "cube textures are not read");
        array_size = word(x, 3);
        offset += kDx10Size;
        if (!known_dx10(format))
            return fail(error, "unsupported format");
    } else if (pf_flags & kPfFourCC) {
        switch (code) {
            case fourcc('D', 'X', 'T', '1'):
                format = DdsFormat::bc1;
                break;
            case fourcc('D', 'X', 'T', '2'):
            case fourcc('D', 'X', 'T', '3'):
                format = DdsFormat::bc2;
                break;
            case fourcc('D', 'X', 'T', '4'):
            case fourcc('D', 'X', 'T', '5'):
                format = DdsFormat::bc3;
                break;
            case fourcc('A', 'T', 'I', '1'):
            case fourcc('B', 'C', '4', 'U'):
                format = DdsFormat::bc4;
                break;
            case fourcc('A', 'T', 'I', '2'):
            case fourcc('B', 'C', '5', 'U'):
                format = DdsFormat::bc5;
                break;
            default:
                return fail(error, "unsupported FourCC");
        }
    } else if ((pf_flags & kPfRgb) && bits == 32) {
        std::uint32_t r = word(h, 22), g = word(h, 23), b = word(h, 24), a = (pf_flags & kPfAlpha) ? word(h, 25) : 0;
        if (r == 0x000000FF && g == 0x0000FF00 && b == 0x00FF0000 && (a == 0xFF000000 || a == 0))
            format = DdsFormat::r8g8b8a8;
        else if (r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF && (a == 0xFF000000 || a == 0))
            format = DdsFormat::b8g8r8a8;
        else
            return fail(error, "unsupported channel masks");
    } else {
        return fail(error, "unsupported pixel format");
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return fail(error, "bad size");
    if (array_size == 0 || array_size > 2048)
        return fail(error, "bad array size");
    if (mips > mip_count(width, height))
        return fail(error, "more levels than the size has");

    std::uint32_t block = block_bytes(format);
    DdsTexture t;
    t.format = format;
    t.width = width;
    t.height = height;
    t.mip_count = mips;
    t.array_size = array_size;
    t.levels.reserve(std::size_t(mips) * array_size);
    for (std::uint32_t s = 0; s < array_size; ++s) {
        std::uint32_t w = width, hh = height;
        for (std::uint32_t l = 0; l < mips; ++l) {
            DdsLevel level;
            level.width = w;
            level.height = hh;
            std::uint64_t rows;
            if (block) {
                level.row_pitch = ((w + 3) / 4) * block;
                rows = (hh + 3) / 4;
            } else {
                level.row_pitch = w * 4;
                rows = hh;
            }
            std::uint64_t bytes_needed = std::uint64_t(level.row_pitch) * rows;
            if (bytes_needed > size - offset)
                return fail(error, "level data shorter than the chain needs");
            level.data = bytes + offset;
            level.size = static_cast<std::size_t>(bytes_needed);
            offset += level.size;
            t.levels.push_back(level);
            w = w > 1 ? w / 2 : 1;
            hh = hh > 1 ? hh / 2 : 1;
        }
    }
    *out = std::move(t);
    return true;
}

std::vector<std::uint8_t> write_dds(const std::vector<Image>& levels) {
    std::vector<std::uint8_t> out;
    if (levels.empty())
        return out;
    const Image& top = levels[0];
    put(out, kMagic);
    put(out, kHeaderSize);
    put(out, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPitch | kFlagPixelFormat | kFlagMipCount);
    put(out, top.height);
    put(out, top.width);
    put(out, top.width * 4);
    put(out, 0);  // depth
    put(out, static_cast<std::uint32_t>(levels.size()));
    for (int i = 0; i < 11; ++i)
        put(out, 0);
    put(out, 32);
    put(out, kPfRgb | kPfAlpha);
    put(out, 0);
    put(out, 32);
    // B, G, R, A in memory: the layout every DDS reader takes for 32 bits
    // (ImageMagick 6 ignores the masks and reads any 32-bit file so).
    put(out, 0x00FF0000);
    put(out, 0x0000FF00);
    put(out, 0x000000FF);
    put(out, 0xFF000000);
    put(out, kCapsComplex | kCapsMipmap | kCapsTexture);
    for (int i = 0; i < 4; ++i)
        put(out, 0);
    for (const Image& level : levels)
        for (std::size_t i = 0; i + 3 < level.pixels.size(); i += 4)
            out.insert(out.end(), {level.pixels[i + 2], level.pixels[i + 1], level.pixels[i], level.pixels[i + 3]});
    return out;
}

}  // namespace OrvImage
