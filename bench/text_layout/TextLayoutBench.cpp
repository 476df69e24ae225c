// measure_text and draw_text_area of a 2,000-byte paragraph (DejaVu Sans at
// 32 px, an area 600 wide) into a counting drawer, against the same work done
// with FreeType alone: each byte's advance from FT_Load_Char without
// rendering, the measure, lines broken at the last space before the byte
// that overflows, one rectangle a glyph into the same counting drawer.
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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace OrvEngine;

const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kAreaWidth = 600;
constexpr float kSize = 32;
constexpr float kSpacing = 4;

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

struct FreeTypeSide {
    FreeTypeSide() {
        std::ifstream in(kFontPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        FT_Init_FreeType(&library);
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           0, &face);
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(kSize));
    }
    ~FreeTypeSide() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    float advance(unsigned char byte) {
        if (FT_Load_Char(face, unicode_of(byte), FT_LOAD_DEFAULT) != 0)
            return 0;
        return static_cast<float>(face->glyph->advance.x) / 64.0f;
    }
    float measure(const std::string& text) {
        float width = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            width += advance(static_cast<unsigned char>(text[i])) + (i ? kSpacing : 0);
        return width;
    }
    // Lines broken at the last space before the byte that overflows; one
    // rectangle a glyph. The block's width.
    float layout(const std::string& text) {
        float pen = 0, last_space_pen = 0, widest = 0, y = 0;
        bool have_space = false;
        std::vector<float> pens(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const float w = advance(c);
            if (c == ' ') {
                have_space = true;
                last_space_pen = pen;
            }
            if (pen + w >= kAreaWidth) {
                widest = std::max(widest, have_space ? last_space_pen : pen);
                pen = have_space ? pen - last_space_pen : w;
                have_space = false;
                y += face->size->metrics.height / 64.0f;
            } else {
                pen += w + kSpacing;
            }
            OrvRenderer::QuadRecord quad;
            quad.x = pen;
            quad.y = y - static_cast<float>(face->glyph->bitmap_top);
            quad.width = w;
            quad.height = static_cast<float>(face->size->metrics.height) / 64.0f;
            drawer.draw_rect(&quad);
        }
        return std::max(widest, pen);
    }
    std::string bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    OrvTestSupport::RecordingDrawer drawer{false};
};

const std::string kParagraph = paragraph();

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
    benchmark::DoNotOptimize(side.drawer.count);
}
BENCHMARK(BM_FreeType);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = 0;
    if (reporter.ratio("BM_Engine", "BM_FreeType", ratio))
        std::printf("text_layout: %.3fx (target 0.5)\n", ratio);
    benchmark::Shutdown();
    return 0;
}
