// The font builder over FreeType.
//
// load_font opens the face from its own copy of the bytes and rasterises the
// bytes 32..255, read as Windows-1252 characters, 8-bit anti-aliased, at a
// ladder of pixel sizes. Every size is shelf-packed into the one 1024 x 1024
// atlas of the font, smallest first, and a size joins only when all its cells
// fit; the smallest size is kept in any case with the cells that fit, the
// rest drawing the face's missing glyph. A byte the face has no glyph for
// draws the missing glyph (glyph 0), and bytes that draw one glyph share its
// cell. Once built, a font is never changed: get_glyph_set and get_atlas only
// read the font behind the handle, while load_font and release_font also
// change the builder's list of fonts.
#include "GlyphPacker.h"

#include "OrvFont/BuilderConnector.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace OrvFont {
namespace {

constexpr int kAtlasSize = 1024;
constexpr int kFirstCode = 32;
constexpr int kCodeCount = 224;
constexpr int kSizes[] = {16, 24, 32, 48, 64};
constexpr std::uint32_t kFontMark = 0x544E4F46;  // "FONT"

// Unicode of the bytes 0x80..0x9F in Windows-1252; 0 where it has none.
constexpr std::uint32_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

static_assert(kWindows1252[kMissingGlyphCode - 0x80] == 0, "the missing glyph's code must have no character");

std::uint32_t unicode_of(int byte) {
    if (byte >= 0x80 && byte < 0xA0)
        return kWindows1252[byte - 0x80];
    return static_cast<std::uint32_t>(byte);
}

// One rasterised glyph before packing: its coverage rows and metrics.
struct Raster {
    int width = 0;  // cell width: the positive left bearing and the bitmap
    int height = 0;
    int offset = 0;  // where the bitmap starts inside the cell
    int bitmap_width = 0;
    float bearing = 0;
    float top = 0;
    float pen_advance = 0;
    std::vector<std::uint8_t> coverage;  // bitmap_width x height
    bool packed = false;
    int x = 0;
    int y = 0;
};

struct SizeSet {
    std::vector<Glyph> glyphs;
    GlyphSet set;
};

struct Font {
    std::uint32_t mark = kFontMark;
    std::vector<unsigned char> bytes;  // FreeType reads the face from these
    FT_Face face = nullptr;
    std::string language;
    std::vector<std::uint32_t> pixels;
    Atlas atlas;
    std::vector<std::unique_ptr<SizeSet>> sets;  // by rising size

    ~Font() {
        if (face)
            FT_Done_Face(face);
    }
};

// The slot's bitmap as 8-bit coverage; false for a pixel mode we do not read.
bool read_coverage(const FT_Bitmap& bitmap, std::vector<std::uint8_t>& out) {
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    out.assign(static_cast<std::size_t>(w) * h, 0);
    if (w == 0 || h == 0)
        return true;
    for (int r = 0; r < h; ++r) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
        for (int c = 0; c < w; ++c) {
            std::uint8_t value = 0;
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
                value = static_cast<std::uint8_t>(row[c] * 255 / std::max(1, bitmap.num_grays - 1));
            else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                value = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            else
                return false;
            out[static_cast<std::size_t>(r) * w + c] = value;
        }
    }
    return true;
}

bool rasterise(FT_Face face, FT_UInt index, Raster& raster) {
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || !read_coverage(slot->bitmap, raster.coverage))
        return false;
    raster.bitmap_width = static_cast<int>(slot->bitmap.width);
    raster.height = static_cast<int>(slot->bitmap.rows);
    raster.offset = std::max(slot->bitmap_left, 0);
    raster.width = raster.offset + raster.bitmap_width;
    raster.bearing = static_cast<float>(slot->bitmap_left);
    raster.top = static_cast<float>(slot->bitmap_top);
    raster.pen_advance = static_cast<float>(slot->advance.x) / 64.0f;
    return true;
}

void blit(const Raster& raster, std::vector<std::uint32_t>& pixels) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.data());
    for (int r = 0; r < raster.height; ++r)
        for (int c = 0; c < raster.bitmap_width; ++c) {
            const std::size_t at =
                (static_cast<std::size_t>(raster.y + r) * kAtlasSize + raster.x + raster.offset + c) * 4;
            bytes[at + 3] = raster.coverage[static_cast<std::size_t>(r) * raster.bitmap_width + c];
        }
}

Glyph glyph_of(const Raster& raster) {
    Glyph g;
    if (!raster.packed)
        return g;
    g.atlas_x = static_cast<float>(raster.x);
    g.atlas_y = static_cast<float>(raster.y);
    g.width = static_cast<float>(raster.width);
    g.height = static_cast<float>(raster.height);
    g.bearing = raster.bearing;
    g.top = raster.top;
    g.advance = raster.pen_advance - g.width;
    return g;
}

// Rasterises one size and packs it; false (packer and pixels untouched)
// when the size cannot be set or, unless keep_partial, not all of it fits.
bool build_size(Font& font, int size, GlyphPacker& packer, bool keep_partial) {
    if (FT_Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(size)) != 0)
        return false;
    // Every distinct glyph the bytes draw, the missing glyph first.
    std::map<FT_UInt, Raster> rasters;
    FT_UInt index_of[kCodeCount];
    Raster& missing = rasters[0];
    const bool have_missing = rasterise(font.face, 0, missing);
    bool any = have_missing;
    for (int i = 0; i < kCodeCount; ++i) {
        const std::uint32_t code = unicode_of(kFirstCode + i);
        FT_UInt index = code != 0 ? FT_Get_Char_Index(font.face, code) : 0;
        if (index != 0 && rasters.count(index) == 0) {
            Raster raster;
            if (rasterise(font.face, index, raster)) {
                rasters.emplace(index, std::move(raster));
                any = true;
            } else {
                index = 0;
            }
        }
        index_of[i] = index;
    }
    if (!any)
        return false;

    // Tallest first keeps the shelves full; the missing glyph goes first of all.
    std::vector<Raster*> order;
    for (auto& [index, raster] : rasters)
        if (index != 0 || have_missing)
            order.push_back(&raster);
    std::stable_sort(order.begin() + (have_missing ? 1 : 0), order.end(),
                     [](const Raster* a, const Raster* b) { return a->height > b->height; });
    GlyphPacker trial = packer;
    for (Raster* raster : order) {
        raster->packed = trial.place(raster->width, raster->height, raster->x, raster->y);
        if (!raster->packed && !keep_partial)
            return false;
    }
    packer = trial;
    for (Raster* raster : order)
        if (raster->packed)
            blit(*raster, font.pixels);

    auto made = std::make_unique<SizeSet>();
    made->glyphs.resize(kCodeCount);
    for (int i = 0; i < kCodeCount; ++i) {
        const Raster& raster = rasters[index_of[i]];
        made->glyphs[static_cast<std::size_t>(i)] = glyph_of(raster.packed ? raster : missing);
    }
    const FT_Size_Metrics& metrics = font.face->size->metrics;
    const float line_height = static_cast<float>(metrics.height) / 64.0f;
    const float ascender = static_cast<float>(metrics.ascender) / 64.0f;
    made->set.glyphs = made->glyphs.data();
    made->set.count = kCodeCount;
    made->set.baseline = ascender - line_height;
    made->set.line_height = line_height;
    made->set.first_code = kFirstCode;
    made->set.base_size = static_cast<float>(size);
    font.sets.push_back(std::move(made));
    return true;
}

Font* font_of(void* handle) {
    auto* font = static_cast<Font*>(handle);
    return font != nullptr && font->mark == kFontMark ? font : nullptr;
}

class FontBuilder final : public BuilderConnector {
public:
    explicit FontBuilder(FT_Library library_) : library(library_) {}
    ~FontBuilder() override {
        for (Font* font : fonts)
            delete font;
        FT_Done_FreeType(library);
    }

    void* load_font(const void* data, std::uint32_t size, const char* language) override {
        if (data == nullptr || size == 0)
            return nullptr;
        auto font = std::make_unique<Font>();
        const auto* bytes = static_cast<const unsigned char*>(data);
        font->bytes.assign(bytes, bytes + size);
        if (language != nullptr)
            font->language = language;
        if (FT_New_Memory_Face(library, font->bytes.data(), static_cast<FT_Long>(font->bytes.size()), 0, &font->face) !=
            0) {
            font->face = nullptr;
            return nullptr;
        }
        font->pixels.assign(static_cast<std::size_t>(kAtlasSize) * kAtlasSize, 0);
        // White everywhere, so filtering at a cell's edge blends toward
        // transparent white rather than black.
        auto* texels = reinterpret_cast<std::uint8_t*>(font->pixels.data());
        for (std::size_t i = 0; i < font->pixels.size(); ++i)
            std::memset(texels + i * 4, 0xFF, 3);
        GlyphPacker packer(kAtlasSize, kAtlasSize);
        for (int pixel_size : kSizes) {
            if (!build_size(*font, pixel_size, packer, font->sets.empty()) && !font->sets.empty())
                break;
        }
        if (font->sets.empty())
            return nullptr;
        font->atlas = {font->pixels.data(), kAtlasSize, kAtlasSize};
        Font* handle = font.release();
        fonts.insert(handle);
        return handle;
    }

    const GlyphSet* get_glyph_set(void* handle, float pixel_size) override {
        Font* font = font_of(handle);
        if (font == nullptr || font->sets.empty())
            return nullptr;
        for (const auto& made : font->sets)
            if (made->set.base_size >= pixel_size)
                return &made->set;
        return &font->sets.back()->set;
    }

    void release_font(void* handle) override {
        auto* font = static_cast<Font*>(handle);
        if (fonts.erase(font) != 0)
            delete font;
    }

    const Atlas* get_atlas(void* handle) override {
        Font* font = font_of(handle);
        return font != nullptr ? &font->atlas : nullptr;
    }

private:
    FT_Library library;
    std::set<Font*> fonts;
};

}  // namespace
}  // namespace OrvFont

ORV_FONT_API OrvFont::BuilderConnector* NewBuilder(OrvFont::BuilderConnector** connector) {
    FT_Library library = nullptr;
    OrvFont::BuilderConnector* builder = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        builder = new (std::nothrow) OrvFont::FontBuilder(library);
        if (builder == nullptr)
            FT_Done_FreeType(library);
    }
    if (connector != nullptr)
        *connector = builder;
    return builder;
}

ORV_FONT_API void DeleteBuilder(OrvFont::BuilderConnector* connector) { delete connector; }
