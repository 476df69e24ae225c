// Text lines, areas and colour tags of the media renderer over a fixed glyph
// set (every glyph 10 x 20 in a cell of its own, advancing 12) and a drawer
// that records the rectangles. Each drawn rectangle is read back as the byte
// it draws (from its atlas position) with its corner colours.
#include "RecordingDrawer.h"

#include "render/MediaRenderer.h"
#include "resource/Font.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFont/BuilderInterface.h"
#include "OrvLua/Object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace OrvEngine;

constexpr int kFirst = 32;
constexpr int kCount = 96;  // bytes 32..127
constexpr float kCellStride = 30;

// The builder side of the test font: one fixed set at 16 px.
class FixedBuilder final : public OrvFont::BuilderConnector {
public:
    FixedBuilder() { cover(kCount); }
    // Glyphs for the codes 32 .. 32 + count - 1.
    void cover(int count) {
        glyphs.clear();
        for (int i = 0; i < count; ++i) {
            OrvFont::Glyph g;
            g.atlas_x = 6 + kCellStride * static_cast<float>(i % 32);
            g.atlas_y = 6 + 40 * static_cast<float>(i / 32);
            g.width = 10;
            g.height = 20;
            g.top = 15;
            g.advance = 2;
            glyphs.push_back(g);
        }
        set.glyphs = glyphs.data();
        set.count = count;
        set.baseline = -4;
        set.line_height = 20;
        set.first_code = kFirst;
        set.base_size = 16;
    }
    void* load_font(const void*, std::uint32_t, const char*) override { return nullptr; }
    const OrvFont::GlyphSet* get_glyph_set(void*, float size) override {
        asked.push_back(size);
        return &set;
    }
    void release_font(void*) override {}
    const OrvFont::Atlas* get_atlas(void*) override { return nullptr; }

    std::vector<OrvFont::Glyph> glyphs;
    OrvFont::GlyphSet set;
    std::vector<float> asked;
};

// The engine's holder with the fixed builder in place of the library's.
class FixedHolder : public OrvFont::BuilderInterface {
public:
    FixedHolder() : library(connector) { connector = &fixed; }
    ~FixedHolder() override { connector = library; }
    FixedBuilder fixed;
    OrvFont::BuilderConnector* library;
};

// Makes fonts and textures by name, as stand-ins for the loaded ones.
class StandInLoader : public ResourceLoader {
public:
    explicit StandInLoader(FixedHolder* holder_) : holder(holder_) {}
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override {
        if (!holder)
            return std::make_shared<Texture>(nullptr, Texture::GiveBack{});
        auto font = std::make_shared<Font>();
        font->builder = holder;
        font->handle = holder;
        return font;
    }
    FixedHolder* holder;
};

struct Glyph {
    char byte;
    std::uint32_t top;
    std::uint32_t bottom;
    float x;
    float y;
};

class TextLayout : public ::testing::Test {
protected:
    void SetUp() override {
        files = std::make_shared<OrvFS::FileSystemInterface>();
        factory = std::make_unique<ResourceFactory>(files);
        ASSERT_TRUE(factory->add_loader("Texture", false, std::make_shared<StandInLoader>(nullptr)));
        ASSERT_TRUE(factory->add_loader("Font", false, std::make_shared<StandInLoader>(&holder)));
        EngineSystems systems;
        systems.resource_factory = factory.get();
        media = std::make_unique<MediaRenderer>(systems);
        media->immediate = &drawer;
        font = dynamic_cast<Font*>(factory->get_resource("test@Font"));
        atlas = factory->get_resource("atlas@Texture");
        ASSERT_NE(font, nullptr);
        ASSERT_NE(atlas, nullptr);
        font->atlas = atlas;
        font->state = ResourceState::Ready;
        use_test_font();
    }

    // The test font at 16 px (s = 1) without spacing, unless a test sets them.
    void use_test_font() {
        media->top().text_size = 16;
        media->top().text_spacing[0] = 0;
        Canvas& canvas = media->top();
        canvas.font_id = font->id;
        canvas.font_texture_id = atlas->id;
        canvas.glyph_set = &holder.fixed.set;
    }

    // The drawn rectangles as bytes with their colours and glyph positions
    // (the quad's corner plus the 6-texel margin).
    std::vector<Glyph> drawn() const {
        std::vector<Glyph> out;
        for (const auto& d : drawer.drawn) {
            const float ax = d.quad.tex_left * 1024 + 6;
            const float ay = d.quad.tex_top * 1024 + 6;
            const int index = static_cast<int>(std::lround((ax - 6) / kCellStride)) +
                              32 * static_cast<int>(std::lround((ay - 6) / 40));
            out.push_back(
                {static_cast<char>(kFirst + index), d.quad.colors[0], d.quad.colors[2], d.quad.x + 6, d.quad.y + 6});
        }
        return out;
    }
    std::string drawn_text() const {
        std::string text;
        for (const Glyph& g : drawn())
            text.push_back(g.byte);
        return text;
    }
    TextBlock area(const std::string& text, float x, float y, float w, float h) {
        return media->layout_text_area(text, TextPlacement{x, y, w, h, false});
    }

    FixedHolder holder;
    std::shared_ptr<OrvFS::FileSystemInterface> files;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<MediaRenderer> media;
    OrvTestSupport::RecordingDrawer drawer;
    Font* font = nullptr;
    Resource* atlas = nullptr;
};

TEST_F(TextLayout, AnEmptyLineDrawsNothingAndAnswersZeroAndTheLineHeight) {
    const auto [width, height] = media->draw_text_line("", TextPlacement{});
    EXPECT_EQ(width, 0.0f);
    EXPECT_EQ(height, 20.0f);
    EXPECT_TRUE(drawer.drawn.empty());
    EXPECT_EQ(media->measure_text_line(""), std::make_pair(0.0f, 20.0f));
}

TEST_F(TextLayout, AnEmptyAreaAnswersWidthZeroAndOneLine) {
    const TextBlock block = area("", 100, 50, 300, 200);
    EXPECT_EQ(block.width, 0.0f);
    EXPECT_EQ(block.height, 20.0f);
    EXPECT_EQ(block.left, 100.0f - 6);
    EXPECT_EQ(block.top, 50.0f - 6);
    EXPECT_TRUE(drawer.drawn.empty());
}

TEST_F(TextLayout, ALineIsItsGlyphsSideBySideWithTheSpacingAndTheScale) {
    media->top().text_spacing[0] = 4;
    media->top().text_size = 32;  // s = 2
    EXPECT_EQ(media->measure_text_line("abc"), std::make_pair((3 * 12 + 2 * 4) * 2.0f, 40.0f));
    const auto [width, height] = media->draw_text_line("abc", TextPlacement{100, 50, 0, 0, false});
    EXPECT_EQ(width, 88.0f);
    EXPECT_EQ(height, 40.0f);
    ASSERT_EQ(drawer.drawn.size(), 3u);
    const OrvRenderer::QuadRecord& b = drawer.drawn[1].quad;
    EXPECT_FLOAT_EQ(b.x, 100 + 32 - 12);
    // y - top*s + H + baseline*s - 6s
    EXPECT_FLOAT_EQ(b.y, 50 - 30 + 40 - 8 - 12);
    EXPECT_FLOAT_EQ(b.width, 44);
    EXPECT_FLOAT_EQ(b.height, 64);
    // "b" is glyph 66: the third cell of the third row.
    EXPECT_FLOAT_EQ(b.tex_left, (66.0f - 6) / 1024);
    EXPECT_FLOAT_EQ(b.tex_top, (86.0f - 6) / 1024);
    EXPECT_EQ(b.colors[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.border, 0);
    // The atlas once for the line, then the canvas's texture (none) again.
    EXPECT_EQ(drawer.texture_binds, 2);
    // A single line ignores the text colours; brackets and line feeds are glyphs.
    drawer.drawn.clear();
    media->top().text_colour = 0x123456FF;
    media->draw_text_line("[a]\n", TextPlacement{});
    ASSERT_EQ(drawer.drawn.size(), 4u);
    EXPECT_EQ(drawer.drawn[1].quad.colors[3], 0xFFFFFFFFu);
}

TEST_F(TextLayout, AShadedLineDrawsItsShadowFirst) {
    media->draw_text_shaded("ab", 100, 50);
    ASSERT_EQ(drawer.drawn.size(), 4u);
    EXPECT_EQ(drawer.drawn[0].quad.colors[0], 0x00000088u);
    EXPECT_FLOAT_EQ(drawer.drawn[0].quad.x, drawer.drawn[2].quad.x - 2);
    EXPECT_FLOAT_EQ(drawer.drawn[0].quad.y, drawer.drawn[2].quad.y + 2);
    EXPECT_EQ(drawer.drawn[2].quad.colors[0], 0xFFFFFFFFu);
}

TEST_F(TextLayout, AWordLongerThanTheAreaBreaksBeforeTheByteThatDoesNotFit) {
    // 12 units a glyph: five fit in 65, the sixth would end at 72.
    const TextBlock block = area("abcdefgh", 0, 0, 65, 100);
    const std::vector<Glyph> glyphs = drawn();
    ASSERT_EQ(glyphs.size(), 8u);
    EXPECT_EQ(glyphs[4].y, glyphs[0].y);
    EXPECT_EQ(glyphs[5].byte, 'f');
    EXPECT_EQ(glyphs[5].x, glyphs[0].x);
    EXPECT_EQ(glyphs[5].y, glyphs[0].y + 20);
    EXPECT_EQ(block.width, 60.0f);
    EXPECT_EQ(block.height, 40.0f);
}

TEST_F(TextLayout, ALineBreaksAtItsLastSpaceAndALineFeedAlwaysBreaks) {
    area("ab cd ef\ngh", 0, 0, 70, 200);
    const std::vector<Glyph> glyphs = drawn();
    EXPECT_EQ(drawn_text(), "ab cdefgh");
    ASSERT_EQ(glyphs.size(), 9u);
    // "ab cd" on the first line, "ef" on the second, "gh" after the line feed.
    EXPECT_EQ(glyphs[4].y, glyphs[0].y);
    EXPECT_EQ(glyphs[5].y, glyphs[0].y + 20);
    EXPECT_EQ(glyphs[5].x, glyphs[0].x);
    EXPECT_EQ(glyphs[7].y, glyphs[0].y + 40);
    EXPECT_EQ(glyphs[7].x, glyphs[0].x);
}

// The area breaks where the scaled width reaches its edge: the same lines as
// scaling every glyph's pen position, at scales that round and at edges one
// step of a float either side of a glyph's end.
TEST_F(TextLayout, LinesBreakWhereTheScaledWidthReachesTheEdgeAtAwkwardScales) {
    const std::string text(24, 'a');
    for (const float size : {16.0f, 17.6f, 5.333f, 23.3f, 31.9f, 1e-3f})
        for (const float scale : {1.0f, 0.7f, 3.1f}) {
            media->top().text_size = size;
            media->set_text_scale(scale);
            const float s = size * scale / 16.0f;
            for (int k = 1; k <= 12; ++k) {
                const float edge = static_cast<float>(k * 12) * s;
                for (const float width : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1e30f)}) {
                    // The rule with every glyph's position scaled: a glyph of 12
                    // units that would end at or past the edge starts a line.
                    std::vector<bool> starts;
                    int lines = 1;
                    float pen = 0;
                    for (std::size_t i = 0; i < text.size(); ++i) {
                        const bool breaks = (pen + 12.0f) * s >= width;
                        starts.push_back(breaks);
                        lines += breaks ? 1 : 0;
                        pen = breaks ? 12.0f : pen + 12.0f;
                    }
                    drawer.drawn.clear();
                    const TextBlock block = area(text, 0, 0, width, 1000);
                    const std::vector<Glyph> glyphs = drawn();
                    ASSERT_EQ(glyphs.size(), text.size());
                    EXPECT_EQ(block.height, static_cast<float>(lines) * 20.0f * s)
                        << "size " << size << " scale " << scale << " width " << width;
                    for (std::size_t i = 1; i < glyphs.size(); ++i)
                        ASSERT_EQ(glyphs[i].y > glyphs[i - 1].y, starts[i])
                            << "size " << size << " scale " << scale << " width " << width << " glyph " << i;
                }
            }
        }
}

struct TagCase {
    const char* text;
    std::string drawn;
    // One colour pair a drawn byte, as "top/bottom" indices into kPairs.
    std::vector<int> pairs;
};

// 0 the canvas's text colours, 1 white, 2 damage, 3 green, 4 notice.
const std::pair<std::uint32_t, std::uint32_t> kPairs[] = {
    {0xFFFFFFFF, 0xDDDDDDFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xDB9E6CFF, 0xD07F5BFF},
    {0x00FF00FF, 0x00AA00FF}, {0xDACC6DFF, 0xDACC6DFF},
};

void PrintTo(const TagCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class TextTags : public TextLayout, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TextTags, DrawTheirBytesInTheirColours) {
    const TagCase& c = GetParam();
    area(c.text, 0, 0, 2000, 100);
    const std::vector<Glyph> glyphs = drawn();
    EXPECT_EQ(drawn_text(), c.drawn);
    ASSERT_EQ(glyphs.size(), c.pairs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(glyphs[i].top, kPairs[c.pairs[i]].first) << "byte " << i;
        EXPECT_EQ(glyphs[i].bottom, kPairs[c.pairs[i]].second) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TextLayout, TextTags,
    ::testing::Values(TagCase{"You deal [damage=25] points",
                              "You deal 25 points",
                              {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1}},
                      TagCase{"[color=green]ok[/color] done", "ok done", {3, 3, 1, 1, 1, 1, 1}},
                      TagCase{"[color=purple]x", "x", {1}}, TagCase{"[Color=green]x", "x", {1}},
                      // A 40-byte word is cut to 30; the text after the tag is whole.
                      TagCase{"[color=greenxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx]after", "after", {1, 1, 1, 1, 1}},
                      TagCase{"[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=red]after", "after", {1, 1, 1, 1, 1}},
                      // After a segment's end a "]" is text.
                      TagCase{"[notice=hi] see x]", "hi see x]", {4, 4, 1, 1, 1, 1, 1, 1, 1}},
                      // A tag the text ends inside covers the rest.
                      TagCase{"ab[color=red", "ab", {0, 0}}, TagCase{"ab[/", "ab", {0, 0}},
                      TagCase{"ab[", "ab", {0, 0}}));

TEST_F(TextLayout, BytesOutsideTheSetDrawTheFirstAndTheLastGlyph) {
    media->draw_text_line(std::string("\x01\xFF", 2), TextPlacement{});
    ASSERT_EQ(drawer.drawn.size(), 2u);
    EXPECT_EQ(drawn()[0].byte, static_cast<char>(kFirst));
    EXPECT_EQ(drawn()[1].byte, static_cast<char>(kFirst + kCount - 1));
}

// A text that is valid UTF-8 draws one glyph a character: its code up to
// 255, the missing glyph above; any other text draws its bytes (Latin-1 as
// before). Lines, areas and measures agree.
TEST_F(TextLayout, UtfEightTextDrawsOneGlyphACharacterAndOtherTextItsBytes) {
    holder.fixed.cover(224);  // codes 32..255
    const std::string box(1, static_cast<char>(OrvFont::kMissingGlyphCode));
    struct Case {
        const char* text;
        std::string glyphs;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9", "Caf\xE9"},                // UTF-8 "Café"
        {"Caf\xE9", "Caf\xE9"},                    // Latin-1 "Café": its bytes, as before
        {"\xC3\xBF \xC2\xA0!", "\xFF \xA0!"},      // U+00FF and U+00A0, the last of two bytes
        {"a\xC4\x80-", "a" + box + "-"},           // U+0100, the first above 255
        {"1\xE2\x82\xAC", "1" + box},              // U+20AC, three bytes
        {"\xF0\x9F\x98\x80!", box + "!"},          // U+1F600, four bytes
        {"\xC3\xA9\xE9", "\xC3\xA9\xE9"},          // a valid sequence, then a lone byte
        {"\xC0\xAF", "\xC0\xAF"},                  // an overlong "/"
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // above U+10FFFF
        {"ab\xC3", "ab\xC3"},                      // cut short
        {"\xA9x", "\xA9x"},                        // a continuation byte first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        drawer.drawn.clear();
        const auto line = media->draw_text_line(c.text, TextPlacement{});
        EXPECT_EQ(drawn_text(), c.glyphs);
        EXPECT_EQ(line.first, 12.0f * static_cast<float>(c.glyphs.size()));
        EXPECT_EQ(media->measure_text_line(c.text), line);
        drawer.drawn.clear();
        const TextBlock block = area(c.text, 0, 0, 500, 100);
        EXPECT_EQ(drawn_text(), c.glyphs);
        EXPECT_EQ(block.width, line.first);
    }
    // Breaks and tags count characters: "é" is one glyph wide at the edge.
    drawer.drawn.clear();
    area("[color=red]\xC3\xA9t\xC3\xA9[/color] caf\xC3\xA9", 0, 0, 50, 100);
    const std::vector<Glyph> glyphs = drawn();
    EXPECT_EQ(drawn_text(),
              "\xE9t\xE9"
              "caf\xE9");
    ASSERT_EQ(glyphs.size(), 7u);
    EXPECT_EQ(glyphs[0].top, 0xFF0000FFu);
    EXPECT_EQ(glyphs[3].y, glyphs[0].y + 20);  // "café" on the second line
    EXPECT_EQ(glyphs[3].top, 0xFFFFFFFFu);
}

TEST_F(TextLayout, AGlyphSetWithoutGlyphsDrawsNothingAndMeasuresZero) {
    holder.fixed.set.count = 0;
    EXPECT_EQ(media->measure_text_line("abc").first, 0.0f);
    media->draw_text_line("abc", TextPlacement{});
    const TextBlock block = area("abc def", 0, 0, 100, 100);
    EXPECT_EQ(block.width, 0.0f);
    EXPECT_TRUE(drawer.drawn.empty());
}

TEST_F(TextLayout, WithoutAFontOrItsAtlasNothingIsDrawnAndTheAnswersAreZeros) {
    media->top().font_texture_id = 0;
    EXPECT_EQ(media->draw_text_line("abc", TextPlacement{}), std::make_pair(0.0f, 0.0f));
    const TextBlock block = area("abc", 5, 5, 100, 100);
    EXPECT_EQ(block.left, 0.0f);
    EXPECT_EQ(block.height, 0.0f);
    media->top().glyph_set = nullptr;
    media->top().font_texture_id = atlas->id;
    EXPECT_EQ(media->measure_text_line("abc"), std::make_pair(0.0f, 0.0f));
    EXPECT_TRUE(drawer.drawn.empty());
}

TEST_F(TextLayout, SetTextFontTakesOnlyAReadyFontAndSetTextSizeOnlyWithOne) {
    media->reset_canvas();
    font->state = ResourceState::Loading;
    media->use_font("test@Font");
    EXPECT_EQ(media->top().font_id, 0u);
    EXPECT_EQ(media->top().glyph_set, nullptr);
    // Not Ready: the size is not remembered.
    media->set_text_size(20);
    EXPECT_EQ(media->top().text_size, 32.0f);

    font->state = ResourceState::Ready;
    media->use_font("test@Font");
    EXPECT_EQ(media->top().font_id, font->id);
    EXPECT_EQ(media->top().font_texture_id, atlas->id);
    EXPECT_EQ(media->top().glyph_set, &holder.fixed.set);
    EXPECT_EQ(holder.fixed.asked.back(), 32.0f);
    media->set_text_size(20);
    EXPECT_EQ(media->top().text_size, 20.0f);
    EXPECT_EQ(holder.fixed.asked.back(), 20.0f);
    // A key of something that is no font leaves none set.
    media->use_font("atlas@Texture");
    EXPECT_EQ(media->top().font_id, 0u);
    EXPECT_EQ(media->top().glyph_set, nullptr);
}

TEST_F(TextLayout, SetTextColorZeroSelectsTheWarmPairAndOtherValuesNothing) {
    media->set_text_color(1);
    EXPECT_EQ(media->top().text_colour, 0xFFFFFFFFu);
    EXPECT_EQ(media->top().text_shade, 0xDDDDDDFFu);
    media->set_text_color(0);
    EXPECT_EQ(media->top().text_colour, 0xEFDEB9FFu);
    EXPECT_EQ(media->top().text_shade, 0xCAB486FFu);
    area("a", 0, 0, 100, 100);
    ASSERT_EQ(drawer.drawn.size(), 1u);
    EXPECT_EQ(drawer.drawn[0].quad.colors[0], 0xEFDEB9FFu);
    EXPECT_EQ(drawer.drawn[0].quad.colors[1], 0xEFDEB9FFu);
    EXPECT_EQ(drawer.drawn[0].quad.colors[2], 0xCAB486FFu);
    EXPECT_EQ(drawer.drawn[0].quad.colors[3], 0xCAB486FFu);
}

TEST_F(TextLayout, TextSettingsFollowTheCanvasStack) {
    media->push();
    media->set_text_align(0.5f, 1);
    media->set_text_spacing(7, 0);
    media->pop();
    EXPECT_EQ(media->top().text_align[0], 0.0f);
    EXPECT_EQ(media->top().text_spacing[0], 0.0f);
}

TEST_F(TextLayout, AHundredThousandByteAreaLaysOutWithinItsLists) {
    std::string text;
    while (text.size() < 100000)
        text += "[color=red]word [notice=x] more\n";
    text.resize(100003);
    const TextBlock block = area(text, 0, 0, 400, 100);
    EXPECT_GT(block.height, 1000.0f);
    EXPECT_FALSE(drawer.drawn.empty());
}

TEST_F(TextLayout, AnAreaAfterOthersDrawsOnlyItsOwnLinesAndTags) {
    // Four lines, "ab", "cd", "ef" and "gh", the first two green: the lines
    // and tags of the areas laid out before must not count.
    const std::string text = "[color=green]ab cd [/color]ef\ngh";
    std::string many_lines;
    while (many_lines.size() < 20000)
        many_lines += "[notice=x] a\n";
    for (const std::string& before :
         {std::string(), std::string("[color=red]xy zw\nq r s"), many_lines, std::string("[")}) {
        SCOPED_TRACE(before.substr(0, 20));
        area(before, 0, 0, 30, 100);
        drawer.drawn.clear();
        const TextBlock block = area(text, 5, 7, 40, 100);
        EXPECT_EQ(drawn_text(), "abcdefgh");
        const std::vector<Glyph> glyphs = drawn();
        ASSERT_EQ(glyphs.size(), 8u);
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_EQ(glyphs[i].x, 5 + 12 * static_cast<float>(i % 2)) << "glyph " << i;
            // The cell's top: 15 above a baseline 4 above the line's foot.
            EXPECT_EQ(glyphs[i].y, 7 + 20 * static_cast<float>(i / 2) - 15 + 20 - 4) << "glyph " << i;
            EXPECT_EQ(glyphs[i].top, i < 4 ? 0x00FF00FFu : 0xFFFFFFFFu) << "glyph " << i;
        }
        EXPECT_EQ(block.width, 24.0f);
        EXPECT_EQ(block.height, 80.0f);
    }
}

TEST_F(TextLayout, TextAlignCentresAndRightAlignsEachLineWithinTheArea) {
    for (float align : {0.5f, 1.0f}) {
        SCOPED_TRACE(align);
        drawer.drawn.clear();
        media->set_text_align(align, 0);
        // Lines "abc" (36) and "de" (24) in an area 100 wide.
        const TextBlock block = area("abc\nde", 10, 0, 100, 100);
        const std::vector<Glyph> glyphs = drawn();
        ASSERT_EQ(glyphs.size(), 5u);
        EXPECT_FLOAT_EQ(glyphs[0].x, 10 + (100 - 36) * align);
        EXPECT_FLOAT_EQ(glyphs[3].x, 10 + (100 - 24) * align);
        EXPECT_FLOAT_EQ(block.left, 10 + (100 - 36) * align - 6);
        EXPECT_FLOAT_EQ(block.width, 36);
    }
}

}  // namespace
