// measure_text and draw_text_area of a 2,000-byte paragraph (DejaVu Sans at
// 32 px, an area 600 wide) into a counting drawer, against the same work
// written with FreeType alone as a renderer over it would be: each byte's
// advance and rendered bitmap's box read from the face once into a table of
// 256 (the engine's font builder makes its glyph set once too), the measure
// as a sum over that table, the lines broken by the engine's rule in one
// pass, and one rectangle a glyph, with its texture cell and gradient, sent
// through the same drawer interface the engine calls from one record kept
// across the glyphs. Neither side loads a glyph or allocates per call, and
// both send the same rectangles (checked rectangle by rectangle before the
// runs), so the ratio is the engine's layout code against a tight loop.
// Last line: "text_layout: <ratio>x (target 1.3)".
#include "RatioReporter.h"
#include "RecordingDrawer.h"

#include "render/MediaRenderer.h"
#include "resource/Font.h"
#include "resource/FontLoader.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace OrvEngine;

const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kAreaWidth = 600;
constexpr float kSize = 32;
constexpr float kSpacing = 4;
// The canvas's default text colours, a vertical gradient on every glyph.
constexpr std::uint32_t kTop = 0xFFFFFFFF;
constexpr std::uint32_t kBottom = 0xDDDDDDFF;

std::string paragraph() {
    const char* words[] = {"the", "quick", "brown", "fox",     "jumps",   "over", "a",      "lazy",
                           "dog", "while", "seven", "wizards", "quietly", "hex",  "jovial", "bankers"};
    std::string text;
    for (std::size_t i = 0; text.size() < 2000; ++i) {
        text += words[(i * 7) % std::size(words)];
        text += ' ';
    }
    text.resize(2000);
    return text;
}

// The atlas texture of the benchmark's font: a resource without a device texture.
class AtlasStandIn : public ResourceLoader {
public:
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override {
        return std::make_shared<Texture>(nullptr, Texture::GiveBack{});
    }
};

struct EngineSide {
    EngineSide() : files(std::make_shared<OrvFS::FileSystemInterface>()), factory(files) {
        files->connector->mount(std::filesystem::path(kFontPath).parent_path().c_str(), "", false);
        factory.add_loader("Texture", false, std::make_shared<AtlasStandIn>());
        factory.add_loader("ttf", true, std::make_shared<FontLoader>());
        EngineSystems systems;
        systems.resource_factory = &factory;
        media = std::make_unique<MediaRenderer>(systems);
        media->immediate = &drawer;
        // Built at once; then taken as a script takes a Ready font.
        factory.get_resource("DejaVuSans.ttf", ResourceOptions(ResourceMode::Synchronous));
        media->use_font("DejaVuSans.ttf");
    }
    std::shared_ptr<OrvFS::FileSystemInterface> files;
    ResourceFactory factory;
    OrvTestSupport::RecordingDrawer drawer{false};
    std::unique_ptr<MediaRenderer> media;
};

std::uint32_t unicode_of(unsigned char byte) {
    static const std::uint32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

// What a renderer over FreeType keeps of each byte's glyph once the face is
// loaded: its pen advance and its rectangle (placed against the pen and the
// line's top, with its atlas cell's texture coordinates).
struct GlyphEntry {
    float advance = 0;
    float left = 0, top = 0, width = 0, height = 0;
    float tex_left = 0, tex_top = 0, tex_right = 0, tex_bottom = 0;
};

struct FreeTypeSide {
    FreeTypeSide() {
        std::ifstream in(kFontPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        FT_Init_FreeType(&library);
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           0, &face);
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(kSize));
        const float ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
        line_height = static_cast<float>(face->size->metrics.height) / 64.0f;
        // Every byte's glyph rendered once, its bitmap's box (from the pen,
        // with a margin of 6 texels round it) shelf-packed into a
        // 1024-texel atlas; the bytes below the space draw the space, as the
        // engine's do.
        float atlas_x = 0, atlas_y = 0, shelf = 0;
        for (int byte = 32; byte < 256; ++byte) {
            GlyphEntry& e = table[byte];
            if (FT_Load_Char(face, unicode_of(static_cast<unsigned char>(byte)), FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot slot = face->glyph;
            const float box = static_cast<float>(std::max(slot->bitmap_left, 0) + static_cast<int>(slot->bitmap.width));
            const float w = box + 12, h = static_cast<float>(slot->bitmap.rows) + 12;
            if (atlas_x + w > 1024) {
                atlas_x = 0;
                atlas_y += shelf;
                shelf = 0;
            }
            e.advance = static_cast<float>(slot->advance.x) / 64.0f;
            e.left = -6;
            e.top = ascender - static_cast<float>(slot->bitmap_top) - 6;
            e.width = w;
            e.height = h;
            e.tex_left = atlas_x / 1024;
            e.tex_top = atlas_y / 1024;
            e.tex_right = (atlas_x + w) / 1024;
            e.tex_bottom = (atlas_y + h) / 1024;
            atlas_x += w;
            shelf = std::max(shelf, h);
        }
        for (int byte = 0; byte < 32; ++byte)
            table[byte] = table[32];
    }
    ~FreeTypeSide() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    float measure(std::string_view text) const {
        float width = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            width += table[static_cast<unsigned char>(text[i])].advance + (i ? kSpacing : 0);
        return width;
    }
    // Lines broken as the engine breaks them: at the last space before the
    // byte that overflows (else before that byte), always at a line feed,
    // the space or line feed of a break not drawn. A run of bytes is drawn
    // once its line is known, at the latest at the next space. One rectangle
    // a glyph, a vertical gradient, through the drawer. The block's width.
    float layout(std::string_view text) {
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        OrvRenderer::IntermediateRendererConnector* const out = drawer;
        const std::size_t size = text.size();
        float pen = 0, last_space_pen = 0, widest = 0, line_y = 0, draw_pen = 0;
        std::size_t last_space = none, undrawn = 0;
        // One record for the whole text, as the engine keeps its own: only
        // the rectangle and its cell change from glyph to glyph.
        OrvRenderer::QuadRecord quad;
        quad.colors[0] = quad.colors[1] = kTop;
        quad.colors[2] = quad.colors[3] = kBottom;
        const auto draw = [&](std::size_t from, std::size_t to) {
            for (std::size_t j = from; j < to; ++j) {
                const GlyphEntry& e = table[static_cast<unsigned char>(text[j])];
                quad.x = draw_pen + e.left;
                quad.y = line_y + e.top;
                quad.width = e.width;
                quad.height = e.height;
                quad.tex_left = e.tex_left;
                quad.tex_top = e.tex_top;
                quad.tex_right = e.tex_right;
                quad.tex_bottom = e.tex_bottom;
                out->draw_rect(&quad);
                draw_pen += e.advance + kSpacing;
            }
        };
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            bool forced = false;
            if (c == ' ' || c == '\n') {
                draw(undrawn, i);
                undrawn = i;
                last_space = i;
                last_space_pen = pen;
                forced = c == '\n';
            }
            const float w = table[c].advance;
            if (pen + w >= kAreaWidth || forced) {
                if (last_space == none) {
                    draw(undrawn, i);
                    undrawn = i;
                    widest = std::max(widest, pen);
                    pen = w;
                } else {
                    undrawn = last_space + 1;
                    widest = std::max(widest, last_space_pen);
                    pen -= last_space_pen;
                    last_space = none;
                }
                line_y += line_height;
                draw_pen = 0;
            } else {
                pen += w;
                if (i + 1 != size)
                    pen += kSpacing;
            }
        }
        draw(undrawn, size);
        return std::max(widest, pen);
    }
    std::string bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    float line_height = 0;
    GlyphEntry table[256];
    OrvTestSupport::RecordingDrawer recorder{false};
    // Through the interface, as the engine's media renderer calls it.
    OrvRenderer::IntermediateRendererConnector* drawer = &recorder;
};

const std::string kParagraph = paragraph();

// The rectangles one call of each side draws, and the block's width.
struct Drawn {
    long rectangles = -1;
    float width = 0;
};

Drawn engine_drawn(EngineSide& side) {
    Drawn drawn;
    if (side.media->top().glyph_set == nullptr)
        return drawn;
    const long before = side.drawer.count;
    drawn.width = side.media->layout_text_area(kParagraph, TextPlacement{0, 0, kAreaWidth, 2000, false}).width;
    drawn.rectangles = side.drawer.count - before;
    return drawn;
}

Drawn freetype_drawn(FreeTypeSide& side) {
    Drawn drawn;
    const long before = side.recorder.count;
    drawn.width = side.layout(kParagraph);
    drawn.rectangles = side.recorder.count - before;
    return drawn;
}

void BM_Engine(benchmark::State& state) {
    static EngineSide side;
    if (side.media->top().glyph_set == nullptr) {
        state.SkipWithError("DejaVu Sans did not load");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(side.media->measure_text_line(kParagraph));
        benchmark::DoNotOptimize(
            side.media->layout_text_area(kParagraph, TextPlacement{0, 0, kAreaWidth, 2000, false}));
    }
    benchmark::DoNotOptimize(side.drawer.count);
}
BENCHMARK(BM_Engine);

void BM_FreeType(benchmark::State& state) {
    static FreeTypeSide side;
    for (auto _ : state) {
        benchmark::DoNotOptimize(side.measure(kParagraph));
        benchmark::DoNotOptimize(side.layout(kParagraph));
    }
    benchmark::DoNotOptimize(side.recorder.count);
}
BENCHMARK(BM_FreeType);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    {
        // Both sides must lay out the same lines: the same rectangles and width.
        EngineSide engine;
        FreeTypeSide freetype;
        engine.drawer.keep = freetype.recorder.keep = true;
        const Drawn a = engine_drawn(engine), b = freetype_drawn(freetype);
        if (a.rectangles != b.rectangles || a.width != b.width) {
            std::fprintf(stderr, "text_layout: the engine drew %ld rectangles %.2f wide, FreeType %ld %.2f wide\n",
                         a.rectangles, a.width, b.rectangles, b.width);
            return 1;
        }
        // Each rectangle in the same place, of the same size and colours (the
        // atlas cells differ: each side packs its own atlas).
        for (std::size_t i = 0; i < engine.drawer.drawn.size(); ++i) {
            const OrvRenderer::QuadRecord &e = engine.drawer.drawn[i].quad, &f = freetype.recorder.drawn[i].quad;
            if (e.x != f.x || e.y != f.y || e.width != f.width || e.height != f.height ||
                !std::equal(std::begin(e.colors), std::end(e.colors), std::begin(f.colors))) {
                std::fprintf(
                    stderr,
                    "text_layout: rectangle %zu differs: engine %.2f %.2f %.2f %.2f, FreeType %.2f %.2f %.2f %.2f\n", i,
                    e.x, e.y, e.width, e.height, f.x, f.y, f.width, f.height);
                return 1;
            }
        }
    }
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("text_layout", "BM_Engine", "BM_FreeType", "1.3");
    benchmark::Shutdown();
    return 0;
}
