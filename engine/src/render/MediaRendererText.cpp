// Text through the media renderer: single lines, shadowed lines, wrapped
// areas with colour tags, and measurements.
//
// Glyphs come from the canvas's glyph set (the font builder's, for the text
// size) and are drawn one textured rectangle each, from the font's atlas
// texture, through the immediate drawer. Sizes are in the set's pixels scaled
// by s = text_size x text_scale / base size. Every cell is drawn with its
// 6-texel margin, so the quad is 12 texels wider and higher than the glyph
// and starts 6 scaled texels before it.
//
// An area is laid out in two passes over the same bytes: the first breaks
// the lines (at the last space before the byte that overflows, else before
// that byte; always at a line feed) and collects the colour tags with their
// lengths; the second draws, skipping every tag's bytes and pushing its
// colours on a stack whose top pair gives each glyph a vertical gradient.
// Nothing pops the stack within one call: a closing tag pushes white.
//
// Main thread only.
#include "render/MediaRenderer.h"

#include "resource/Font.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFont/BuilderInterface.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace OrvEngine {

namespace {

constexpr float kAtlasTexels = 1024.0f;
constexpr float kCellMargin = 6.0f;
constexpr std::uint32_t kShadowColour = 0x00000088;
constexpr std::uint32_t kWarmTop = 0xEFDEB9FF;
constexpr std::uint32_t kWarmBottom = 0xCAB486FF;
constexpr std::size_t kTagWordBytes = 30;
// No index of a text reaches this: the lists' last entries never match.
constexpr std::size_t kNoIndex = std::numeric_limits<std::size_t>::max();

struct NamedColours {
    const char* name;
    std::uint32_t top;
    std::uint32_t bottom;
};

// "[name=" segments, in the order they are compared.
constexpr NamedColours kSegments[] = {
    {"damage", 0xDB9E6CFF, 0xD07F5BFF}, {"orange", 0xB46A00FF, 0xA35F00FF}, {"yellow", 0xECC114FF, 0xE0BA23FF},
    {"dull", 0x99999999, 0x99999999},   {"red", 0xE2B8A5FF, 0xE2B8A5FF},    {"alert", 0xFF2211FF, 0xFF2211FF},
    {"heal", 0x8AC25CFF, 0x67973FFF},   {"notice", 0xDACC6DFF, 0xDACC6DFF}, {"blue", 0x43BFF8FF, 0x2A94C5FF},
    {"gold", 0xFFF0C3FF, 0xC4A142FF},
};

// "[color=value]" values.
constexpr NamedColours kColourValues[] = {
    {"red", 0xFF0000FF, 0xAA0000FF},    {"green", 0x00FF00FF, 0x00AA00FF}, {"blue", 0x2299FFFF, 0x1166FFFF},
    {"yellow", 0xFFFF00FF, 0xAAAA00FF}, {"gold", 0xFFF0C3FF, 0xC4A142FF},
};

template <std::size_t N>
const NamedColours* find_named(const NamedColours (&table)[N], const std::string& word) {
    for (const NamedColours& entry : table)
        if (word == entry.name)
            return &entry;
    return nullptr;
}

// The glyph a byte draws, clamped into the set; null for a set without glyphs.
const OrvFont::Glyph* glyph_for(const OrvFont::GlyphSet& set, unsigned char byte) {
    if (set.glyphs == nullptr || set.count <= 0)
        return nullptr;
    const int index = std::clamp(static_cast<int>(byte) - set.first_code, 0, set.count - 1);
    return &set.glyphs[index];
}

float whole_advance(const OrvFont::Glyph& g) { return g.width + g.advance; }

QuadStyle glyph_quad(const OrvFont::Glyph& g, float gx, float gy, float s) {
    QuadStyle quad;
    quad.x = gx;
    quad.y = gy;
    quad.width = (g.width + 2 * kCellMargin) * s;
    quad.height = (g.height + 2 * kCellMargin) * s;
    quad.tex_left = (g.atlas_x - kCellMargin) / kAtlasTexels;
    quad.tex_top = (g.atlas_y - kCellMargin) / kAtlasTexels;
    quad.tex_right = (g.atlas_x + g.width + kCellMargin) / kAtlasTexels;
    quad.tex_bottom = (g.atlas_y + g.height + kCellMargin) / kAtlasTexels;
    quad.border = 0;
    return quad;
}

void set_colours(QuadStyle& quad, std::uint32_t top, std::uint32_t bottom) {
    quad.colors[0] = top;
    quad.colors[1] = top;
    quad.colors[2] = bottom;
    quad.colors[3] = bottom;
}

}  // namespace

void parse_text_tag(TextTag& tag, const char* text, std::size_t size, std::size_t& index) {
    std::string words[2];
    int word = 0;
    for (;; ++index) {
        if (index >= size) {
            index = size == 0 ? 0 : size - 1;
            return;
        }
        const char c = text[index];
        if (c == '=' && word == 0) {
            if (const NamedColours* segment = find_named(kSegments, words[0])) {
                tag.kind = TextTag::segment_end;
                tag.top = segment->top;
                tag.bottom = segment->bottom;
                return;
            }
            word = 1;
            continue;
        }
        if (c == ']') {
            if (word == 1 && words[0] == "color")
                if (const NamedColours* value = find_named(kColourValues, words[1])) {
                    tag.top = value->top;
                    tag.bottom = value->bottom;
                }
            return;
        }
        if (words[word].size() < kTagWordBytes)
            words[word].push_back(c);
    }
}

void MediaRenderer::take_font(Resource* resource) {
    Canvas& canvas = top();
    auto* font = dynamic_cast<Font*>(resource);
    if (font == nullptr || !font->is_ready() || font->builder == nullptr || font->builder->connector == nullptr) {
        canvas.font_id = 0;
        canvas.glyph_set = nullptr;
        return;
    }
    canvas.font_id = font->id;
    canvas.glyph_set = font->builder->connector->get_glyph_set(font->handle, canvas.text_size);
    canvas.font_texture_id = font->atlas != nullptr ? font->atlas->id : 0;
}

void MediaRenderer::set_text_font_id(std::uint32_t id) {
    take_font(resources != nullptr ? resources->find_resource_by_id(id) : nullptr);
}

void MediaRenderer::use_font(const std::string& key) {
    take_font(resources != nullptr ? resources->get_resource(key) : nullptr);
}

void MediaRenderer::clear_text_font() { take_font(nullptr); }

void MediaRenderer::set_text_size(float size) {
    Canvas& canvas = top();
    auto* font = dynamic_cast<Font*>(
        resources != nullptr && canvas.font_id != 0 ? resources->find_resource_by_id(canvas.font_id) : nullptr);
    if (font == nullptr || !font->is_ready() || font->builder == nullptr || font->builder->connector == nullptr)
        return;
    canvas.text_size = size;
    canvas.glyph_set = font->builder->connector->get_glyph_set(font->handle, size);
}

void MediaRenderer::set_text_align(float x, float y) {
    top().text_align[0] = x;
    top().text_align[1] = y;
}

void MediaRenderer::set_text_spacing(float x, float y) {
    top().text_spacing[0] = x;
    top().text_spacing[1] = y;
}

void MediaRenderer::set_text_color(int flag) {
    if (flag != 0)
        return;
    top().text_colour = kWarmTop;
    top().text_shade = kWarmBottom;
}

bool MediaRenderer::bind_font_atlas() {
    const Canvas& canvas = top();
    if (canvas.glyph_set == nullptr || resources == nullptr)
        return false;
    auto* texture = dynamic_cast<Texture*>(resources->find_resource_by_id(canvas.font_texture_id));
    if (texture == nullptr)
        return false;
    if (immediate != nullptr)
        immediate->set_texture(texture->texture);
    return true;
}

std::pair<float, float> MediaRenderer::measure_text_line(std::string_view text) const {
    const Canvas& canvas = top();
    const OrvFont::GlyphSet* set = canvas.glyph_set;
    if (set == nullptr || set->base_size <= 0)
        return {0.0f, 0.0f};
    const float s = canvas.text_size * text_scale / set->base_size;
    float width = 0;
    bool first = true;
    for (char c : text) {
        const OrvFont::Glyph* g = glyph_for(*set, static_cast<unsigned char>(c));
        if (g == nullptr)
            break;
        if (!first)
            width += canvas.text_spacing[0];
        width += whole_advance(*g);
        first = false;
    }
    return {width * s, set->line_height * s};
}

std::pair<float, float> MediaRenderer::draw_text_line(std::string_view text, const TextPlacement& placement) {
    if (!bind_font_atlas())
        return {0.0f, 0.0f};
    const Canvas& canvas = top();
    const OrvFont::GlyphSet& set = *canvas.glyph_set;
    const auto [line_width, line_height] = measure_text_line(text);
    const float s = canvas.text_size * text_scale / set.base_size;
    const std::uint32_t colour = placement.shadow ? kShadowColour : TextTag::white;
    float pen = 0;
    for (char c : text) {
        const OrvFont::Glyph* g = glyph_for(set, static_cast<unsigned char>(c));
        if (g == nullptr)
            break;
        const float gx =
            placement.x + pen - canvas.draw_align[0] * line_width - kCellMargin * s - canvas.text_align[0] * line_width;
        const float gy = placement.y - g->top * s + line_height + set.baseline * s -
                         canvas.draw_align[1] * line_height - kCellMargin * s;
        QuadStyle quad = glyph_quad(*g, gx, gy, s);
        set_colours(quad, colour, colour);
        if (immediate != nullptr)
            immediate->draw_rect(&quad);
        pen += (whole_advance(*g) + canvas.text_spacing[0]) * s;
    }
    rebind_texture();
    return {line_width, line_height};
}

TextBlock MediaRenderer::layout_text_area(std::string_view text, const TextPlacement& placement) {
    const Canvas& canvas = top();
    if (canvas.glyph_set == nullptr || canvas.glyph_set->base_size <= 0 || !bind_font_atlas())
        return {};
    const OrvFont::GlyphSet& set = *canvas.glyph_set;
    const float s = canvas.text_size * text_scale / set.base_size;
    const float spacing = canvas.text_spacing[0];
    const std::size_t size = text.size();

    // First pass: line breaks with their widths, and the tags.
    std::vector<std::size_t> breaks;
    std::vector<float> widths;
    std::vector<TextTag> tags;
    float pen = 0;
    float last_space_pen = 0;
    std::size_t last_space = kNoIndex;
    float widest = 0;
    float lines_height = set.line_height;
    int last_tag_kind = 0;
    bool tag_open = false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (tag_open) {
            TextTag& tag = tags.back();
            if (c != ']') {
                parse_text_tag(tag, text.data(), size, i);
                last_tag_kind = tag.kind;
            }
            tag.length = i - tag.start + 1;
            tag_open = false;
            continue;
        }
        bool forced = false;
        if (c == ' ') {
            last_space = i;
            last_space_pen = pen;
        } else if (c == '\n') {
            last_space = i;
            last_space_pen = pen;
            forced = true;
        } else if (c == '[') {
            TextTag tag;
            tag.start = i;
            tags.push_back(tag);
            tag_open = true;
            if (i + 1 < size && text[i + 1] == '/')
                ++i;
            continue;
        } else if (c == ']' && last_tag_kind == TextTag::segment_end) {
            TextTag tag;
            tag.start = i;
            tag.length = 1;
            tag.kind = TextTag::segment_end;
            tags.push_back(tag);
            // The segment is over: a later "]" is text again.
            last_tag_kind = 0;
            continue;
        }
        const OrvFont::Glyph* g = glyph_for(set, c);
        const float w = g != nullptr ? whole_advance(*g) : 0.0f;
        if ((pen + w) * s >= placement.width || forced) {
            if (last_space == kNoIndex) {
                breaks.push_back(i);
                widths.push_back(pen * s);
                widest = std::max(widest, pen);
                pen = w;
            } else {
                breaks.push_back(last_space);
                widths.push_back(last_space_pen * s);
                widest = std::max(widest, last_space_pen);
                pen = pen - last_space_pen;
                last_space = kNoIndex;
            }
            lines_height += set.line_height;
        } else {
            pen += w;
            if (i + 1 != size)
                pen += spacing;
        }
    }
    // A "[" (or "[/") that ends the text covers what is left of it.
    if (tag_open)
        tags.back().length = size - tags.back().start;
    breaks.push_back(kNoIndex);
    widths.push_back(pen * s);
    widest = std::max(widest, pen);
    TextTag sentinel;
    sentinel.start = kNoIndex;
    tags.push_back(sentinel);

    const float block_width = widest * s;
    const float block_height = lines_height * s;
    const float line_height = set.line_height * s;
    const float w = placement.width;
    const float h = placement.height;

    // Second pass: drawing.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> colours{{canvas.text_colour, canvas.text_shade}};
    std::size_t line = 0;
    std::size_t next_tag = 0;
    float line_y = 0;
    pen = 0;
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i == breaks[line]) {
            ++line;
            line_y += line_height;
            pen = 0;
            if (c == ' ' || c == '\n') {
                ++i;
                continue;
            }
        } else if (i == tags[next_tag].start) {
            const TextTag& tag = tags[next_tag];
            colours.emplace_back(tag.top, tag.bottom);
            i = tag.start + std::max<std::size_t>(tag.length, 1);
            ++next_tag;
            continue;
        }
        const OrvFont::Glyph* g = glyph_for(set, c);
        if (g == nullptr)
            break;
        const float gx =
            placement.x + pen - canvas.draw_align[0] * w + (w - widths[line]) * canvas.text_align[0] - kCellMargin * s;
        const float gy = placement.y + line_y - g->top * s + line_height + set.baseline * s - canvas.draw_align[1] * h +
                         (h - block_height) * canvas.text_align[1] - kCellMargin * s;
        QuadStyle quad = glyph_quad(*g, gx, gy, s);
        if (placement.shadow)
            set_colours(quad, kShadowColour, kShadowColour);
        else
            set_colours(quad, colours.back().first, colours.back().second);
        if (immediate != nullptr)
            immediate->draw_rect(&quad);
        pen += (g->advance + spacing) * s + g->width * s;
        ++i;
    }
    rebind_texture();

    TextBlock block;
    block.left = (w - block_width) * canvas.text_align[0] + placement.x - canvas.draw_align[0] * w - kCellMargin * s;
    block.top = (h - block_height) * canvas.text_align[1] + placement.y - canvas.draw_align[1] * h - kCellMargin * s;
    block.width = block_width;
    block.height = block_height;
    return block;
}

std::pair<float, float> MediaRenderer::draw_text(std::string_view text, float x, float y) {
    TextPlacement placement;
    placement.x = x;
    placement.y = y;
    return draw_text_line(text, placement);
}

std::pair<float, float> MediaRenderer::draw_text_shaded(std::string_view text, float x, float y) {
    TextPlacement shadow;
    shadow.x = x - 2;
    shadow.y = y + 2;
    shadow.shadow = true;
    draw_text_line(text, shadow);
    return draw_text(text, x, y);
}

TextBlock MediaRenderer::draw_text_area(std::string_view text, float x, float y, float w, float h) {
    return layout_text_area(text, TextPlacement{x, y, w, h, false});
}

TextBlock MediaRenderer::draw_text_area_shaded(std::string_view text, float x, float y, float w, float h) {
    layout_text_area(text, TextPlacement{x - 2, y + 2, w, h, true});
    return draw_text_area(text, x, y, w, h);
}

}  // namespace OrvEngine
