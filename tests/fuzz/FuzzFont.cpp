// libFuzzer target over the font builder (compiled in from platform/font):
// the bytes of a font file go to load_font as the font loader hands them
// over; a font it builds has every glyph set read back and checked against
// the atlas it lives in, then is released.
#include "OrvFont/BuilderConnector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace {

// A glyph's cell lies inside the atlas: the text drawer samples it there.
void check(const OrvFont::GlyphSet* set, const OrvFont::Atlas* atlas) {
    if (set == nullptr || atlas == nullptr || atlas->pixels == nullptr || set->count < 0 || set->glyphs == nullptr)
        std::abort();
    for (std::int32_t i = 0; i < set->count; ++i) {
        const OrvFont::Glyph& g = set->glyphs[i];
        if (!(g.atlas_x >= 0 && g.atlas_y >= 0 && g.width >= 0 && g.height >= 0 &&
              g.atlas_x + g.width <= static_cast<float>(atlas->width) &&
              g.atlas_y + g.height <= static_cast<float>(atlas->height)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static OrvFont::BuilderConnector* builder = NewBuilder(nullptr);
    if (builder == nullptr || size > 0xFFFFFFFFu)
        return 0;
    void* font = builder->load_font(data, static_cast<std::uint32_t>(size), "english");
    if (font == nullptr)
        return 0;
    const OrvFont::Atlas* atlas = builder->get_atlas(font);
    for (float pixel_size : {0.0f, 12.0f, 16.0f, 30.0f, 64.0f, 1000.0f})
        check(builder->get_glyph_set(font, pixel_size), atlas);
    builder->release_font(font);
    return 0;
}
