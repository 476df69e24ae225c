/*
 * Reads DDS texture files into a list of levels and writes a chain of images as such a file.
 * read_dds checks the header, settles on one format, then walks the data slice by slice and level
 * by level, never past the given size. The levels point into the caller's buffer, which must
 * therefore outlive the texture, except for channel layouts without a matching format: these are
 * expanded to R8G8B8A8 in the texture's own storage. write_dds produces one fixed layout, 32-bit
 * B, G, R, A, which read_dds takes back without expansion.
 */
#include "image/Dds.h"

#include <cstring>

namespace OrvImage {

namespace {

// The first character lands in the lowest byte, so the value equals the four characters read as a
// little-endian word. The casts through uint8_t stop a negative char from spreading its sign over
// the higher bytes. It is constexpr so that the codes can serve as case labels.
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
constexpr std::uint32_t kPfAlpha = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000;
constexpr std::uint32_t kDimensionTexture2D = 3;
constexpr std::uint32_t kMiscCube = 0x4;

// Copies instead of casting the pointer, since the caller's buffer need not be aligned to 4. There
// is no bounds check: callers make sure the whole header is present first.
std::uint32_t word(const std::uint8_t* p, std::size_t index) {
    std::uint32_t v;
    std::memcpy(&v, p + index * 4, 4);
    return v;  // little-endian host
}

// Block bytes (compressed) or 0 for 4 bytes a texel.
std::uint32_t block_bytes(std::uint32_t format) {
    // A 4x4 block takes 8 bytes in BC1 and BC4 and 16 in the others. A compressed format added to
    // known_dx10 must be added here too, or its levels would be measured at 4 bytes a texel.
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

// One channel of an uncompressed texel: its bits, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // mask >> shift; 0: the file has no such channel

    // Scales with rounding to the nearest value. In a 5-bit channel max is 31, so 31 gives (7905 +
    // 15) / 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
    std::uint8_t value(std::uint32_t texel, std::uint8_t absent) const {
        if (max == 0)
            return absent;
        // 64 bits, because a channel may be up to 32 bits wide and v * 255 would then overflow 32.
        const std::uint64_t v = (texel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// How a texel of a layout the GPU has no format for is taken apart.
struct MaskLayout {
    std::uint32_t bytes = 0;  // a texel's bytes in the file
    Channel red, green, blue, alpha;
};

// A mask of one run of bits that fits a texel of the given bits; 0 passes.
bool make_channel(std::uint32_t mask, std::uint32_t bits, Channel* out) {
    *out = Channel();
    if (mask == 0)
        return true;
    // Bits above the texel's size could never be set by the file. The test for 32 comes first
    // because shifting a 32-bit value by 32 is undefined.
    if (bits < 32 && (mask >> bits) != 0)
        return false;
    int shift = 0;
    // Ends because mask is not zero here.
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const std::uint32_t run = mask >> shift;
    // A run of ones from bit 0 shares no bit with itself plus one. Mask 0xF800 gives shift 11 and
    // run 0x1F, and 0x1F & 0x20 is 0; mask 0x5 gives 0x5 & 0x6 = 4 and is refused.
    if ((run & (run + 1)) != 0)  // not contiguous
        return false;
    out->mask = mask;
    out->shift = shift;
    out->max = run;
    return true;
}

// The masks of an uncompressed RGB or luminance file, when they make sense:
// 8, 16, 24 or 32 bits, colour present, no two channels sharing a bit.
bool read_masks(std::uint32_t pf_flags, std::uint32_t bits, const std::uint32_t masks[4], MaskLayout* out) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // With both flags set the file counts as RGB. Luminance uses the first mask for all three
    // colours, which makes the texel grey.
    const bool luminance = (pf_flags & kPfRgb) == 0;
    const std::uint32_t r = masks[0];
    const std::uint32_t g = luminance ? r : masks[1];
    const std::uint32_t b = luminance ? r : masks[2];
    // The fourth mask counts only when the flag says there is alpha; otherwise the channel stays
    // absent and reads as 255.
    const std::uint32_t a = (pf_flags & kPfAlpha) ? masks[3] : 0;
    if (r == 0 || g == 0 || b == 0 || ((r | g | b) & a) != 0)
        return false;
    // Skipped for luminance, where the three colours share their bits by design.
    if (!luminance && ((r & g) | (r & b) | (g & b)) != 0)
        return false;
    out->bytes = bits / 8;
    // Stops at the first bad mask with *out partly filled, so the layout is of use only when the
    // answer is true.
    return make_channel(r, bits, &out->red) && make_channel(g, bits, &out->green) &&
           make_channel(b, bits, &out->blue) && make_channel(a, bits, &out->alpha);
}

// Expands one level's texels to R8G8B8A8 at out.
void expand_level(const DdsLevel& level, const MaskLayout& layout, std::uint8_t* out) {
    const std::uint8_t* in = level.data;
    // Input rows are row_pitch apart while the output is tight, so out simply runs on from row to
    // row. It must have room for width * height * 4 bytes.
    for (std::uint32_t y = 0; y < level.height; ++y) {
        const std::uint8_t* row = in + std::size_t(y) * level.row_pitch;
        for (std::uint32_t x = 0; x < level.width; ++x, out += 4) {
            std::uint32_t texel = 0;
            // Puts the texel together with the lowest byte first: the bytes 11 22 33 of a 24-bit
            // texel become 0x332211, the order the masks refer to.
            for (std::uint32_t i = 0; i < layout.bytes; ++i)
                texel |= std::uint32_t(row[std::size_t(x) * layout.bytes + i]) << (8 * i);
            out[0] = layout.red.value(texel, 0);
            out[1] = layout.green.value(texel, 0);
            out[2] = layout.blue.value(texel, 0);
            out[3] = layout.alpha.value(texel, 255);
        }
    }
}

// Always answers false, so a caller can report and leave in one statement. error may be null.
bool fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return false;
}

// Lowest byte first whatever the host's byte order.
void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Nothing is stored in *out until every check has passed, so after a failure it is as the caller
// left it.
bool read_dds(const void* data, std::size_t size, DdsTexture* out, std::string* error) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Covers all the header words read below, the last of which is word 27.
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
    // The count is meaningful only with its flag; without the flag, or with a count of 0, the file
    // has just the top level.
    std::uint32_t mips = (flags & kFlagMipCount) ? word(h, 6) : 1;
    if (mips == 0)
        mips = 1;
    std::uint32_t pf_flags = word(h, 19), code = word(h, 20), bits = word(h, 21);
    std::uint32_t caps2 = word(h, 27);
    if (caps2 & (kCaps2Cube | kCaps2Volume))
        return fail(error, "cube and volume textures are not read");
    // A depth of 1 is let through, as it describes an ordinary flat texture.
    if ((flags & kFlagDepth) && word(h, 5) > 1)
        return fail(error, "volume textures are not read");
    std::size_t offset = 4 + kHeaderSize;
    std::uint32_t format = 0;
    std::uint32_t array_size = 1;
    MaskLayout layout;  // bytes 0: the texels go to the GPU as they are
    // This code announces a second header of 20 bytes, which moves the level data from offset 128
    // to 148.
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
            // DXT2 and DXT4 differ from DXT3 and DXT5 only in having colour premultiplied by
            // alpha. The blocks are the same, and the difference is not passed on.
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
    } else if (pf_flags & (kPfRgb | kPfLuminance)) {
        const std::uint32_t masks[4] = {word(h, 22), word(h, 23), word(h, 24), word(h, 25)};
        // The direct formats need real alpha in the top byte. A 32-bit file without it goes
        // through the masks instead and comes out opaque, whatever its fourth byte holds.
        const bool alpha = (pf_flags & kPfAlpha) != 0 && masks[3] == 0xFF000000;
        const bool rgb32 = (pf_flags & kPfRgb) != 0 && bits == 32 && alpha;
        if (rgb32 && masks[0] == 0x000000FF && masks[1] == 0x0000FF00 && masks[2] == 0x00FF0000)
            format = DdsFormat::r8g8b8a8;
        else if (rgb32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF)
            format = DdsFormat::b8g8r8a8;
        else if (read_masks(pf_flags, bits, masks, &layout))
            format = DdsFormat::r8g8b8a8;  // expanded below
        else
            return fail(error, "unsupported channel masks");
    } else {
        return fail(error, "unsupported pixel format");
    }
    // The sizes are checked before anything is reserved or measured from them.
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
    // The file stores all levels of one slice before the next slice, so level l of slice s ends up
    // at index s * mips + l.
    for (std::uint32_t s = 0; s < array_size; ++s) {
        std::uint32_t w = width, hh = height;
        for (std::uint32_t l = 0; l < mips; ++l) {
            DdsLevel level;
            level.width = w;
            level.height = hh;
            std::uint64_t rows;
            if (block) {
                // Sides are rounded up to whole blocks: a 5x5 BC1 level has 2 blocks a row, a
                // pitch of 16 and 2 rows, 32 bytes in all, and a 1x1 level still takes one block.
                // The pitch is worked out here and the one in the header is not read.
                level.row_pitch = ((w + 3) / 4) * block;
                rows = (hh + 3) / 4;
            } else {
                level.row_pitch = w * (layout.bytes ? layout.bytes : 4);
                rows = hh;
            }
            std::uint64_t bytes_needed = std::uint64_t(level.row_pitch) * rows;
            // offset never exceeds size, as the headers were checked and each level adds no more
            // than is left, so the subtraction cannot wrap.
            if (bytes_needed > size - offset)
                return fail(error, "level data shorter than the chain needs");
            level.data = bytes + offset;
            level.size = static_cast<std::size_t>(bytes_needed);
            offset += level.size;
            t.levels.push_back(level);
            // Halves rounding down but stays at 1, so an 8x2 texture goes 8x2, 4x1, 2x1, 1x1.
            w = w > 1 ? w / 2 : 1;
            hh = hh > 1 ? hh / 2 : 1;
        }
    }
    if (layout.bytes) {
        // The total is summed first so that storage is sized once; growing it later would move the
        // texels that earlier levels already point to.
        std::size_t total = 0;
        for (const DdsLevel& level : t.levels)
            total += std::size_t(level.width) * level.height * 4;
        t.storage.resize(total);
        std::uint8_t* at = t.storage.data();
        for (DdsLevel& level : t.levels) {
            // Must come before the fields are changed, since expand_level still reads the file's
            // data pointer and pitch from the level.
            expand_level(level, layout, at);
            level.data = at;
            level.row_pitch = level.width * 4;
            level.size = std::size_t(level.width) * level.height * 4;
            at += level.size;
        }
    }
    *out = std::move(t);
    return true;
}

// Expects the largest level first, as the header takes its size from levels[0] and its mip count
// from the length of the list. No levels give an empty result.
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
    // Reserved words 7 to 17, which bring the pixel format to word 18, where read_dds looks for
    // it.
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
    // The second caps word, two more and a last reserved one complete the 31 words, or 124 bytes.
    for (int i = 0; i < 4; ++i)
        put(out, 0);
    // Pixels are held as R, G, B, A and written with red and blue exchanged: 10 20 30 40 becomes
    // 30 20 10 40. The condition i + 3 leaves out an incomplete last texel.
    for (const Image& level : levels)
        for (std::size_t i = 0; i + 3 < level.pixels.size(); i += 4)
            out.insert(out.end(), {level.pixels[i + 2], level.pixels[i + 1], level.pixels[i], level.pixels[i + 3]});
    return out;
}

}  // namespace OrvImage
