// The font builder library: turns the bytes of a TrueType or OpenType file
// into a glyph atlas (one RGBA picture) and glyph sets, one set per pixel
// size it rasterised. Fonts are known by the handle load_font answers; the
// records it hands out belong to the library and stay valid, unchanged,
// until release_font of that handle (or DeleteBuilder).
//
// Not thread-safe: one thread at a time may call into a builder. The font
// loader serialises its calls with a mutex of its own.
#pragma once

#include <cstdint>

namespace OrvFont {

// One glyph of a set, in the set's pixels. The cell (width x height) starts
// at the pen on the left; its top lies `top` above the baseline; the pen
// moves by width + advance after the glyph.
struct Glyph {
    float atlas_x = 0;  // top-left texel of the cell in the atlas
    float atlas_y = 0;
    float width = 0;
    float height = 0;
    float bearing = 0;  // the outline's left bearing; informative only
    float top = 0;
    float advance = 0;  // pen advance minus width
};
static_assert(sizeof(Glyph) == 7 * sizeof(float));

// The glyphs of one pixel size, glyphs[i] drawing character code first_code + i.
struct GlyphSet {
    const Glyph* glyphs = nullptr;
    std::int32_t count = 0;
    float baseline = 0;     // ascender - line_height: a line's glyphs hang from y + ascender
    float line_height = 0;  // the face's line spacing
    std::int32_t reserved = 0;
    std::int32_t first_code = 0;
    float base_size = 0;  // the pixel size the set was rasterised at
};
static_assert(sizeof(GlyphSet) == sizeof(void*) + 6 * 4);

// The code whose glyph is the face's missing glyph (a box in most faces) in
// every set the library builds: Windows-1252 gives 0x81 no character.
constexpr std::int32_t kMissingGlyphCode = 0x81;

// The atlas of one font: width x height pixels, each four bytes R, G, B, A in
// memory order (white with the coverage in alpha).
struct Atlas {
    const std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the library may ask of its owner. It asks nothing yet.
class BuilderCallbacks {
public:
    virtual ~BuilderCallbacks() = default;
    virtual bool query_owner() { return false; }
    virtual void notify_owner() {}
};

class BuilderConnector {
public:
    virtual ~BuilderConnector() = default;
    // Copies the bytes and builds the font; language is kept with it (may be
    // null). Null when the bytes are no font FreeType can read or nothing of
    // it could be rasterised.
    virtual void* load_font(const void* data, std::uint32_t size, const char* language) = 0;
    // The set of the smallest rasterised size at or above pixel_size (the
    // largest when none is), the same pointer for the life of the font; null
    // for a null handle.
    virtual const GlyphSet* get_glyph_set(void* handle, float pixel_size) = 0;
    // Frees the font and everything handed out for it; null is ignored.
    virtual void release_font(void* handle) = 0;
    // Null for a null handle.
    virtual const Atlas* get_atlas(void* handle) = 0;
};

}  // namespace OrvFont

#define ORV_FONT_API extern "C" __attribute__((visibility("default")))

// Makes a builder, stores it at *connector (when not null) and answers it;
// null when FreeType cannot be started.
ORV_FONT_API OrvFont::BuilderConnector* NewBuilder(OrvFont::BuilderConnector** connector);
// Frees the builder with every font it still holds; null is ignored.
ORV_FONT_API void DeleteBuilder(OrvFont::BuilderConnector* connector);
