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
// lengths; the second draws, skipping every tag's bytes, each glyph in a
// vertical gradient of the last tag's pair (the canvas's text colours before
// the first tag). Nothing goes back to an earlier pair within one call: a
// closing tag sets white.
//
// The loops read the glyph set and the canvas through locals copied before
// them: the drawer's calls between glyphs could otherwise have changed what
// they point at, and every glyph would read them again. The break and tag
// lists are the renderer's, kept from call to call.
//
// Main thread only.
#include "render/MediaRenderer.h"

#include "resource/Font.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFont/BuilderInterface.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// What a set without glyphs measures every byte as: nothing.
const OrvFont::Glyph kNoGlyph;

// The glyphs of a set as the loops read them: the byte's glyph, clamped
// into the set; for a set without glyphs (empty), a glyph of no size.
class GlyphTable {
public:
    explicit GlyphTable(const OrvFont::GlyphSet& set)
        : glyphs(set.glyphs != nullptr && set.count > 0 ? set.glyphs : &kNoGlyph),
          first(set.first_code),
          last(glyphs != &kNoGlyph ? static_cast<std::uint64_t>(set.count) - 1 : 0) {}
    bool empty() const { return glyphs == &kNoGlyph; }
    const OrvFont::Glyph& operator()(unsigned char byte) const {
        std::int64_t index = std::int64_t{byte} - first;
        if (static_cast<std::uint64_t>(index) > last)
            index = index < 0 ? 0 : static_cast<std::int64_t>(last);
        return glyphs[index];
    }

private:
    const OrvFont::Glyph* glyphs;
    std::int64_t first;
    std::uint64_t last;
};

float whole_advance(const OrvFont::Glyph& g) { return g.width + g.advance; }

// What one call draws of each byte's glyph at its scale: the quad's size and
// texture coordinates, how far its cell starts above the line and how far
// the pen moves after it. Each byte's is made at its first drawing in the
// call, so a paragraph works each glyph's arithmetic out once.
class ScaledGlyphs {
public:
    // The pen moves by (W + spacing) x s after a line's glyph and by
    // (advance + spacing) x s + width x s after an area's.
    ScaledGlyphs(const GlyphTable& glyphs_, float s_, float spacing_, bool area_)
        : glyphs(glyphs_), s(s_), spacing(spacing_), area(area_) {}

    struct Cell {
        float size_and_texels[6];  // width, height, tex_left, tex_top, tex_right, tex_bottom
        float top;
        float step;
    };

    const Cell& operator()(unsigned char byte) {
        if (!made[byte]) {
            make(cells[byte], glyphs(byte));
            made[byte] = true;
        }
        return cells[byte];
    }

    // A quad's pair of colours (top, bottom) and its border, 0: what stays
    // from glyph to glyph.
    static void paint(OrvRenderer::QuadRecord& quad, std::uint32_t top, std::uint32_t bottom) {
        quad.colors[0] = top;
        quad.colors[1] = top;
        quad.colors[2] = bottom;
        quad.colors[3] = bottom;
        quad.border = 0;
    }

    // The quad of a cell at (gx, gy); its colours stay as they were. The
    // drawer takes the quad as const, so only what changes is written again.
    static void place(OrvRenderer::QuadRecord& quad, const Cell& cell, float gx, float gy) {
        quad.x = gx;
        quad.y = gy;
        std::memcpy(&quad.width, cell.size_and_texels, sizeof cell.size_and_texels);
    }

private:
    void make(Cell& cell, const OrvFont::Glyph& g) const {
        cell.size_and_texels[0] = (g.width + 2 * kCellMargin) * s;
        cell.size_and_texels[1] = (g.height + 2 * kCellMargin) * s;
        cell.size_and_texels[2] = (g.atlas_x - kCellMargin) / kAtlasTexels;
        cell.size_and_texels[3] = (g.atlas_y - kCellMargin) / kAtlasTexels;
        cell.size_and_texels[4] = (g.atlas_x + g.width + kCellMargin) / kAtlasTexels;
        cell.size_and_texels[5] = (g.atlas_y + g.height + kCellMargin) / kAtlasTexels;
        cell.top = g.top * s;
        cell.step = area ? (g.advance + spacing) * s + g.width * s : (whole_advance(g) + spacing) * s;
    }

    const GlyphTable& glyphs;
    const float s;
    const float spacing;
    const bool area;
    bool made[256] = {};
    Cell cells[256];
};

// Whether a line as wide as `width` unscaled overflows the area: (width x s)
// >= area, as one comparison a glyph. Rounding keeps the scaled width
// monotonic in the width for a finite s above 0, so the widths that overflow
// are those from the smallest one that does; it is found once, next to
// area / s. Any other scale multiplies.
class AreaOverflow {
public:
    AreaOverflow(float s_, float area_) : s(s_), area(area_) {
        if (!(s > 0.0f && s <= std::numeric_limits<float>::max()))
            return;
        float t = area / s;
        constexpr float up = std::numeric_limits<float>::infinity();
        for (int step = 0; step < 16; ++step) {
            const float below = std::nextafter(t, -up);
            if (!(t * s >= area) && t != up)
                t = std::nextafter(t, up);
            else if (below * s >= area)
                t = below;
            else {
                threshold = t;
                exact = true;
                return;
            }
        }
    }
    bool operator()(float width) const { return exact ? width >= threshold : width * s >= area; }

private:
    float s;
    float area;
    float threshold = 0.0f;
    bool exact = false;
};

// The quad's size and texture coordinates are copied as one block.
static_assert(offsetof(OrvRenderer::QuadRecord, tex_bottom) - offsetof(OrvRenderer::QuadRecord, width) ==
              5 * sizeof(float));

// Lists longer than this are given back after the call that grew them.
constexpr std::size_t kKeptListEntries = 1024;

template <typename List>
void give_back_when_long(List& list) {
    if (list.capacity() > kKeptListEntries) {
        list.clear();
        list.shrink_to_fit();
    }
}

// The code point of the UTF-8 sequence at text[i] (i moves past it), or -1
// when no valid sequence starts there (an overlong form, a surrogate, a
// value above U+10FFFF, a cut sequence).
std::int32_t decode_utf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte tells the length; continuation bytes (0x80..0xBF) and
    // 0xF8 and above lead nothing.
    const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0)
        return -1;
    constexpr std::int32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    std::int32_t code = lead & (0x7F >> length);
    if (text.size() - i < length)
        return -1;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return -1;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    i += length;
    return code;
}

}  // namespace

namespace {

// Whether every byte is below 0x80, eight bytes at a time: nearly every text
// a game draws is, and it is asked for each text drawn.
bool all_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080u)
            return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

}  // namespace

std::string_view text_glyph_codes(std::string_view text, std::string& codes) {
    if (all_ascii(text))
        return text;
    codes.clear();
    for (std::size_t i = 0; i < text.size();) {
        const std::int32_t code = decode_utf8(text, i);
        if (code < 0)
            return text;
        codes.push_back(static_cast<char>(code <= 0xFF ? code : OrvFont::kMissingGlyphCode));
    }
    return codes;
}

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
    std::string codes;
    return measure_glyph_line(text_glyph_codes(text, codes));
}

std::pair<float, float> MediaRenderer::measure_glyph_line(std::string_view text) const {
    const Canvas& canvas = top();
    const OrvFont::GlyphSet* set = canvas.glyph_set;
    if (set == nullptr || set->base_size <= 0)
        return {0.0f, 0.0f};
    const float s = canvas.text_size * text_scale / set->base_size;
    const float spacing = canvas.text_spacing[0];
    const GlyphTable glyphs(*set);
    // Each glyph with the spacing after it but the last, summed as an area's
    // first pass sums its line, so a text measured fits an area as wide.
    float width = 0;
    if (!text.empty() && !glyphs.empty()) {
        const std::size_t last = text.size() - 1;
        for (std::size_t i = 0; i < last; ++i)
            width += whole_advance(glyphs(static_cast<unsigned char>(text[i]))) + spacing;
        width += whole_advance(glyphs(static_cast<unsigned char>(text[last])));
    }
    return {width * s, set->line_height * s};
}

std::pair<float, float> MediaRenderer::draw_text_line(std::string_view utf8_or_bytes, const TextPlacement& placement) {
    if (!bind_font_atlas())
        return {0.0f, 0.0f};
    const std::string_view text = text_glyph_codes(utf8_or_bytes, text_codes);
    const Canvas& canvas = top();
    const OrvFont::GlyphSet& set = *canvas.glyph_set;
    const auto [line_width, line_height] = measure_glyph_line(text);
    const GlyphTable glyphs(set);
    const float s = canvas.text_size * text_scale / set.base_size;
    const float spacing = canvas.text_spacing[0];
    const float align_x = canvas.draw_align[0] * line_width;
    const float margin = kCellMargin * s;
    const float text_align_x = canvas.text_align[0] * line_width;
    const float baseline = set.baseline * s;
    const float align_y = canvas.draw_align[1] * line_height;
    const std::uint32_t colour = placement.shadow ? kShadowColour : TextTag::white;
    OrvRenderer::IntermediateRendererConnector* const drawer = immediate;
    ScaledGlyphs cells(glyphs, s, spacing, false);
    // A glyph's corner is the line's plus the pen across and minus the
    // cell's top down.
    const float left = placement.x - align_x - margin - text_align_x;
    const float top = placement.y + line_height + baseline - align_y - margin;
    float pen = 0;
    OrvRenderer::QuadRecord quad;
    ScaledGlyphs::paint(quad, colour, colour);
    if (!glyphs.empty() && drawer != nullptr)
        for (char c : text) {
            const ScaledGlyphs::Cell& cell = cells(static_cast<unsigned char>(c));
            ScaledGlyphs::place(quad, cell, left + pen, top - cell.top);
            drawer->draw_rect(&quad);
            pen += cell.step;
        }
    rebind_texture();
    give_back_when_long(text_codes);
    return {line_width, line_height};
}

TextBlock MediaRenderer::layout_text_area(std::string_view utf8_or_bytes, const TextPlacement& placement) {
    const Canvas& canvas = top();
    if (canvas.glyph_set == nullptr || canvas.glyph_set->base_size <= 0 || !bind_font_atlas())
        return {};
    // Tags, spaces and line feeds are single bytes either way: the layout
    // works on one glyph code a character.
    const std::string_view text = text_glyph_codes(utf8_or_bytes, text_codes);
    const OrvFont::GlyphSet& set = *canvas.glyph_set;
    const GlyphTable glyphs(set);
    const float s = canvas.text_size * text_scale / set.base_size;
    const float spacing = canvas.text_spacing[0];
    const float set_line_height = set.line_height;
    const float area_width = placement.width;
    const char* const bytes = text.data();
    const std::size_t size = text.size();

    // First pass: line breaks with their widths, and the tags.
    const AreaOverflow overflows(s, area_width);
    std::vector<TextLineBreak>& breaks = text_breaks;
    std::vector<TextTag>& tags = text_tags;
    breaks.clear();
    tags.clear();
    float pen = 0;
    float last_space_pen = 0;
    std::size_t last_space = kNoIndex;
    float widest = 0;
    float lines_height = set_line_height;
    int last_tag_kind = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Letters and most signs lie above "]", the last byte with a meaning here.
        if (c <= ']') {
            if (c == ' ') {
                last_space = i;
                last_space_pen = pen;
            } else if (c == '\n') {
                // Always a break, at the line feed itself.
                breaks.push_back({i, pen * s});
                widest = std::max(widest, pen);
                pen = 0;
                last_space = kNoIndex;
                lines_height += set_line_height;
                continue;
            } else if (c == '[') {
                // The tag is read from the byte after the "[" (or "[/"), unless
                // that is its "]"; one that ends the text covers what is left.
                TextTag tag;
                tag.start = i;
                if (i + 1 < size && bytes[i + 1] == '/')
                    ++i;
                if (++i >= size) {
                    tag.length = size - tag.start;
                    tags.push_back(tag);
                    break;
                }
                if (bytes[i] != ']') {
                    parse_text_tag(tag, bytes, size, i);
                    last_tag_kind = tag.kind;
                }
                tag.length = i - tag.start + 1;
                tags.push_back(tag);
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
        }
        const float w = whole_advance(glyphs(c));
        if (overflows(pen + w)) {
            if (last_space == kNoIndex) {
                breaks.push_back({i, pen * s});
                widest = std::max(widest, pen);
                pen = w;
            } else {
                breaks.push_back({last_space, last_space_pen * s});
                widest = std::max(widest, last_space_pen);
                pen = pen - last_space_pen;
                last_space = kNoIndex;
            }
            lines_height += set_line_height;
        } else {
            pen += i + 1 != size ? w + spacing : w;
        }
    }
    breaks.push_back({kNoIndex, pen * s});
    widest = std::max(widest, pen);
    TextTag sentinel;
    sentinel.start = kNoIndex;
    tags.push_back(sentinel);

    const float block_width = widest * s;
    const float block_height = lines_height * s;
    const float line_height = set_line_height * s;
    const float x = placement.x;
    const float y = placement.y;
    const float w = area_width;
    const float h = placement.height;
    const float margin = kCellMargin * s;
    const float baseline = set.baseline * s;
    const float align_x = canvas.draw_align[0] * w;
    const float align_y = canvas.draw_align[1] * h;
    const float text_align_x = canvas.text_align[0];
    const float block_y = (h - block_height) * canvas.text_align[1];
    const bool shadow = placement.shadow;
    OrvRenderer::QuadRecord quad;
    ScaledGlyphs::paint(quad, shadow ? kShadowColour : canvas.text_colour, shadow ? kShadowColour : canvas.text_shade);
    OrvRenderer::IntermediateRendererConnector* const drawer = immediate;

    // Second pass: drawing. A glyph's corner is its line's plus the pen
    // across and minus the cell's top down.
    ScaledGlyphs cells(glyphs, s, spacing, true);
    const TextLineBreak* line = breaks.data();
    const TextTag* next_tag = tags.data();
    const float area_left = x - align_x - margin;
    const float area_top = y + line_height + baseline - align_y + block_y - margin;
    float line_left = area_left + (w - line->width) * text_align_x;
    float line_top = area_top;
    float line_y = 0;
    pen = 0;
    // Without glyphs or a drawer there is nothing to draw.
    const std::size_t drawn_size = !glyphs.empty() && drawer != nullptr ? size : 0;
    for (std::size_t i = 0; i < drawn_size;) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (i == line->index) {
            ++line;
            line_left = area_left + (w - line->width) * text_align_x;
            line_y += line_height;
            line_top = area_top + line_y;
            pen = 0;
            if (c == ' ' || c == '\n') {
                ++i;
                continue;
            }
        } else if (i == next_tag->start) {
            if (!shadow)
                ScaledGlyphs::paint(quad, next_tag->top, next_tag->bottom);
            i = next_tag->start + std::max<std::size_t>(next_tag->length, 1);
            ++next_tag;
            continue;
        }
        const ScaledGlyphs::Cell& cell = cells(c);
        ScaledGlyphs::place(quad, cell, line_left + pen, line_top - cell.top);
        drawer->draw_rect(&quad);
        pen += cell.step;
        ++i;
    }
    rebind_texture();
    give_back_when_long(breaks);
    give_back_when_long(tags);
    give_back_when_long(text_codes);

    TextBlock block;
    block.left = (w - block_width) * text_align_x + x - align_x - margin;
    block.top = block_y + y - align_y - margin;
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
